// The terminal of a command-line run and the single-instance lock.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "TestSupport.h"
#include "app/Console.h"
#include "app/InstanceLock.h"
#include "platform/Paths.h"

namespace fw::app {
namespace {

// Flushes pending writes before rewinding so buffered console output is included, then reads from
// offset zero in 256-byte chunks until fread returns 0, giving everything written to the file so
// far.
std::string Contents(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char buffer[256];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  return text;
}

// A console over two temporary files; the input answers "y".
class ConsoleTest : public ::testing::Test {
 protected:
  // The members are initialized before this body runs, so in is already open; rewinding after
  // writing means the console's first read from in gets "y".
  ConsoleTest() {
    std::fputs("y\n", in);
    std::rewind(in);
  }
  // Files from std::tmpfile are removed automatically when closed, so the test leaves nothing
  // behind.
  ~ConsoleTest() override {
    std::fclose(out);
    std::fclose(in);
  }
  std::FILE* out = std::tmpfile();
  std::FILE* in = std::tmpfile();
};

TEST_F(ConsoleTest, PlainLinesWithoutATerminal) {
  {
    // The inner scope ends before Contents runs, so whatever the console writes in EndProgress or
    // its destructor is part of the checked text.
    Console console(out, in, false);
    console.Line("Start Download FW\r\n");
    // Without a terminal, progress is printed only when it enters a new ten-point step: 0, 3, 6
    // and 9 give one "progress 0%", 30 to 39 give one "progress 30%", and so on. A tagged 55
    // prints as "1-2: progress 50%". Lines lose "\r" and gain a missing "\n". Ask reads nothing
    // and answers no.
    for (int p = 0; p <= 100; p += 3) console.Progress("", p);
    console.Progress("", 100);
    console.Progress("1-2", 55);
    console.Line("no line end");
    EXPECT_FALSE(console.Ask("It seems that the bincode is NOT for the IC\nDo you really want to download?"));
    console.EndProgress();
  }
  EXPECT_EQ(Contents(out),
            "Start Download FW\nprogress 0%\nprogress 10%\nprogress 20%\nprogress 30%\nprogress 40%\nprogress 50%\n"
            "progress 60%\nprogress 70%\nprogress 80%\nprogress 90%\nprogress 100%\n1-2: progress 50%\nno line end\n"
            "It seems that the bincode is NOT for the IC\nDo you really want to download?\n"
            "(no terminal to answer: no)\n");
}

// On a terminal the 40-cell bar is redrawn in place with "\r". A Line first clears the bar with
// "\r\033[K" and then redraws it below the text. Ask shows "[y/N] ", reads the "y" from in and
// returns true. EndProgress ends the bar with a newline.
TEST_F(ConsoleTest, BarAndQuestionsOnATerminal) {
  {
    Console console(out, in, true);
    console.Progress("", 50);
    console.Line("Erase 512\r\n");
    EXPECT_TRUE(console.Ask("Download anyway?"));
    console.EndProgress();
  }
  // At 50%, 20 of the 40 cells are '#' and the other 20 are '.'.
  const std::string bar50 = "\r[" + std::string(20, '#') + std::string(20, '.') + "] 50%";
  EXPECT_EQ(Contents(out), bar50 + "\r\033[KErase 512\n" + bar50 + "\r\033[KDownload anyway?\n[y/N] " + bar50 + "\n");
}

TEST(InstanceLock, OneHolderAtATime) {
  test::TempDir dir;
  const std::string path = dir.File(kInstanceLockName);
  {
    // Both locks live in one process on one path, so the second can only get kHeldElsewhere.
    // Leaving the scope releases them, which lets again acquire.
    InstanceLock first(path);
    ASSERT_EQ(first.Acquire(), InstanceLock::Outcome::kAcquired);
    InstanceLock second(path);
    EXPECT_EQ(second.Acquire(), InstanceLock::Outcome::kHeldElsewhere);
  }
  InstanceLock again(path);
  EXPECT_EQ(again.Acquire(), InstanceLock::Outcome::kAcquired);

  // A link planted in its place is not followed.
  ASSERT_EQ(symlink(dir.File("elsewhere").c_str(), dir.File("link.lock").c_str()), 0);
  std::string error;
  // A symbolic link at the lock path yields kUnavailable, the link's target is never created, and
  // the error text names the lock path.
  EXPECT_EQ(InstanceLock(dir.File("link.lock")).Acquire(&error), InstanceLock::Outcome::kUnavailable);
  EXPECT_FALSE(FileExists(dir.File("elsewhere")));
  EXPECT_NE(error.find("link.lock"), std::string::npos);

  // ScopedEnv sets XDG_RUNTIME_DIR only for this scope, and DefaultPath joins it with
  // kInstanceLockName.
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/1000");
  EXPECT_EQ(InstanceLock::DefaultPath(), std::string("/run/user/1000/") + kInstanceLockName);
}

}  // namespace
}  // namespace fw::app
