/*
 * Provides scoped helpers that each change one piece of process state in the constructor and put
 * it back in the destructor: a temporary folder, an environment variable, the program folder, the
 * process clock, the file size limit and a tmpfs mount. Free helpers read and write whole files,
 * capture a stream or a shell command's output, and quote text for the shell.
 */
#include "TestSupport.h"

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "devlink/CDebugMessage.h"
#include "platform/Files.h"
#include "platform/Paths.h"

namespace fw::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "fwtest-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX of the buffer in place, so afterwards pattern holds the
  // created folder's name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// Only the name pointer is stored, so the string it points to must outlive the object.
ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    setenv(name_, old_->c_str(), 1);
  } else {
    unsetenv(name_);
  }
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ScopedProgramFolder::ScopedProgramFolder(const std::string& folder) {
  // The trace log is released on both sides of the change, so it next reads its settings from the
  // new folder.
  CDebugMessage::Release();
  SetProgramFolder(folder);
}

ScopedProgramFolder::~ScopedProgramFolder() {
  CDebugMessage::Release();
  SetProgramFolder("");
}

ScopedVirtualClock::ScopedVirtualClock() { SetCurrentClock(&clock_); }
ScopedVirtualClock::ScopedVirtualClock(const LocalTime& start) : clock_(start) { SetCurrentClock(&clock_); }
ScopedVirtualClock::~ScopedVirtualClock() { SetCurrentClock(nullptr); }

ScopedFileSizeLimit::ScopedFileSizeLimit(std::uint64_t bytes) {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  saved_cur_ = limit.rlim_cur;
  saved_max_ = limit.rlim_max;
  // Ignoring SIGXFSZ before the soft limit is lowered makes an oversized write fail with EFBIG
  // instead of ending the process; the hard limit is left as it was.
  saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  limit.rlim_cur = bytes;
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit failed");
}

ScopedFileSizeLimit::~ScopedFileSizeLimit() {
  const rlimit limit{saved_cur_, saved_max_};
  setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, saved_handler_);
}

SmallTmpfs::SmallTmpfs(const std::string& size) {
  const std::string options = "size=" + size + ",mode=0755";
  // Without root, or when mount fails, mounted_ stays false and the folder is an ordinary
  // temporary one.
  mounted_ = geteuid() == 0 && mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallTmpfs::~SmallTmpfs() {
  // MNT_DETACH unmounts even while files are open; dir_ is destroyed after this body, so the
  // folder is removed only once it is unmounted.
  if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
}

void SmallTmpfs::Fill() const {
  // Written directly: the platform writer would (rightly) refuse to leave a partial file.
  std::FILE* file = std::fopen(File("filler").c_str(), "wb");
  if (file == nullptr) return;
  const std::vector<char> zeros(4096, 0);
  // Flushing after each 4096-byte chunk pushes the data to the file system, so running out of
  // space ends the loop instead of showing up only at fclose.
  while (std::fwrite(zeros.data(), 1, zeros.size(), file) == zeros.size() && std::fflush(file) == 0) {
  }
  std::fclose(file);
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Test files may be of any size.
constexpr FileKind kTestFile{"a test file", 1u << 30};

std::string ReadFileText(const std::string& path) {
  std::string text;
  ReadWholeFile(path, kTestFile, &text);
  return text;
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  ReadWholeFile(path, kTestFile, &bytes);
  return bytes;
}

void WriteFileText(const std::string& path, const std::string& text) { WriteWholeFile(path, text); }

void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) { WriteWholeFile(path, bytes); }

std::string FileContents(std::FILE* file) {
  // Flushing first makes buffered writes part of what is read back from the start.
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char buffer[512];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  return text;
}

CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char chunk[4096];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) result.output.append(chunk, n);
  const int status = pclose(pipe);
  // A command ended by a signal reports -1, as does a popen that failed; only standard output is
  // captured.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  // Each single quote closes the quoting, adds an escaped quote and reopens it, so it's becomes
  // 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string FwtoolCommand() {
  const char* tool = std::getenv("FWTOOL");
  return tool != nullptr && *tool != '\0' ? ShellQuote(tool) : std::string();
}

}  // namespace fw::test
