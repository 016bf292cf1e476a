#include "platform/Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/ErrorText.h"

namespace fw {

namespace {

std::mutex g_mutex;
std::string g_program_folder_override;

std::string StripTrailingSeparators(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

std::string FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::string ExecutableFolder() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  std::string path(buffer, static_cast<std::size_t>(n));
  const auto cut = path.rfind('/');
  if (cut == std::string::npos) return ".";
  if (cut == 0) return "/";
  return path.substr(0, cut);
}

// The folder of the rule without override or environment, worked out once: the
// executable's folder does not move, and creating the data folder once is enough.
std::string RuleFolder() {
  const std::string executable = ExecutableFolder();
  const std::string folder = DefaultProgramFolder(executable, access(executable.c_str(), W_OK) == 0);
  if (folder == executable) return folder;
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  chmod(folder.c_str(), 0700);
  return IsFolder(folder) ? folder : executable;
}

}  // namespace

std::string DefaultProgramFolder(const std::string& executable_folder, bool executable_folder_writable) {
  if (executable_folder_writable) return executable_folder;
  const std::string data_home = FromEnvironment("XDG_DATA_HOME");
  // Only an absolute XDG_DATA_HOME counts (the XDG rule); else ~/.local/share.
  if (IsAbsolutePath(data_home)) return JoinPath(StripTrailingSeparators(data_home), "flashwright");
  const std::string home = FromEnvironment("HOME");
  if (IsAbsolutePath(home)) return JoinPath(StripTrailingSeparators(home), ".local/share/flashwright");
  return executable_folder;
}

std::string ProgramFolder() {
  {
    std::lock_guard lock(g_mutex);
    if (!g_program_folder_override.empty()) return g_program_folder_override;
  }
  const std::string named = FromEnvironment(kProgramFolderVariable);
  if (!named.empty()) return StripTrailingSeparators(named);
  static const std::string folder = RuleFolder();
  return folder;
}

void SetProgramFolder(std::string folder) {
  std::lock_guard lock(g_mutex);
  g_program_folder_override = folder.empty() ? std::string() : StripTrailingSeparators(std::move(folder));
}

std::string TempFolder() {
  const char* env = std::getenv("TMPDIR");
  if (env != nullptr && *env != '\0') return StripTrailingSeparators(env);
  return "/tmp";
}

std::string MakePrivateTempFolder(std::string_view prefix, std::string* error) {
  std::string pattern = JoinPath(TempFolder(), prefix) + "XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    if (error != nullptr) *error = ErrnoText(errno);
    return {};
  }
  return pattern;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  while (!name.empty() && (name.front() == '/' || name.front() == '\\')) name.remove_prefix(1);
  // No folder leaves the name relative; it must not turn into a name in the root.
  if (folder.empty()) return std::string(name);
  std::string path(folder);
  if (path.back() != '/') path += '/';
  path += name;
  return path;
}

bool MakeFolder(const std::string& path, std::string* error) {
  if (mkdir(path.c_str(), 0755) == 0) return true;
  const int err = errno;
  if (err == EEXIST && IsFolder(path)) return true;
  if (error != nullptr) *error = err == EEXIST ? "not a folder" : ErrnoText(err);
  return false;
}

bool IsAbsolutePath(std::string_view name) { return !name.empty() && name.front() == '/'; }

std::string PathInFolder(std::string_view folder, std::string_view name) {
  if (IsAbsolutePath(name)) return std::string(name);
  return JoinPath(folder, name);
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace fw
