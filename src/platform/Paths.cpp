#include "platform/Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

}  // namespace

std::string ProgramFolder() {
  {
    std::lock_guard lock(g_mutex);
    if (!g_program_folder_override.empty()) return g_program_folder_override;
  }
  static const std::string folder = ExecutableFolder();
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
