// Folders the product works in. Windows paths of the original tool become paths joined
// with '/'. Reading and writing files: Files.h.
//
// The program folder holds the settings, the rule files and what the product leaves
// behind (logs, result files, dumps). One rule, for the device library, the application
// and fwtool alike, first that applies:
//   1. a folder set by the program itself (SetProgramFolder: the option --folder, tests);
//   2. the folder named by the environment variable FLASHWRIGHT_FOLDER;
//   3. the folder of the running executable (/proc/self/exe) when this user may write
//      to it (an unpacked copy, as line PCs use it);
//   4. else the per-user data folder $XDG_DATA_HOME/flashwright (by default
//      ~/.local/share/flashwright), created with mode 0700 when missing; when there is no
//      home either, the executable's folder after all.
#pragma once

#include <string>
#include <string_view>

namespace fw {

inline constexpr const char* kProgramFolderVariable = "FLASHWRIGHT_FOLDER";

// The program folder by the rule above, without a trailing separator.
std::string ProgramFolder();
// Overrides the program folder for this process; an empty text restores the rule.
void SetProgramFolder(std::string folder);

// The folder the rule takes when neither an override nor the environment names one: the
// executable's folder when `executable_folder_writable`, else the per-user data folder
// (not created here). Exposed for tests of the rule.
std::string DefaultProgramFolder(const std::string& executable_folder, bool executable_folder_writable);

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

// A file name taken relative to a folder: an absolute name as it stands, any other joined
// to the folder (JoinPath).
std::string PathInFolder(std::string_view folder, std::string_view name);
bool IsAbsolutePath(std::string_view name);

bool FileExists(const std::string& path);

// Creates a folder (mode 0755 before the umask) unless it exists; false, with the system's
// reason in `error` (when given), when it cannot be created or the path names no folder.
bool MakeFolder(const std::string& path, std::string* error = nullptr);

// True when the path names a folder / a regular file (following symbolic links).
bool IsFolder(const std::string& path);
bool IsRegularFile(const std::string& path);

}  // namespace fw
