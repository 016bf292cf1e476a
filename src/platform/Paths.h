// Folders the product works in. Windows paths of the original tool become paths joined
// with '/'; the program folder is the folder of the running executable
// (/proc/self/exe), which tests and the bench may override. Reading and writing files:
// Files.h.
#pragma once

#include <string>
#include <string_view>

namespace fw {

// Folder of the running executable, without a trailing separator.
std::string ProgramFolder();
// Overrides the program folder for this process; an empty text restores the default.
void SetProgramFolder(std::string folder);

// $TMPDIR when set and non-empty, else /tmp; without a trailing separator.
std::string TempFolder();

// Creates a new folder under TempFolder() that only this user may enter (mode 0700),
// named `prefix` followed by six random characters (mkdtemp); an empty text when it
// cannot be created, with the system's reason in `error` (when given). The caller
// removes it.
std::string MakePrivateTempFolder(std::string_view prefix, std::string* error = nullptr);

// Joins folder and name with one '/' (a leading '/' or '\\' of name, as the Windows
// names "\setting.ini" carry, is dropped); an empty folder gives the name alone.
std::string JoinPath(std::string_view folder, std::string_view name);

bool FileExists(const std::string& path);

// Creates a folder (mode 0755 before the umask) unless it exists; false, with the system's
// reason in `error` (when given), when it cannot be created or the path names no folder.
bool MakeFolder(const std::string& path, std::string* error = nullptr);

// True when the path names a folder / a regular file (following symbolic links).
bool IsFolder(const std::string& path);
bool IsRegularFile(const std::string& path);

}  // namespace fw
