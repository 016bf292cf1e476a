// The diagnostic trace log: one process-wide logger with three sinks.
//
//   callback  the application's log window; lines "tag message" whose level lies within
//             the callback mask (setting.ini [SETTING] LogLevel, later the application's)
//   debugger  platform DebuggerOutput(); long lines "tag[version][time] [line] message"
//             whose level lies within [DBG] Dbg_Print_d
//   file      the same long lines appended to "<log folder>/8C1AE37E-...log" (levels 1 to
//             32) or "<log folder>/TRACE.log" (level 64), when the enciphered control file
//             logger.dat enables that level (or [SETTING] LogToTemp asks for logging to
//             the temporary folder, with the levels of LogLevel). A file grown past
//             524288 bytes is deleted before the next line.
//
// Every trace point formats its message twice (plain for the callback, with its
// five-digit source-line number for the debugger and file). Trace points run on several
// threads: one lock serialises the shared formatting buffer and the debugger and file
// sinks, so lines never interleave. The callback is called outside that lock, with a
// copy of its line: the application's callback may wait for another thread (its window
// thread) that is tracing itself, and it may trace.
//
// logger.dat is AES-192-CBC with a zero IV and no padding (a file padded the PKCS#7 way
// reads too: the pad bytes follow the last value and are ignored); its 24-byte key is the
// setting [DBG] LoggerKey of setting.ini (48 hex digits) with a default of its own.
#pragma once

#include <array>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

inline constexpr std::uint32_t LOG_INF = 1;
inline constexpr std::uint32_t LOG_WRN = 2;
inline constexpr std::uint32_t LOG_DBG = 4;
inline constexpr std::uint32_t LOG_ERR = 8;
inline constexpr std::uint32_t LOG_ETC = 16;
inline constexpr std::uint32_t LOG_BMK = 32;
inline constexpr std::uint32_t LOG_TRACE = 64;

inline constexpr const char* kLibraryVersion = "9.2208.1.1";
inline constexpr const char* kLogFileName = "8C1AE37E-58C1-4EAE-9A7D-4C6F5B05596B.log";
inline constexpr const char* kTraceFileName = "TRACE.log";
inline constexpr const char* kLoggerFileName = "logger.dat";
inline constexpr std::uint64_t kLogFileLimit = 524288;  // a larger file is deleted
inline constexpr std::size_t kTraceBufferSize = 4096;

using LogCallback = void (*)(const char* line);

// The tag text of a single level bit ("[ERR]" for 8); "" for anything else.
const char* LevelTag(std::uint32_t level);

using LoggerKey = std::array<std::uint8_t, 24>;

// The default 24-byte key of logger.dat (used when setting.ini names none).
const LoggerKey& DefaultLoggerKey();
// The key in force: [DBG] LoggerKey of setting.ini in the program folder when it holds
// 48 hex digits, else the default.
LoggerKey ConfiguredLoggerKey();

// The switches of logger.dat. A key missing from the file reads as 0.
struct LoggerSwitches {
  std::int64_t life = 0;  // yyyymmdd; 0 never expires
  bool inf = false, wrn = false, dbg = false, err = false, had = false, bmk = false, trace = false;
};

// Plain text of logger.dat ("Life=...\nDBG=...\n..."), and the switches read from such a
// text (up to its first zero byte).
std::string FormatLoggerText(const LoggerSwitches& switches);
LoggerSwitches ParseLoggerText(std::string_view text);

// Enciphers/deciphers the file body. Deciphering rounds the length up to a multiple of 16
// with zero bytes. Encipher pads the text with zero bytes to a multiple of 16.
std::vector<std::uint8_t> EncipherLoggerFile(std::string_view text, const LoggerKey& key);
std::optional<std::string> DecipherLoggerFile(const std::vector<std::uint8_t>& file, const LoggerKey& key);

class CDebugMessage {
 public:
  virtual ~CDebugMessage();

  static CDebugMessage* GetInstance();
  static void Release();

  void PrintCallback(std::uint32_t level, const char* tag, const char* message);
  void WriteLog(std::uint32_t level, const char* tag, const char* message);
  void SetLogLevel(std::uint32_t mask);
  void SetCallback(LogCallback callback);

  // Reads logger.dat from the program folder; true when it was found, deciphered and
  // not expired (and then the file-enable flags follow it).
  bool ReadLoggerFile();

  // Formats and emits one trace point on the current instance (see DebugTrace).
  static void Trace(std::uint32_t level, const char* tag, int line, const char* format, va_list args);

  // State, for the engineering tool and tests.
  bool ControlFileValid() const { return control_file_valid_; }
  bool LogToTemp() const { return log_to_temp_; }
  std::uint32_t CallbackMask() const { return callback_mask_; }
  std::uint32_t DebuggerMask() const { return debugger_mask_; }
  std::string LogFolder() const;

  // The lock that guards the instance, its buffer and the sinks; Release waits for it.
  static std::recursive_mutex& Lock();

 private:
  CDebugMessage();
  bool FileEnabled(std::uint32_t level) const;
  // The callback and its line when a line of this level reaches it; nullptr otherwise.
  // Called with the lock held.
  LogCallback CallbackLine(std::uint32_t level, const char* tag, const char* message, std::string* line) const;

  char buffer_[kTraceBufferSize];
  bool control_file_valid_ = false;
  bool log_to_temp_ = false;
  // File-enable flags by level bit: INF, WRN, DBG, ERR, ETC, BMK, TRACE.
  std::array<bool, 7> file_enable_{};
  LogCallback callback_ = nullptr;
  std::uint32_t callback_mask_ = 12;
  std::uint32_t debugger_mask_ = 12;
  std::string program_folder_;
};

// The trace-point routine: level, tag, source line, printf format and arguments.
void DebugTrace(std::uint32_t level, const char* tag, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace fw

// Trace points carry their source line as their number; the tag follows the level.
#define FW_TRACE(level, ...) ::fw::DebugTrace((level), ::fw::LevelTag(level), __LINE__, __VA_ARGS__)
#define FW_INF(...) FW_TRACE(::fw::LOG_INF, __VA_ARGS__)
#define FW_WRN(...) FW_TRACE(::fw::LOG_WRN, __VA_ARGS__)
#define FW_DBG(...) FW_TRACE(::fw::LOG_DBG, __VA_ARGS__)
#define FW_ERR(...) FW_TRACE(::fw::LOG_ERR, __VA_ARGS__)
#define FW_ETC(...) FW_TRACE(::fw::LOG_ETC, __VA_ARGS__)
#define FW_BMK(...) FW_TRACE(::fw::LOG_BMK, __VA_ARGS__)
#define FW_PATCH(...) FW_TRACE(::fw::LOG_TRACE, __VA_ARGS__)
// The entry and exit lines of an operation ("Class::Operation").
#define FW_TRACE_IN(name) FW_ETC("=====  IN %s \r\n", (name))
#define FW_TRACE_OUT(name, hr) FW_ETC("===== OUT %s,  [0x%X] \r\n", (name), static_cast<unsigned>(hr))
