// The example images and their bench in examples/ are what `fwtool example-images` makes:
// made again in a fresh folder, every file equals the one in the repository, and the
// repository holds no other image.
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"

namespace fw {
namespace {

using test::FolderEntries;
using test::ReadFileBytes;
using test::ShellQuote;

const std::string kExamples = FW_EXAMPLES_DIR;

TEST(ExampleImages, TheRepositoryHoldsWhatTheToolMakes) {
  test::TempDir dir;
  const test::CommandResult made =
      test::RunCommand(test::FwtoolCommand() + " example-images " + ShellQuote(dir.path()) + " 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;
  EXPECT_EQ(ReadFileBytes(dir.File("bench-images.ini")), ReadFileBytes(kExamples + "/bench-images.ini"));
  const auto names = FolderEntries(dir.File("images"));
  ASSERT_EQ(names.size(), 30u);
  EXPECT_EQ(FolderEntries(kExamples + "/images"), names);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadFileBytes(dir.File("images/" + name)), ReadFileBytes(kExamples + "/images/" + name));
  }
}

}  // namespace
}  // namespace fw
