/*
 * Writes the log lines, progress and questions of a command-line run to two stdio streams, with
 * one mutex serialising every output from concurrent camera workers. On a terminal, a single bar
 * stays on the last line: each text output erases it first and redraws it after, and the bar shows
 * the mean of the latest percentage of each tag. Off a terminal, progress prints a plain line only
 * when a tag enters a new ten-percent step.
 */
#include "app/Console.h"

#include <unistd.h>

#include <algorithm>

namespace fw::app {

namespace {

// A log text without its line ends, one terminal line per line of it.
std::string TerminalText(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Only '\r' is dropped. A final '\n' is added, but empty text prints nothing.
    if (c != '\r') out += c;
  }
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

}  // namespace

Console::Console(std::FILE* out, std::FILE* in, bool terminal) : out_(out), in_(in), terminal_(terminal) {}

Console& Console::Standard() {
  static Console console(stdout, stdin, isatty(STDOUT_FILENO) == 1 && isatty(STDIN_FILENO) == 1);
  return console;
}

void Console::ClearBarLocked() {
  // "\r\033[K" returns to the line start and erases to its end, using the ANSI escape.
  if (bar_shown_) std::fputs("\r\033[K", out_);
  bar_shown_ = false;
}

void Console::DrawLocked() {
  if (percent_.empty()) return;
  int sum = 0;
  for (const auto& [tag, percent] : percent_) sum += percent;
  // For two cameras at 40 and 90, the mean is 65 and 65*40/100 gives 26 filled cells.
  const int mean = sum / static_cast<int>(percent_.size());
  constexpr int kWidth = 40;
  const int filled = mean * kWidth / 100;
  std::string bar = "\r[" + std::string(static_cast<std::size_t>(filled), '#') +
                    std::string(static_cast<std::size_t>(kWidth - filled), '.') + "] " + std::to_string(mean) + "%";
  if (percent_.size() > 1) bar += "  (" + std::to_string(percent_.size()) + " cameras)";
  std::fputs(bar.c_str(), out_);
  bar_shown_ = true;
  std::fflush(out_);
}

void Console::Line(std::string_view text) {
  std::lock_guard lock(mutex_);
  ClearBarLocked();
  std::fputs(TerminalText(text).c_str(), out_);
  if (terminal_) DrawLocked();
  std::fflush(out_);
}

void Console::Progress(const std::string& tag, int percent) {
  percent = std::clamp(percent, 0, 100);
  std::lock_guard lock(mutex_);
  percent_[tag] = percent;
  if (terminal_) {
    DrawLocked();
    return;
  }
  // 37 becomes step 30. A tag's first report always prints, because emplace inserts it fresh.
  const int step = percent / 10 * 10;
  auto [it, fresh] = reported_.emplace(tag, step);
  if (!fresh && it->second == step) return;
  it->second = step;
  std::fprintf(out_, "%s%sprogress %d%%\n", tag.c_str(), tag.empty() ? "" : ": ", step);
  std::fflush(out_);
}

void Console::EndProgress() {
  std::lock_guard lock(mutex_);
  if (bar_shown_) std::fputs("\n", out_);
  bar_shown_ = false;
  percent_.clear();
  reported_.clear();
  std::fflush(out_);
}

bool Console::Ask(std::string_view question) {
  std::lock_guard lock(mutex_);
  ClearBarLocked();
  std::fputs(TerminalText(question).c_str(), out_);
  if (!terminal_) {
    std::fputs("(no terminal to answer: no)\n", out_);
    std::fflush(out_);
    return false;
  }
  std::fputs("[y/N] ", out_);
  std::fflush(out_);
  char answer[16] = {};
  // EOF or any first character other than y or Y counts as no.
  const bool yes = std::fgets(answer, sizeof answer, in_) != nullptr && (answer[0] == 'y' || answer[0] == 'Y');
  DrawLocked();
  return yes;
}

}  // namespace fw::app
