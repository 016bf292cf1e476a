// The terminal of a command-line run: the log lines, a progress bar while an operation
// runs (on a terminal; plain "progress N%" lines in steps of 10 otherwise, so that a
// script's log stays readable), messages, and questions.
//
// A question is asked on the terminal when both input and output are one; otherwise it
// is answered with the safe choice (no) without waiting.
#pragma once

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace fw::app {

class Console {
 public:
  // `out` takes lines and the bar; `in` answers questions. `terminal`: draw the bar and
  // ask (tests pass false).
  Console(std::FILE* out, std::FILE* in, bool terminal);
  // The process's stdout and stdin, drawing when both are terminals.
  static Console& Standard();

  void Line(std::string_view text);
  // The progress of one camera (`tag` names it when several run at once).
  void Progress(const std::string& tag, int percent);
  // Ends the bar (the operation is over).
  void EndProgress();
  bool Ask(std::string_view question);

 private:
  void DrawLocked();
  void ClearBarLocked();

  std::FILE* out_;
  std::FILE* in_;
  const bool terminal_;
  std::mutex mutex_;
  std::map<std::string, int> percent_;
  std::map<std::string, int> reported_;  // plain mode: the last step printed
  bool bar_shown_ = false;
};

}  // namespace fw::app
