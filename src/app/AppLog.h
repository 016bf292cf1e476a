// The log of the application: the text of the log window, and the files that follow it.
//   Log.txt        every line of a command-line download, dump or erase,
//                  "[%Y/%m/%d %H:%M:%S] " + line + "\r\n";
//   StressTest.txt every line after a stress test was started, in the same form;
//   <date>_FWUpdateTool.txt  the whole log text, appended after an operation when the
//                  setting Log is 1 ("%Y-%m-%d" of the day).
// Lines come from several threads (the workers, the device library's trace callback);
// each Append is one line of the log and of each file. A thread working for one camera of
// several sets a tag (ScopedLogTag) that goes in front of each of its lines.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/Clock.h"

namespace fw::app {

inline constexpr const char* kCommandLineLogName = "Log.txt";
inline constexpr const char* kStressLogName = "StressTest.txt";

class AppLog {
 public:
  explicit AppLog(std::string program_folder) : program_folder_(std::move(program_folder)) {}

  void Append(std::string_view text);
  // Formats into a buffer of 4096 characters (a longer text is cut) and appends.
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  std::string Text() const;
  void Clear();

  void SetCommandLineFile(bool on);
  void SetStressFile(bool on);
  // Receives every line as appended (the terminal of a command-line run).
  void SetListener(std::function<void(std::string_view)> listener);

  // Appends the whole text to the dated copy; false when it could not be written.
  bool SaveCopy(const LocalTime& day) const;
  std::string CopyPath(const LocalTime& day) const;

 private:
  const std::string program_folder_;
  mutable std::mutex mutex_;
  std::string text_;
  bool command_line_file_ = false;
  bool stress_file_ = false;
  std::function<void(std::string_view)> listener_;
};

// Sets the tag of the calling thread's log lines for the life of the object.
class ScopedLogTag {
 public:
  explicit ScopedLogTag(std::string tag);
  ~ScopedLogTag();
  ScopedLogTag(const ScopedLogTag&) = delete;
  ScopedLogTag& operator=(const ScopedLogTag&) = delete;

 private:
  std::string saved_;
};

// The tag of the calling thread ("" when none).
const std::string& CurrentLogTag();

}  // namespace fw::app
