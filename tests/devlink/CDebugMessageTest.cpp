// The trace log: routing of lines to the callback, the debugger output and the log
// files, the control file logger.dat, rotation, and tracing from several threads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "devlink/CDebugMessage.h"
#include "platform/Crypto.h"
#include "platform/DebugOutput.h"
#include "platform/Paths.h"

namespace fw {
namespace {

using test::ReadFileText;
using test::ScopedEnv;
using test::TempDir;
using test::WriteFileBytes;
using test::WriteFileText;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// 2024-06-15 13:04:05.678 on the virtual clock.
const LocalTime kNow{2024, 6, 15, 13, 4, 5, 678};
constexpr const char* kStamp = "[9.2208.1.1][13:04:05.678] ";

// Lines that reached the callback (a plain function, as the product's callback is).
std::mutex g_callback_mutex;
std::vector<std::string> g_callback_lines;

void RecordLine(const char* line) {
  std::lock_guard lock(g_callback_mutex);
  g_callback_lines.emplace_back(line);
}

void OtherCallback(const char*) {}

std::vector<std::string> CallbackLines() {
  std::lock_guard lock(g_callback_mutex);
  return g_callback_lines;
}

// Splits a log file into its "\r\n"-terminated lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find("\r\n", pos);
    if (end == std::string::npos) end = text.size() - 2;
    lines.push_back(text.substr(pos, end + 2 - pos));
    pos = end + 2;
  }
  return lines;
}

class CDebugMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard lock(g_callback_mutex);
      g_callback_lines.clear();
    }
    SetDebuggerSink([this](std::string_view line) {
      std::lock_guard lock(debugger_mutex_);
      debugger_lines_.emplace_back(line);
    });
  }
  void TearDown() override { SetDebuggerSink(nullptr); }

  CDebugMessage* Log() { return CDebugMessage::GetInstance(); }

  void WriteSettings(const std::string& text) { WriteFileText(dir_.File("setting.ini"), text); }

  void WriteLoggerDat(const LoggerSwitches& switches, const LoggerKey& key = DefaultLoggerKey()) {
    WriteFileBytes(dir_.File("logger.dat"), EncipherLoggerFile(FormatLoggerText(switches), key));
  }

  static LoggerSwitches AllOn(std::int64_t life = 0) {
    return LoggerSwitches{life, true, true, true, true, true, true, true};
  }

  std::string LogFile() const { return ReadFileText(dir_.File(kLogFileName)); }
  std::string TraceFile() const { return ReadFileText(dir_.File(kTraceFileName)); }

  std::vector<std::string> DebuggerLines() {
    std::lock_guard lock(debugger_mutex_);
    return debugger_lines_;
  }

  TempDir dir_;
  test::ScopedProgramFolder folder_{dir_.path()};
  test::ScopedVirtualClock clock_{kNow};
  std::mutex debugger_mutex_;
  std::vector<std::string> debugger_lines_;
};

TEST_F(CDebugMessageTest, CallbackFollowsMaskAndFormatsTagBlankMessage) {
  struct Case {
    std::uint32_t mask;
    std::uint32_t level;
    const char* message;
    const char* expected;  // nullptr: the callback is not called
  };
  const Case cases[] = {
      {12, LOG_ERR, "Read IC fail.\r\n", "[ERR] Read IC fail.\r\n"},
      {12, LOG_DBG, "value 5", "[DBG] value 5\r\n"},
      {1, LOG_INF, "ends in LF\n", "[INF] ends in LF\n"},
      {12, LOG_ETC, "=====  IN camera::Reset \r\n", nullptr},
      {12, LOG_INF, "info", nullptr},
      {0xFF, 0, "level 0", nullptr},
      {LOG_ERR, LOG_ERR | LOG_DBG, "one bit outside the mask", nullptr},
  };
  Log()->SetCallback(RecordLine);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    {
      std::lock_guard lock(g_callback_mutex);
      g_callback_lines.clear();
    }
    Log()->SetLogLevel(c.mask);
    Log()->PrintCallback(c.level, LevelTag(c.level), c.message);
    if (c.expected != nullptr) {
      EXPECT_THAT(CallbackLines(), ElementsAre(c.expected));
    } else {
      EXPECT_THAT(CallbackLines(), IsEmpty());
    }
  }
}

TEST_F(CDebugMessageTest, CallbackMaskStartsFromLogLevelSetting) {
  WriteSettings("[SETTING]\nLogLevel=16\n");
  Log()->SetCallback(RecordLine);
  FW_ERR("not shown\r\n");
  FW_ETC("=====  IN camera::Reset \r\n");
  EXPECT_THAT(CallbackLines(), ElementsAre("[ETC] =====  IN camera::Reset \r\n"));
}

TEST_F(CDebugMessageTest, NullCallbackKeepsThePreviousOne) {
  Log()->SetCallback(RecordLine);
  Log()->SetCallback(nullptr);
  FW_ERR("still here");
  Log()->SetCallback(OtherCallback);
  FW_ERR("gone elsewhere");
  EXPECT_THAT(CallbackLines(), ElementsAre("[ERR] still here\r\n"));
}

TEST_F(CDebugMessageTest, TracePointNumbersTheLongLineForDebuggerAndFile) {
  WriteLoggerDat(AllOn());
  Log()->SetCallback(RecordLine);
  FW_ERR("[0x%X] %s\r\n", 0x80004005u, "Unspecified error"); const int line = __LINE__;
  FW_DBG("no line end %d", 7); const int line2 = __LINE__;

  char number[16], number2[16];
  std::snprintf(number, sizeof number, "[%05d] ", line);
  std::snprintf(number2, sizeof number2, "[%05d] ", line2);
  const std::string long1 = std::string("[ERR]") + kStamp + number + "[0x80004005] Unspecified error\r\n";
  const std::string long2 = std::string("[DBG]") + kStamp + number2 + "no line end 7\r\n";
  EXPECT_THAT(DebuggerLines(), ElementsAre(long1, long2));
  EXPECT_EQ(LogFile(), long1 + long2);
  // The callback gets the message without its number.
  EXPECT_THAT(CallbackLines(), ElementsAre("[ERR] [0x80004005] Unspecified error\r\n", "[DBG] no line end 7\r\n"));
}

TEST_F(CDebugMessageTest, DebuggerMaskComesFromDbgPrintSetting) {
  struct Case {
    const char* settings;
    std::vector<std::string> tags;  // tags of the lines that reach the debugger
  };
  const Case cases[] = {
      {"", {"[DBG]", "[ERR]"}},
      {"[DBG]\nDbg_Print_d=80\n", {"[ETC]", "[TRACE]"}},
      {"[DBG]\nDbg_Print_d=0\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    CDebugMessage::Release();
    WriteSettings(c.settings);
    {
      std::lock_guard lock(debugger_mutex_);
      debugger_lines_.clear();
    }
    for (std::uint32_t level = LOG_INF; level <= LOG_TRACE; level <<= 1) FW_TRACE(level, "line");
    std::vector<std::string> tags;
    for (const std::string& line : DebuggerLines()) tags.push_back(line.substr(0, line.find(']') + 1));
    EXPECT_EQ(tags, c.tags);
  }
  // Every bit of the level must be in the mask, not just one of them.
  CDebugMessage::Release();
  WriteSettings("");
  {
    std::lock_guard lock(debugger_mutex_);
    debugger_lines_.clear();
  }
  Log()->WriteLog(LOG_ERR | LOG_ETC, "[ERR]", "two levels");
  EXPECT_THAT(DebuggerLines(), IsEmpty());
}

TEST_F(CDebugMessageTest, FilesFollowTheSwitchesOfLoggerDat) {
  // HAD= switches the entry/exit lines ([ETC]); TRACE goes to its own file.
  WriteLoggerDat(LoggerSwitches{0, /*inf*/ true, /*wrn*/ false, /*dbg*/ false, /*err*/ true, /*had*/ true,
                                /*bmk*/ false, /*trace*/ true});
  EXPECT_TRUE(Log()->ControlFileValid());
  for (std::uint32_t level = LOG_INF; level <= LOG_TRACE; level <<= 1) FW_TRACE(level, "%s", LevelTag(level));

  std::vector<std::string> messages;
  for (const std::string& line : Lines(LogFile())) messages.push_back(line.substr(line.rfind(' ') + 1));
  EXPECT_THAT(messages, ElementsAre("[INF]\r\n", "[ERR]\r\n", "[ETC]\r\n"));
  const std::vector<std::string> trace = Lines(TraceFile());
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_EQ(trace[0].substr(0, 7), "[TRACE]");
}

TEST_F(CDebugMessageTest, WithoutControlFileNothingIsWritten) {
  FW_ERR("error");
  FW_PATCH("[PATCH] run %s (0x%X)\r\n", "camera::Reset", 55688u);
  EXPECT_FALSE(Log()->ControlFileValid());
  EXPECT_FALSE(FileExists(dir_.File(kLogFileName)));
  EXPECT_FALSE(FileExists(dir_.File(kTraceFileName)));
  EXPECT_EQ(DebuggerLines().size(), 1u);  // the debugger still sees [ERR]
}

TEST_F(CDebugMessageTest, LogToTempWritesTheLevelsOfLogLevelToTheTemporaryFolder) {
  TempDir temp;
  ScopedEnv tmpdir("TMPDIR", temp.path() + "/");
  WriteSettings("[SETTING]\nLogLevel=73\nLogToTemp=1\n");  // INF, ERR, TRACE
  Log()->SetCallback(RecordLine);
  Log()->SetLogLevel(LOG_WRN);  // the application's choice for its window
  EXPECT_TRUE(Log()->LogToTemp());
  EXPECT_EQ(Log()->LogFolder(), temp.path());
  for (std::uint32_t level = LOG_INF; level <= LOG_TRACE; level <<= 1) FW_TRACE(level, "%s", LevelTag(level));

  const std::vector<std::string> lines = Lines(ReadFileText(temp.File(kLogFileName)));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, 5), "[INF]");
  EXPECT_EQ(lines[1].substr(0, 5), "[ERR]");
  EXPECT_EQ(Lines(ReadFileText(temp.File(kTraceFileName))).size(), 1u);
  EXPECT_FALSE(FileExists(dir_.File(kLogFileName)));
  EXPECT_THAT(CallbackLines(), ElementsAre("[WRN] [WRN]\r\n"));
}

TEST_F(CDebugMessageTest, LoggerDatExpiresOnItsLifeDate) {
  struct Case {
    std::int64_t life;
    bool valid;
  };
  const Case cases[] = {
      {0, true},         // never expires
      {20240616, true},  // tomorrow
      {20240615, false}, // today: already expired
      {20240614, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.life);
    CDebugMessage::Release();
    std::remove(dir_.File(kLogFileName).c_str());
    WriteLoggerDat(AllOn(c.life));
    EXPECT_EQ(Log()->ControlFileValid(), c.valid);
    FW_ERR("error");
    EXPECT_EQ(FileExists(dir_.File(kLogFileName)), c.valid);
  }
}

TEST_F(CDebugMessageTest, OversizedLogFileIsDeletedBeforeTheNextLine) {
  struct Case {
    std::size_t size;
    bool kept;
  };
  const Case cases[] = {{kLogFileLimit + 1, false}, {kLogFileLimit, true}};
  WriteLoggerDat(AllOn());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    WriteFileText(dir_.File(kLogFileName), std::string(c.size, 'x'));
    FW_ERR("next");
    const std::string text = LogFile();
    const std::size_t old_part = c.kept ? c.size : 0;
    ASSERT_GT(text.size(), old_part);
    EXPECT_EQ(text.substr(0, old_part), std::string(old_part, 'x'));
    EXPECT_EQ(text.substr(old_part, 5), "[ERR]");
    EXPECT_EQ(Lines(text.substr(old_part)).size(), 1u);
  }
}

TEST_F(CDebugMessageTest, ReleaseMakesTheNextInstanceReadTheFilesAgain) {
  EXPECT_FALSE(Log()->ControlFileValid());
  EXPECT_EQ(Log()->CallbackMask(), 12u);
  WriteSettings("[SETTING]\nLogLevel=1\n[DBG]\nDbg_Print_d=16\n");
  WriteLoggerDat(AllOn());
  EXPECT_FALSE(Log()->ControlFileValid());  // read once, at creation

  CDebugMessage::Release();
  EXPECT_TRUE(Log()->ControlFileValid());
  EXPECT_EQ(Log()->CallbackMask(), 1u);
  EXPECT_EQ(Log()->DebuggerMask(), 16u);
}

TEST_F(CDebugMessageTest, LoggerKeyComesFromSettings) {
  const LoggerKey custom = *ParseHexKey<24>("000102030405060708090a0b0c0d0e0f1011121314151617");
  struct Case {
    const char* settings;
    const LoggerKey* file_key;
    bool enabled;
  };
  const Case cases[] = {
      {"[DBG]\nLoggerKey=000102030405060708090A0B0C0D0E0F1011121314151617\n", &custom, true},
      {"[DBG]\nLoggerKey=000102030405060708090A0B0C0D0E0F1011121314151617\n", &DefaultLoggerKey(), false},
      {"[DBG]\nLoggerKey=0001020304\n", &DefaultLoggerKey(), true},  // not a key: the default
      {"", &custom, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    CDebugMessage::Release();
    std::remove(dir_.File(kLogFileName).c_str());
    WriteSettings(c.settings);
    WriteLoggerDat(AllOn(), *c.file_key);
    FW_ERR("error");
    EXPECT_EQ(FileExists(dir_.File(kLogFileName)), c.enabled);
  }
  WriteSettings(cases[0].settings);
  EXPECT_EQ(ConfiguredLoggerKey(), custom);
}

TEST_F(CDebugMessageTest, LongMessageIsCutToTheBuffer) {
  WriteLoggerDat(AllOn());
  Log()->SetCallback(RecordLine);
  const std::string big(6000, 'x');
  FW_ERR("%s", big.c_str());

  // 4095 characters and the terminator; the numbered form loses its first 8 to "[nnnnn] ".
  EXPECT_THAT(CallbackLines(), ElementsAre("[ERR] " + std::string(4095, 'x') + "\r\n"));
  const std::string line = LogFile();
  EXPECT_EQ(line.size(), std::string("[ERR]").size() + std::string(kStamp).size() + 4095 + 2);
  EXPECT_EQ(line.substr(line.size() - 4089), std::string(4087, 'x') + "\r\n");
}

TEST_F(CDebugMessageTest, ThreadsTracingAtOnceWriteWholeLines) {
  WriteLoggerDat(AllOn());
  Log()->SetCallback(RecordLine);
  constexpr int kThreads = 4;
  constexpr int kLines = 50;
  const std::string payload(300, 'p');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) FW_ERR("thread %d line %d %s\r\n", t, i, payload.c_str());
    });
  }
  for (std::thread& thread : threads) thread.join();

  const std::vector<std::string> file = Lines(LogFile());
  const std::vector<std::string> callback = CallbackLines();
  ASSERT_EQ(file.size(), static_cast<std::size_t>(kThreads * kLines));
  ASSERT_EQ(callback.size(), file.size());
  std::vector<int> per_thread(kThreads, 0);
  for (std::size_t i = 0; i < file.size(); ++i) {
    int t = -1, n = -1;
    ASSERT_EQ(std::sscanf(file[i].c_str() + file[i].find("] thread ") + 2, "thread %d line %d", &t, &n), 2);
    ASSERT_TRUE(t >= 0 && t < kThreads) << file[i];
    EXPECT_EQ(n, per_thread[static_cast<std::size_t>(t)]++);  // each thread's lines stay in order
    EXPECT_TRUE(file[i].ends_with(" " + payload + "\r\n")) << file[i];
    EXPECT_TRUE(callback[i].starts_with("[ERR] thread ") && callback[i].ends_with(" " + payload + "\r\n"));
  }
}

// A callback that waits for another thread which traces (as a window callback that
// posts a synchronous message to its window thread does) must not dead-lock the log.
std::future<void> g_other_thread;
std::atomic<bool> g_other_finished{false};

void WaitForOtherThread(const char* line) {
  if (std::string_view(line).find("first") == std::string_view::npos) return;
  g_other_thread = std::async(std::launch::async, [] {
    FW_ERR("from the other thread");
    g_other_finished = true;
  });
  g_other_thread.wait_for(std::chrono::seconds(5));
}

TEST_F(CDebugMessageTest, CallbackRunsOutsideTheLogLock) {
  Log()->SetCallback(WaitForOtherThread);
  g_other_finished = false;
  FW_ERR("first");
  EXPECT_TRUE(g_other_finished.load());
  g_other_thread.wait();
}

}  // namespace
}  // namespace fw
