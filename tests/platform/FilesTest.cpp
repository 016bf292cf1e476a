// Reading and writing whole files: what is refused, what a failure leaves behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/ErrorText.h"
#include "platform/Files.h"

namespace fw {
namespace {

using test::FolderEntries;
using test::ReadFileText;
using test::TempDir;
using test::WriteFileText;
using ::testing::HasSubstr;
using ::testing::StartsWith;

void MakeSparse(const std::string& path, std::uint64_t size) {
  WriteFileText(path, "");
  std::filesystem::resize_file(path, size);
}

// Every place a read can go wrong gives its code and a message with the path and the
// reason; none blocks (the FIFO has no writer) and none throws.
TEST(ReadWholeFile, RefusesWhatIsNoReadableRegularFileOfItsKind) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  MakeSparse(dir.File("big.txt"), kTextFile.max_size + 1);
  struct Case {
    std::string path;
    FileKind kind;
    HRESULT code;
    const char* reason;
  };
  const Case cases[] = {
      {dir.File("missing"), kTextFile, HR_FILE_NOT_FOUND, "No such file or directory"},
      {dir.File("big.txt/below"), kTextFile, HR_PATH_NOT_FOUND, "Not a directory"},
      {dir.path(), kTextFile, HR_NOT_A_REGULAR_FILE, "it is a directory"},
      {dir.File("fifo"), kTextFile, HR_NOT_A_REGULAR_FILE, "it is a FIFO"},
      {"/dev/zero", kTextFile, HR_NOT_A_REGULAR_FILE, "it is a device"},
      {"/proc/self/mem", kTextFile, MakeErrnoResult(EIO), "Input/output error"},
      {dir.File("big.txt"), kTextFile, HR_FILE_TOO_LARGE, "larger than 4194304 bytes, the most a text file may hold"},
      // A proc file tells no size: the read itself stops past the limit.
      {"/proc/self/status", FileKind{"a small attribute", 64}, HR_FILE_TOO_LARGE, "larger than 64 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::uint8_t> bytes{1, 2, 3};
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadWholeFile(c.path, c.kind, &bytes, &error), c.code) << SystemText(c.code);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(bytes.empty());
    EXPECT_THAT(error, StartsWith("cannot read " + c.path + ": "));
    EXPECT_THAT(error, HasSubstr(c.reason));
  }
}

TEST(ReadWholeFile, ReadsUpToTheLimitAndAttributesOfUnknownSize) {
  TempDir dir;
  const FileKind eight{"eight bytes", 8};
  struct Case {
    std::string text;
    bool ok;
  };
  for (const Case& c : {Case{"", true}, Case{"12345678", true}, Case{"123456789", false}}) {
    WriteFileText(dir.File("f"), c.text);
    std::string text;
    EXPECT_EQ(ReadWholeFile(dir.File("f"), eight, &text) == S_OK, c.ok) << c.text;
    EXPECT_EQ(text, c.ok ? c.text : "");
  }
  std::string status;
  ASSERT_EQ(ReadWholeFile("/proc/self/status", kAttributeFile, &status), S_OK);
  EXPECT_THAT(status, HasSubstr("\nUmask:"));
  // A file whose name leads through a symbolic link is read like its target.
  std::filesystem::create_symlink(dir.File("f"), dir.File("link"));
  std::string linked;
  EXPECT_EQ(ReadWholeFile(dir.File("link"), eight, &linked), HR_FILE_TOO_LARGE);
}

TEST(WriteWholeFile, ReplacesTheTargetAndKeepsItsModeAndLink) {
  TempDir dir;
  const std::string target = dir.File("out.bin");
  WriteFileText(target, "old contents");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  std::filesystem::create_symlink(target, dir.File("link.bin"));

  ASSERT_EQ(WriteWholeFile(dir.File("link.bin"), "new"), S_OK);
  EXPECT_EQ(ReadFileText(target), "new");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.bin")));
  struct stat info {};
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(FolderEntries(dir.path()), (std::vector<std::string>{"link.bin", "out.bin"}));

  // A new file gets what an ordinary creation gives it under the umask.
  const mode_t saved = umask(027);
  ASSERT_EQ(WriteWholeFile(dir.File("fresh.bin"), std::string_view()), S_OK);
  umask(saved);
  ASSERT_EQ(stat(dir.File("fresh.bin").c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(WriteWholeFile, RefusesTargetsThatAreNoRegularFileWithoutTouchingThem) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.File("sub"));
  struct Case {
    std::string path;
    HRESULT code;
    const char* reason;
  };
  const Case cases[] = {
      {dir.File("sub"), HR_NOT_A_REGULAR_FILE, "it is a directory"},
      {dir.File("fifo"), HR_NOT_A_REGULAR_FILE, "it is a FIFO"},
      {dir.File("none/out.bin"), HR_FILE_NOT_FOUND, "No such file or directory"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(WriteWholeFile(c.path, "data", &error), c.code) << c.path;
    EXPECT_THAT(error, StartsWith("cannot write " + c.path + ": "));
    EXPECT_THAT(error, HasSubstr(c.reason));
  }
  EXPECT_TRUE(std::filesystem::is_fifo(dir.File("fifo")));
  EXPECT_EQ(FolderEntries(dir.path()), (std::vector<std::string>{"fifo", "sub"}));
}

// A write that runs out of room fails, removes its temporary file and leaves the old
// file as it was: through a file size limit on any machine, and on a full small tmpfs
// where the tests may mount one (root).
class WriteOutOfRoomTest : public ::testing::TestWithParam<bool> {};  // true: the tmpfs

TEST_P(WriteOutOfRoomTest, LeavesTheOldFile) {
  const bool on_tmpfs = GetParam();
  TempDir dir;
  std::optional<test::SmallTmpfs> tmpfs;
  if (on_tmpfs) {
    tmpfs.emplace("64k");
    if (!tmpfs->Mounted()) GTEST_SKIP() << "a small tmpfs needs root (mount); the file-size-limit case runs anywhere";
  }
  const std::string folder = on_tmpfs ? tmpfs->path() : dir.path();
  const std::string out = folder + "/out.bin";
  WriteFileText(out, "old contents");
  std::string error;
  HRESULT hr = S_OK;
  {
    std::optional<test::ScopedFileSizeLimit> limit;
    if (!on_tmpfs) limit.emplace(65536);
    hr = WriteWholeFile(out, std::string(100000, 'n'), &error);
  }
  EXPECT_EQ(hr, on_tmpfs ? HR_DISK_FULL : HR_FILE_TOO_LARGE);
  EXPECT_EQ(error, "cannot write " + out + ": " + (on_tmpfs ? "No space left on device" : "File too large"));
  EXPECT_EQ(ReadFileText(out), "old contents");
  EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"out.bin"});
}

INSTANTIATE_TEST_SUITE_P(Places, WriteOutOfRoomTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "FullTmpfs" : "FileSizeLimit"; });

TEST(AppendToFile, AppendsToRegularFilesAndNeverWaitsForAFifo) {
  TempDir dir;
  ASSERT_EQ(AppendToFile(dir.File("log"), "a\r\n", true), S_OK);
  ASSERT_EQ(AppendToFile(dir.File("log"), "b\r\n", true), S_OK);
  EXPECT_EQ(ReadFileText(dir.File("log")), "a\r\nb\r\n");
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  EXPECT_EQ(AppendToFile(dir.File("fifo"), "x", true), HR_NOT_A_REGULAR_FILE);
  // No reader: the open fails at once (ENXIO) instead of waiting for one.
  EXPECT_EQ(AppendToFile(dir.File("fifo"), "x", false), FileResultFromErrno(ENXIO));
  EXPECT_EQ(AppendToFile(dir.path(), "x", true), HR_NOT_A_REGULAR_FILE);
}

}  // namespace
}  // namespace fw
