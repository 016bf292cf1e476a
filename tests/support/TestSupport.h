// Shared helpers of the test suite.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"

namespace fw::test {

// A fresh private folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Points the program folder at a folder for the life of the object (and resets the
// trace log, which reads its settings from there).
class ScopedProgramFolder {
 public:
  explicit ScopedProgramFolder(const std::string& folder);
  ~ScopedProgramFolder();
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Installs a virtual clock as the process clock for the life of the object.
class ScopedVirtualClock {
 public:
  ScopedVirtualClock();
  explicit ScopedVirtualClock(const LocalTime& start);
  ~ScopedVirtualClock();
  VirtualClock& clock() { return clock_; }

 private:
  VirtualClock clock_;
};

// Runs the process with a file size limit (RLIMIT_FSIZE) for the life of the object, with
// SIGXFSZ ignored: a write past the limit then fails with EFBIG, as a full disk fails
// with ENOSPC, on any machine and without privileges.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(std::uint64_t bytes);
  ~ScopedFileSizeLimit();
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  std::uint64_t saved_cur_ = 0;
  std::uint64_t saved_max_ = 0;
  void (*saved_handler_)(int) = nullptr;
};

// A small tmpfs mounted on a fresh folder, unmounted when the object goes. Mounting needs
// root: Mounted() tells whether it worked.
class SmallTmpfs {
 public:
  explicit SmallTmpfs(const std::string& size = "64k");
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  bool Mounted() const { return mounted_; }
  const std::string& path() const { return dir_.path(); }
  std::string File(const std::string& name) const { return dir_.File(name); }
  // Fills the file system up with a file of zeros (the writes that follow find it full).
  void Fill() const;

 private:
  TempDir dir_;
  bool mounted_ = false;
};

// The names in a folder, sorted.
std::vector<std::string> FolderEntries(const std::string& folder);

std::string ReadFileText(const std::string& path);
std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
void WriteFileText(const std::string& path, const std::string& text);
void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
// Everything written to a stream so far (a tmpfile standing for a terminal), from its start.
std::string FileContents(std::FILE* file);

// Text in single quotes for the shell.
std::string ShellQuote(const std::string& text);
// The fwtool binary that CTest names in the environment variable FWTOOL, quoted for the
// shell; empty when the variable is unset (the test then fails: run it through ctest).
std::string FwtoolCommand();
inline constexpr const char* kOpensslPath = "/usr/bin/openssl";

// Runs a shell command, returning its exit status and standard output.
struct CommandResult {
  int status = -1;
  std::string output;
};
CommandResult RunCommand(const std::string& command);

}  // namespace fw::test
