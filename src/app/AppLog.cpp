#include "app/AppLog.h"

#include <cstdarg>
#include <cstdio>

#include "platform/Files.h"
#include "platform/Paths.h"

namespace fw::app {

namespace {

thread_local std::string t_tag;

std::string Stamp(const LocalTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "[%04d/%02d/%02d %02d:%02d:%02d] ", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return text;
}

}  // namespace

ScopedLogTag::ScopedLogTag(std::string tag) : saved_(std::move(t_tag)) { t_tag = std::move(tag); }
ScopedLogTag::~ScopedLogTag() { t_tag = std::move(saved_); }

const std::string& CurrentLogTag() { return t_tag; }

void AppLog::Append(std::string_view text) {
  const std::string line = t_tag.empty() ? std::string(text) : "[" + t_tag + "] " + std::string(text);
  std::function<void(std::string_view)> listener;
  {
    std::lock_guard lock(mutex_);
    text_ += line;
    if (command_line_file_ || stress_file_) {
      const std::string stamped = Stamp(CurrentClock().Now()) + line + "\r\n";
      if (command_line_file_) AppendToFile(JoinPath(program_folder_, kCommandLineLogName), stamped, true);
      if (stress_file_) AppendToFile(JoinPath(program_folder_, kStressLogName), stamped, true);
    }
    listener = listener_;
  }
  if (listener) listener(line);
}

void AppLog::Printf(const char* format, ...) {
  char buffer[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  Append(buffer);
}

std::string AppLog::Text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

void AppLog::Clear() {
  std::lock_guard lock(mutex_);
  text_.clear();
}

void AppLog::SetCommandLineFile(bool on) {
  std::lock_guard lock(mutex_);
  command_line_file_ = on;
}

void AppLog::SetStressFile(bool on) {
  std::lock_guard lock(mutex_);
  stress_file_ = on;
}

void AppLog::SetListener(std::function<void(std::string_view)> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

std::string AppLog::CopyPath(const LocalTime& day) const {
  char name[48];
  std::snprintf(name, sizeof name, "%04d-%02d-%02d_FWUpdateTool.txt", day.year, day.month, day.day);
  return JoinPath(program_folder_, name);
}

bool AppLog::SaveCopy(const LocalTime& day) const {
  return AppendToFile(CopyPath(day), Text(), true) == S_OK;
}

}  // namespace fw::app
