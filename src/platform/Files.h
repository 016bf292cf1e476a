// Reading and writing whole files: the one way the product, the simulator and the tools
// take a file in or put one out.
//
// Reading (ReadWholeFile):
//   - only regular files are read: a directory, FIFO, device node or socket is refused
//     before it is opened, and the opening itself never blocks (O_NONBLOCK; a file
//     swapped for a FIFO in between is refused after fstat);
//   - each kind of file has a largest size, checked before reading and again while
//     reading (a file that grows, or a proc/sysfs attribute whose size the system does not
//     tell, stops the read at the limit and is refused);
//   - every failure is a result code and a message naming the path and the reason; nothing
//     throws.
// Writing (WriteWholeFile) goes to a hidden temporary file in the target's folder, which is
// written, synced and then renamed over the target: a reader sees the old file or the new
// one, never a part of it. On any failure the temporary file is removed and an existing
// target stays as it was. The target keeps its permissions (a new file gets 0666 less the
// process umask); a symbolic link is followed and its target replaced; an existing target
// that is no regular file, or that the process may not write, is refused.
//
// Result codes: a missing file 0x80070002 (0x80070003 when a folder on the way is
// missing), no permission 0x80070005, not a regular file 0x800700DE, too large
// 0x800700DF, a full disk 0x80070070, a read-only file system 0x80070013; any other
// failure keeps its errno (MakeErrnoResult), so SystemText gives the system's reason.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Result.h"

namespace fw {

// A kind of file and the most bytes one may hold.
struct FileKind {
  const char* what;  // for messages: "a text file may hold at most N bytes"
  std::uint64_t max_size;
};

// Settings, bench, extension, logger.dat and other text files.
inline constexpr FileKind kTextFile{"a text file", 4u << 20};
// One proc or sysfs attribute: a page.
inline constexpr FileKind kAttributeFile{"a system attribute", 4096};
// Raw USB descriptors (device and configurations, as sysfs keeps them, or a bench's file):
// a device descriptor and up to eight configurations of 64 KiB each.
inline constexpr FileKind kDescriptorFile{"a USB descriptor file", 18 + 8 * 65535};

inline constexpr HRESULT HR_PATH_NOT_FOUND = HRESULT_FROM_WIN32(3);        // 0x80070003
inline constexpr HRESULT HR_WRITE_PROTECT = HRESULT_FROM_WIN32(19);        // 0x80070013
inline constexpr HRESULT HR_DISK_FULL = HRESULT_FROM_WIN32(112);           // 0x80070070
inline constexpr HRESULT HR_NOT_A_REGULAR_FILE = HRESULT_FROM_WIN32(222);  // 0x800700DE
inline constexpr HRESULT HR_FILE_TOO_LARGE = HRESULT_FROM_WIN32(223);      // 0x800700DF

// The code of a failed file operation's errno (see above).
HRESULT FileResultFromErrno(int err);

// Reads a whole file of a kind. S_OK, or a failure with "cannot read <path>: <reason>" in
// `error` (when given); `bytes` is then empty.
HRESULT ReadWholeFile(const std::string& path, const FileKind& kind, std::vector<std::uint8_t>* bytes,
                      std::string* error = nullptr);
HRESULT ReadWholeFile(const std::string& path, const FileKind& kind, std::string* text, std::string* error = nullptr);

// Replaces (or creates) a file with these bytes, as described above. S_OK, or a failure
// with "cannot write <path>: <reason>" in `error` (when given).
HRESULT WriteWholeFile(const std::string& path, std::span<const std::uint8_t> bytes, std::string* error = nullptr);
HRESULT WriteWholeFile(const std::string& path, std::string_view text, std::string* error = nullptr);

// Appends text to a log file, creating it (0666 less the umask) when missing; never
// blocks. With `regular_only` anything but a regular file is refused; without it a FIFO,
// terminal or device that is open for reading takes the text too (a FIFO without a reader
// refuses it). A short write is not retried: log lines are dropped rather than waited for.
HRESULT AppendToFile(const std::string& path, std::string_view text, bool regular_only);

}  // namespace fw
