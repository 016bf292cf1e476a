// fwtool in bad places: every command that reads or writes a file, given a folder, a
// FIFO, a device, an unreadable file, a file whose read fails, an oversized file, a
// missing folder or a full file system. Each must end at once with a clear message and a
// non-zero exit code (never abort, never hang), and leave an existing output file as it
// was. The tool runs as a child process under `timeout`, so a hang or an abort shows as
// its exit code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/Files.h"
#include "platform/Paths.h"

namespace fw {
namespace {

using test::FolderEntries;
using test::ReadFileText;
using test::RunCommand;
using test::ShellQuote;
using test::TempDir;
using test::WriteFileBytes;
using test::WriteFileText;
using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

constexpr int kTimeoutExit = 124;  // `timeout` ran out: the tool hung
constexpr const char* kOld = "old contents";

std::string Q(const std::string& path) { return ShellQuote(path); }

// How one run of the tool is set up.
struct ToolRun {
  explicit ToolRun(std::string args_, std::string env_ = "", std::string tool_ = "")
      : args(std::move(args_)), env(std::move(env_)), tool(std::move(tool_)) {}
  std::string args;
  std::string env;               // "NAME=value ..." (already quoted)
  std::string tool;              // the binary, quoted; empty: the one CTest names
  bool file_size_limit = false;  // every write fails (RLIMIT_FSIZE 0, SIGXFSZ ignored)
  bool as_nobody = false;        // run as an ordinary user (root reads any file)
};

test::CommandResult RunTool(const ToolRun& run) {
  std::string command = "( trap '' XFSZ; ";
  if (run.file_size_limit) command += "ulimit -f 0; ";
  command += "exec env " + run.env + " timeout 30 ";
  if (run.as_nobody) command += "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  command += (run.tool.empty() ? test::FwtoolCommand() : run.tool) + " " + run.args + " ) 2>&1";
  return RunCommand(command);
}

// Good inputs for every command, made once with the tool itself.
class Inputs {
 public:
  static const Inputs& Get() {
    static const Inputs inputs;
    return inputs;
  }
  std::string image, container, plain, extension;

 private:
  Inputs() {
    std::vector<std::uint8_t> bytes(100000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    image = dir_.File("image.bin");
    container = dir_.File("container.bin");
    plain = dir_.File("plain.ini");
    extension = dir_.File("part.dat");
    WriteFileBytes(image, bytes);
    WriteFileText(plain,
                  "[EXTENSION_TYPE]\r\nNAME=TEST25Q80\r\nCUSTOM_FLASH=1\r\n[FLASH_ID]\r\nMANU_ID=EF\r\n"
                  "INSTRUCTION=40\r\nDEVICE_ID=14\r\n[OTHERS]\r\nFLASH_SIZE=100000\r\n");
    for (const std::string& args :
         {"encrypt " + Q(image) + " " + Q(container), "extension write " + Q(plain) + " " + Q(extension)}) {
      const auto result = RunTool(ToolRun(args));
      if (result.status != 0) ADD_FAILURE() << args << ": " << result.output;
    }
    chmod(dir_.path().c_str(), 0755);
  }
  TempDir dir_;
};

// ---- inputs ----------------------------------------------------------------------------

// Test parameters show as their names.
template <typename Row>
  requires requires(const Row& row) { row.name; }
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

// A place an input can be, and the words the message must give for it.
struct Place {
  const char* name;
  const char* reason;
};
const Place kPlaces[] = {
    {"missing", "No such file or directory"},
    {"directory", "it is a directory, not a file"},
    {"fifo", "it is a FIFO (named pipe), not a regular file"},
    {"device", "it is a device, not a regular file"},
    {"unreadable", "Permission denied"},
    {"read_error", "Input/output error"},
    {"oversized", "the file is larger than"},
};

// Where the bad place is for one case: a folder of its own holding it.
class BadPlace {
 public:
  explicit BadPlace(const Place& place) {
    chmod(dir_.path().c_str(), 0755);  // an ordinary user may enter (the unreadable case)
    const std::string name = place.name;
    if (name == "missing") {
      path_ = dir_.File("missing.bin");
    } else if (name == "directory") {
      path_ = dir_.File("folder");
      fs::create_directory(path_);
    } else if (name == "fifo") {
      path_ = dir_.File("fifo");
      mkfifo(path_.c_str(), 0644);
    } else if (name == "device") {
      path_ = "/dev/zero";
    } else if (name == "unreadable") {
      path_ = dir_.File("locked.bin");
      WriteFileText(path_, "[SETTING]\n");
      chmod(path_.c_str(), 0);
    } else if (name == "read_error") {
      path_ = "/proc/self/mem";  // a regular file whose read at offset 0 fails with EIO
    } else {
      path_ = dir_.File("huge.bin");
      WriteFileText(path_, "");
      fs::resize_file(path_, 64u << 20);  // sparse: larger than any input may be
    }
  }
  const std::string& path() const { return path_; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string path_;
};

// A command that reads one input: how to run it with the input at `path`, and where the
// input shows in the message (the path itself unless the command reads a fixed name).
struct Reader {
  const char* name;
  ToolRun (*make)(const std::string& path, const BadPlace& place);
  bool missing_is_fine;  // a missing settings file or logger.dat is not an error
  bool silent;           // logger.dat: "missing, unreadable or expired: no file logging, no message"
};

// The program folder of a copy of the tool, holding a file of a fixed name that is a
// symbolic link to the bad place.
std::string ProgramFolderWith(const BadPlace& place, const std::string& name) {
  const std::string folder = place.dir().File("program");
  fs::create_directory(folder);
  chmod(folder.c_str(), 0755);
  const char* tool = std::getenv("FWTOOL");
  if (tool != nullptr) fs::copy_file(tool, folder + "/fwtool");
  if (place.path() != place.dir().File("missing.bin")) fs::create_symlink(place.path(), folder + "/" + name);
  return folder;
}

const Reader kReaders[] = {
    {"encrypt",
     [](const std::string& p, const BadPlace& b) {
       return ToolRun("encrypt " + Q(p) + " " + Q(b.dir().File("out.bin")));
     },
     false, false},
    {"decrypt",
     [](const std::string& p, const BadPlace& b) {
       return ToolRun("decrypt " + Q(p) + " " + Q(b.dir().File("out.bin")));
     },
     false, false},
    {"info", [](const std::string& p, const BadPlace&) { return ToolRun("info " + Q(p)); }, false, false},
    {"extension_write",
     [](const std::string& p, const BadPlace& b) {
       return ToolRun("extension write " + Q(p) + " " + Q(b.dir().File("out.dat")));
     },
     false, false},
    {"extension_read", [](const std::string& p, const BadPlace&) { return ToolRun("extension read " + Q(p)); }, false,
     false},
    {"extension_show", [](const std::string& p, const BadPlace&) { return ToolRun("extension show " + Q(p)); }, false,
     false},
    {"logger_read", [](const std::string& p, const BadPlace&) { return ToolRun("logger read " + Q(p)); }, false, false},
    {"bench", [](const std::string& p, const BadPlace&) { return ToolRun("cameras", "FLASHWRIGHT_SIM=" + Q(p)); },
     false, false},
    {"setting_ini",
     [](const std::string&, const BadPlace& b) {
       return ToolRun("extension key --folder " + Q(ProgramFolderWith(b, "setting.ini")));
     },
     true, false},
    {"logger_dat",
     [](const std::string&, const BadPlace& b) {
       const std::string folder = ProgramFolderWith(b, "logger.dat");
       return ToolRun("info " + Q(Inputs::Get().image), "", Q(folder + "/fwtool"));
     },
     true, true},
};

class InputFailureTest : public ::testing::TestWithParam<std::tuple<Reader, Place>> {};

TEST_P(InputFailureTest, EndsAtOnceWithTheReason) {
  const auto& [reader, place] = GetParam();
  ASSERT_FALSE(test::FwtoolCommand().empty()) << "FWTOOL names no fwtool binary (run through ctest)";
  BadPlace bad(place);
  ToolRun run = reader.make(bad.path(), bad);
  if (std::string(place.name) == "unreadable" && geteuid() == 0) {
    // root reads any file: the tool runs as an ordinary user instead.
    if (!IsRegularFile("/usr/bin/setpriv")) GTEST_SKIP() << "running as root without setpriv";
    run.as_nobody = true;
  }
  const test::CommandResult result = RunTool(run);
  SCOPED_TRACE(run.args + "\n" + result.output);

  EXPECT_NE(result.status, kTimeoutExit) << "the tool hung";
  EXPECT_THAT(result.output, Not(HasSubstr("terminate called")));
  EXPECT_THAT(result.output, Not(HasSubstr("Sanitizer")));
  if (reader.silent) {
    // The trace log's switch file: whatever is wrong with it, the command runs as usual.
    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(result.output, Not(HasSubstr("logger.dat")));
    return;
  }
  if (reader.missing_is_fine && std::string(place.name) == "missing") {
    EXPECT_EQ(result.status, 0);
    return;
  }
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.output, HasSubstr(place.reason));
  if (std::string(reader.name) != "setting_ini") {
    EXPECT_THAT(result.output, HasSubstr("cannot read " + bad.path() + ": "));
  } else {
    EXPECT_THAT(result.output, HasSubstr("setting.ini: "));
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, InputFailureTest,
                         ::testing::Combine(::testing::ValuesIn(kReaders), ::testing::ValuesIn(kPlaces)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// ---- outputs ---------------------------------------------------------------------------

struct Writer {
  const char* name;
  std::string (*args)(const std::string& out);
};

const Writer kWriters[] = {
    {"encrypt", [](const std::string& out) { return "encrypt " + Q(Inputs::Get().image) + " " + Q(out); }},
    {"decrypt", [](const std::string& out) { return "decrypt " + Q(Inputs::Get().container) + " " + Q(out); }},
    {"extension_write",
     [](const std::string& out) { return "extension write " + Q(Inputs::Get().plain) + " " + Q(out); }},
    {"logger_write", [](const std::string& out) { return "logger write " + Q(out) + " --all"; }},
};

struct Target {
  const char* name;
  const char* reason;
};
const Target kTargets[] = {
    {"directory", "it is a directory, not a file"},  {"fifo", "it is a FIFO (named pipe), not a regular file"},
    {"missing_folder", "No such file or directory"}, {"file_size_limit", "File too large"},
    {"full_tmpfs", "No space left on device"},
};

class OutputFailureTest : public ::testing::TestWithParam<std::tuple<Writer, Target>> {};

TEST_P(OutputFailureTest, EndsWithTheReasonAndKeepsTheOldFile) {
  const auto& [writer, target] = GetParam();
  ASSERT_FALSE(test::FwtoolCommand().empty()) << "FWTOOL names no fwtool binary (run through ctest)";
  TempDir dir;
  test::SmallTmpfs tmpfs;
  const std::string name = target.name;
  std::string folder = dir.path();
  std::string out = dir.File("out.bin");
  ToolRun run("");
  if (name == "directory") {
    fs::create_directory(out);
  } else if (name == "fifo") {
    mkfifo(out.c_str(), 0644);
  } else if (name == "missing_folder") {
    out = dir.File("none/out.bin");
  } else if (name == "file_size_limit") {
    WriteFileText(out, kOld);
    run.file_size_limit = true;
  } else {
    if (!tmpfs.Mounted()) GTEST_SKIP() << "a small tmpfs needs root (mount); the file-size-limit case ran";
    folder = tmpfs.path();
    out = tmpfs.File("out.bin");
    WriteFileText(out, kOld);
    tmpfs.Fill();
  }
  const std::vector<std::string> before = FolderEntries(folder);
  run.args = writer.args(out);
  const test::CommandResult result = RunTool(run);
  SCOPED_TRACE(run.args + "\n" + result.output);

  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.output, HasSubstr("cannot write " + out + ": " + target.reason));
  EXPECT_THAT(result.output, Not(HasSubstr("Sanitizer")));
  // Nothing left behind: no temporary file, and the old file, FIFO or folder unchanged.
  EXPECT_EQ(FolderEntries(folder), before);
  if (name == "file_size_limit" || name == "full_tmpfs") {
    EXPECT_EQ(ReadFileText(out), kOld);
  } else if (name == "fifo") {
    EXPECT_TRUE(fs::is_fifo(out));
  } else if (name == "directory") {
    EXPECT_TRUE(fs::is_empty(out));
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, OutputFailureTest,
                         ::testing::Combine(::testing::ValuesIn(kWriters), ::testing::ValuesIn(kTargets)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// `extension show` deciphers into a private temporary folder: a full one is named as the
// place that failed (not as a file that does not decipher), and nothing is left there.
TEST(ExtensionShowTest, AFullTemporaryFolderIsNamedAndLeftClean) {
  ASSERT_FALSE(test::FwtoolCommand().empty()) << "FWTOOL names no fwtool binary (run through ctest)";
  TempDir temp;
  ToolRun run("extension show " + Q(Inputs::Get().extension), "TMPDIR=" + Q(temp.path()));
  run.file_size_limit = true;
  const test::CommandResult result = RunTool(run);
  EXPECT_EQ(result.status, 1) << result.output;
  EXPECT_THAT(result.output, HasSubstr("cannot write " + temp.path() + "/flashwright-ext-"));
  EXPECT_THAT(result.output, HasSubstr("part.dat: File too large"));
  EXPECT_TRUE(fs::is_empty(temp.path()));

  run.file_size_limit = false;
  const test::CommandResult shown = RunTool(run);
  EXPECT_EQ(shown.status, 0) << shown.output;
  EXPECT_THAT(shown.output, HasSubstr("name: TEST25Q80"));
  EXPECT_TRUE(fs::is_empty(temp.path()));
}

// Inputs that are files but hold nothing usable: a clear message instead of a misleading
// one, a crash or a success.
TEST(BadContentTest, EmptyAndForeignInputsAreNamedForWhatTheyAre) {
  ASSERT_FALSE(test::FwtoolCommand().empty()) << "FWTOOL names no fwtool binary (run through ctest)";
  TempDir dir;
  const std::string empty = dir.File("empty.bin");
  const std::string random = dir.File("random.dat");
  const std::string zeros = dir.File("zeros.dat");
  WriteFileText(empty, "");
  std::vector<std::uint8_t> noise(4096);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  WriteFileBytes(random, noise);
  WriteFileBytes(zeros, std::vector<std::uint8_t>(1 << 20, 0));
  struct Case {
    std::string args;
    std::string message;
  };
  const Case cases[] = {
      {"decrypt " + Q(empty) + " " + Q(dir.File("out.bin")), empty + " is an empty file"},
      {"encrypt " + Q(empty) + " " + Q(dir.File("out.bin")), empty + " is an empty file"},
      {"info " + Q(empty), empty + " is an empty file"},
      {"logger read " + Q(empty), empty + " is an empty file"},
      {"extension show " + Q(empty), empty + " is an empty file"},
      {"extension show " + Q(random), random + " does not decipher to text"},
      {"extension show " + Q(zeros), zeros + " does not decipher to text"},
      {"extension read " + Q(random), random + " does not decipher to text"},
      {"extension key --folder " + Q(dir.File("nowhere")), "--folder " + dir.File("nowhere") + ": no such folder"},
  };
  for (const Case& c : cases) {
    const test::CommandResult result = RunTool(ToolRun(c.args));
    EXPECT_EQ(result.status, 1) << c.args << "\n" << result.output;
    EXPECT_THAT(result.output, HasSubstr(c.message)) << c.args;
  }
  EXPECT_FALSE(FileExists(dir.File("out.bin")));
}

}  // namespace
}  // namespace fw
