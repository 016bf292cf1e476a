#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/ErrorText.h"
#include "platform/Paths.h"

namespace fw {

namespace {

// An open file descriptor, closed when the object goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and answers whether close succeeded (a deferred write error shows here).
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || close(fd) == 0;
  }
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Why a file that exists is not one we read or replace.
const char* FileTypeText(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a directory, not a file";
  if (S_ISFIFO(mode)) return "it is a FIFO (named pipe), not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a regular file";
  if (S_ISSOCK(mode)) return "it is a socket, not a regular file";
  return "it is not a regular file";
}

HRESULT Fail(std::string* error, const char* verb, const std::string& path, HRESULT code, const std::string& reason) {
  if (error != nullptr) *error = std::string("cannot ") + verb + " " + path + ": " + reason;
  return code;
}

HRESULT FailErrno(std::string* error, const char* verb, const std::string& path, int err) {
  return Fail(error, verb, path, FileResultFromErrno(err), ErrnoText(err));
}

template <typename Buffer>
HRESULT ReadInto(const std::string& path, const FileKind& kind, Buffer* out, std::string* error) {
  out->clear();
  static constexpr const char* kVerb = "read";
  // The type is checked before opening: opening a device node can have effects of its own.
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return FailErrno(error, kVerb, path, errno);
  if (!S_ISREG(info.st_mode)) return Fail(error, kVerb, path, HR_NOT_A_REGULAR_FILE, FileTypeText(info.st_mode));

  Fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return FailErrno(error, kVerb, path, errno);
  // The name may have been given to another file since the check.
  if (fstat(fd.get(), &info) != 0) return FailErrno(error, kVerb, path, errno);
  if (!S_ISREG(info.st_mode)) return Fail(error, kVerb, path, HR_NOT_A_REGULAR_FILE, FileTypeText(info.st_mode));
  const int flags = fcntl(fd.get(), F_GETFL);
  if (flags >= 0) fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);

  const auto too_large = [&] {
    return Fail(
        error, kVerb, path, HR_FILE_TOO_LARGE,
        "the file is larger than " + std::to_string(kind.max_size) + " bytes, the most " + kind.what + " may hold");
  };
  if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > kind.max_size) return too_large();

  // proc and sysfs attributes report a size of 0 or a page whatever they hold: the read
  // goes on to the end of the file or one byte past the limit, whichever comes first.
  const std::size_t limit = static_cast<std::size_t>(kind.max_size);
  out->resize(std::min<std::size_t>(static_cast<std::size_t>(info.st_size) + 1, limit + 1));
  std::size_t done = 0;
  for (;;) {
    if (done == out->size()) {
      if (done > limit) break;
      out->resize(std::min(limit + 1, std::max<std::size_t>(done * 2, 4096)));
    }
    const ssize_t n = read(fd.get(), out->data() + done, out->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      out->clear();
      return FailErrno(error, kVerb, path, err);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done > limit) {
    out->clear();
    return too_large();
  }
  out->resize(done);
  return S_OK;
}

// The process's file-creation mask, read without changing it (umask(2) can only be read
// by setting it, which would race with other threads creating files). Read for each new
// file: the mask may change while the process runs.
mode_t ProcessUmask() {
  std::string status;
  if (ReadWholeFile("/proc/self/status", kAttributeFile, &status) == S_OK) {
    const auto at = status.find("\nUmask:");
    if (at != std::string::npos) return static_cast<mode_t>(std::strtoul(status.c_str() + at + 7, nullptr, 8) & 0777);
  }
  return 022;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size, int* err) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *err = n < 0 ? errno : ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Makes a rename in a folder durable; a folder that cannot be synced is not a failure
// of the write (the file itself is on disk).
void SyncFolder(const std::string& folder) {
  Fd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) fsync(fd.get());
}

std::string FolderOf(const std::string& path) {
  const auto cut = path.rfind('/');
  if (cut == std::string::npos) return ".";
  if (cut == 0) return "/";
  return path.substr(0, cut);
}

}  // namespace

HRESULT FileResultFromErrno(int err) {
  switch (err) {
    case 0:
      return S_OK;
    case ENOENT:
      return HR_FILE_NOT_FOUND;
    case ENOTDIR:
      return HR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
      return E_ACCESSDENIED;
    case ENOSPC:
    case EDQUOT:
      return HR_DISK_FULL;
    case EFBIG:
      return HR_FILE_TOO_LARGE;
    case EROFS:
      return HR_WRITE_PROTECT;
    case ENOMEM:
      return E_OUTOFMEMORY;
    default:
      return MakeErrnoResult(err);
  }
}

HRESULT ReadWholeFile(const std::string& path, const FileKind& kind, std::vector<std::uint8_t>* bytes,
                      std::string* error) {
  return ReadInto(path, kind, bytes, error);
}

HRESULT ReadWholeFile(const std::string& path, const FileKind& kind, std::string* text, std::string* error) {
  return ReadInto(path, kind, text, error);
}

HRESULT WriteWholeFile(const std::string& path, std::span<const std::uint8_t> bytes, std::string* error) {
  static constexpr const char* kVerb = "write";
  // The file that is replaced: the target of a symbolic link, whose link stays.
  std::string target = path;
  struct stat info {};
  const bool exists = stat(path.c_str(), &info) == 0;
  if (exists) {
    if (!S_ISREG(info.st_mode)) return Fail(error, kVerb, path, HR_NOT_A_REGULAR_FILE, FileTypeText(info.st_mode));
    if (access(path.c_str(), W_OK) != 0) return FailErrno(error, kVerb, path, errno);
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
    if (resolved) target = resolved.get();
  } else if (errno != ENOENT) {
    return FailErrno(error, kVerb, path, errno);
  }

  // A hidden name: folder listings (extension files, say) pass over it while it is written.
  const std::string folder = FolderOf(target);
  std::string hidden = ".";
  hidden.append(target, target.rfind('/') + 1).append(".XXXXXX");
  std::string temp = JoinPath(folder, hidden);
  Fd fd(mkostemp(temp.data(), O_CLOEXEC));
  if (!fd.valid()) return FailErrno(error, kVerb, path, errno);
  int err = 0;
  bool ok = WriteAll(fd.get(), bytes.data(), bytes.size(), &err);
  if (ok) {
    // An existing file keeps its permissions and, where the process may set them, its
    // owner; a new one gets the permissions an ordinary creation would give it.
    if (exists && (info.st_uid != geteuid() || info.st_gid != getegid())) {
      if (fchown(fd.get(), info.st_uid, info.st_gid) != 0) {
        // Not permitted: the new file belongs to this user.
      }
    }
    const mode_t mode = exists ? (info.st_mode & 07777) : (0666 & ~ProcessUmask());
    ok = fchmod(fd.get(), mode) == 0;
    if (!ok) err = errno;
  }
  if (ok && fsync(fd.get()) != 0) {
    ok = false;
    err = errno;
  }
  if (!fd.Close() && ok) {
    ok = false;
    err = errno;
  }
  if (ok && std::rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    return FailErrno(error, kVerb, path, err);
  }
  SyncFolder(folder);
  return S_OK;
}

HRESULT WriteWholeFile(const std::string& path, std::string_view text, std::string* error) {
  return WriteWholeFile(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), error);
}

HRESULT AppendToFile(const std::string& path, std::string_view text, bool regular_only) {
  struct stat info {};
  if (regular_only && stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return HR_NOT_A_REGULAR_FILE;
  Fd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666));
  if (!fd.valid()) return FileResultFromErrno(errno);
  if (regular_only && (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))) return HR_NOT_A_REGULAR_FILE;
  int err = 0;
  if (!WriteAll(fd.get(), reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), &err)) {
    return FileResultFromErrno(err);
  }
  return fd.Close() ? S_OK : FileResultFromErrno(errno);
}

}  // namespace fw
