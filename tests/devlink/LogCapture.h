// Collects the lines the trace log hands to its callback ("tag message"), for tests that
// check what was traced. Install after the program folder is set (ScopedProgramFolder
// resets the trace log); the mask defaults to every level.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "devlink/CDebugMessage.h"

namespace fw::test {

class LogCapture {
 public:
  explicit LogCapture(std::uint32_t mask = 0xFFFFFFFFu) {
    active_ = &lines_;
    CDebugMessage::GetInstance()->SetCallback(&Collect);
    CDebugMessage::GetInstance()->SetLogLevel(mask);
  }
  ~LogCapture() {
    CDebugMessage::GetInstance()->SetCallback(nullptr);
    active_ = nullptr;
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<std::string>& lines() const { return lines_; }
  void Clear() { lines_.clear(); }
  // Lines that contain `text`.
  std::size_t Count(std::string_view text) const {
    return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    }));
  }

  // The callback itself, for tests that install it through another path.
  static void Collect(const char* line) {
    if (active_ != nullptr) active_->emplace_back(line);
  }

 private:
  std::vector<std::string> lines_;
  // The trace log calls the callback under its own lock, so no second lock is needed.
  inline static std::vector<std::string>* active_ = nullptr;
};

}  // namespace fw::test
