#include "devlink/CDebugMessage.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

#include "platform/Clock.h"
#include "platform/Crypto.h"
#include "platform/DebugOutput.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Profile.h"

namespace fw {

namespace {

CDebugMessage* g_instance = nullptr;

// Longest folder path the log folder may have; a longer temporary folder is not used.
constexpr std::size_t kMaxFolderPath = 260;

// The default key of logger.dat. Installations that want their own set [DBG] LoggerKey.
constexpr LoggerKey kDefaultLoggerKey = {0x46, 0x6C, 0x61, 0x73, 0x68, 0x77, 0x72, 0x69, 0x67, 0x68, 0x74, 0x2D,
                                         0x54, 0x72, 0x61, 0x63, 0x65, 0x2D, 0x4C, 0x6F, 0x67, 0x2D, 0x30, 0x31};

std::string SettingsPath(std::string_view folder) { return JoinPath(folder, "setting.ini"); }

// The logger.dat key named by setting.ini in a folder, else the default.
LoggerKey LoggerKeyIn(std::string_view folder) {
  // No trace here: the logger reads its key while it is being created.
  return Aes192KeySetting(SettingsPath(folder), "DBG", "LoggerKey", kDefaultLoggerKey);
}

// Leading decimal number of a text (blanks and a sign allowed), 0 when none. The file
// comes from outside: a value too large for 64 bits saturates instead of overflowing.
std::int64_t LeadingNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    if (value > (kMax - digit) / 10) {
      value = kMax;
      break;
    }
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

// Appends "\r\n" unless the text already ends in "\n".
void TerminateLine(std::string* line) {
  if (line->empty() || line->back() != '\n') *line += "\r\n";
}

}  // namespace

const char* LevelTag(std::uint32_t level) {
  switch (level) {
    case LOG_INF: return "[INF]";
    case LOG_WRN: return "[WRN]";
    case LOG_DBG: return "[DBG]";
    case LOG_ERR: return "[ERR]";
    case LOG_ETC: return "[ETC]";
    case LOG_BMK: return "[BMK]";
    case LOG_TRACE: return "[TRACE]";
    default: return "";
  }
}

const LoggerKey& DefaultLoggerKey() { return kDefaultLoggerKey; }

LoggerKey ConfiguredLoggerKey() { return LoggerKeyIn(ProgramFolder()); }

std::string FormatLoggerText(const LoggerSwitches& s) {
  char text[256];
  std::snprintf(text, sizeof text, "Life=%lld\nDBG=%d\nINF=%d\nWRN=%d\nERR=%d\nHAD=%d\nBMK=%d\nTRACE=%d\n",
                static_cast<long long>(s.life), s.dbg, s.inf, s.wrn, s.err, s.had, s.bmk, s.trace);
  return text;
}

LoggerSwitches ParseLoggerText(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  LoggerSwitches s;
  // Each key starts a line ("key=value\n"); a key that is missing reads as 0.
  auto value_of = [&](std::string_view key) -> std::int64_t {
    std::size_t pos = 0;
    while (pos < text.size()) {
      const auto end = text.find('\n', pos);
      const std::string_view line = text.substr(pos, end == std::string_view::npos ? end : end - pos);
      if (line.substr(0, key.size()) == key) return LeadingNumber(line.substr(key.size()));
      if (end == std::string_view::npos) break;
      pos = end + 1;
    }
    return 0;
  };
  s.life = value_of("Life=");
  s.dbg = value_of("DBG=") != 0;
  s.inf = value_of("INF=") != 0;
  s.wrn = value_of("WRN=") != 0;
  s.err = value_of("ERR=") != 0;
  s.had = value_of("HAD=") != 0;
  s.bmk = value_of("BMK=") != 0;
  s.trace = value_of("TRACE=") != 0;
  return s;
}

std::vector<std::uint8_t> EncipherLoggerFile(std::string_view text, const LoggerKey& key) {
  std::vector<std::uint8_t> plain(text.begin(), text.end());
  plain.resize((plain.size() + kAesBlock - 1) / kAesBlock * kAesBlock, 0);
  if (plain.empty()) plain.resize(kAesBlock, 0);
  return Aes192CbcEncrypt(plain, key).value_or(std::vector<std::uint8_t>{});
}

std::optional<std::string> DecipherLoggerFile(const std::vector<std::uint8_t>& file, const LoggerKey& key) {
  std::vector<std::uint8_t> cipher(file);
  cipher.resize((cipher.size() + kAesBlock - 1) / kAesBlock * kAesBlock, 0);
  const auto plain = Aes192CbcDecrypt(cipher, key);
  if (!plain) return std::nullopt;
  std::string text(plain->begin(), plain->end());
  return text.substr(0, text.find('\0'));
}

std::recursive_mutex& CDebugMessage::Lock() {
  static std::recursive_mutex mutex;
  return mutex;
}

CDebugMessage* CDebugMessage::GetInstance() {
  std::lock_guard lock(Lock());
  if (g_instance == nullptr) g_instance = new CDebugMessage();
  return g_instance;
}

void CDebugMessage::Release() {
  std::lock_guard lock(Lock());
  delete g_instance;
  g_instance = nullptr;
}

CDebugMessage::CDebugMessage() {
  std::memset(buffer_, 0, sizeof buffer_);
  program_folder_ = ProgramFolder();
  const ProfileSnapshot settings = Profile(SettingsPath(program_folder_)).Snapshot();
  const auto log_level = static_cast<std::uint32_t>(settings.GetInt("SETTING", "LogLevel", 12));
  debugger_mask_ = static_cast<std::uint32_t>(settings.GetInt("DBG", "Dbg_Print_d", 12));
  callback_mask_ = log_level;
  if (settings.GetInt("SETTING", "LogToTemp", 0) != 0) {
    log_to_temp_ = true;
    for (int i = 0; i < 7; ++i) file_enable_[static_cast<std::size_t>(i)] = (log_level & (1u << i)) != 0;
  }
  control_file_valid_ = ReadLoggerFile();
}

CDebugMessage::~CDebugMessage() = default;

bool CDebugMessage::ReadLoggerFile() {
  // Missing, unreadable (a folder, a FIFO, a read error) or too large: no file logging.
  std::vector<std::uint8_t> file;
  if (ReadWholeFile(JoinPath(program_folder_, kLoggerFileName), kTextFile, &file) != S_OK) return false;
  const auto text = DecipherLoggerFile(file, LoggerKeyIn(program_folder_));
  if (!text) return false;
  const LoggerSwitches s = ParseLoggerText(*text);
  const std::int64_t today = CurrentClock().Now().DateNumber();
  if (s.life != 0 && s.life <= today) return false;
  file_enable_ = {s.inf, s.wrn, s.dbg, s.err, s.had, s.bmk, s.trace};
  return true;
}

std::string CDebugMessage::LogFolder() const {
  if (log_to_temp_) {
    std::string temp = TempFolder();
    if (temp.size() < kMaxFolderPath) return temp;
  }
  return program_folder_;
}

void CDebugMessage::SetLogLevel(std::uint32_t mask) {
  std::lock_guard lock(Lock());
  callback_mask_ = mask;
}

void CDebugMessage::SetCallback(LogCallback callback) {
  std::lock_guard lock(Lock());
  if (callback != nullptr) callback_ = callback;
}

bool CDebugMessage::FileEnabled(std::uint32_t level) const {
  if (level == 0 || (level & ~0x7Fu) != 0) return false;  // only the seven level bits have a file
  for (int i = 0; i < 7; ++i) {
    if ((level & (1u << i)) != 0 && !file_enable_[static_cast<std::size_t>(i)]) return false;
  }
  return true;
}

LogCallback CDebugMessage::CallbackLine(std::uint32_t level, const char* tag, const char* message,
                                       std::string* line) const {
  if (callback_ == nullptr || level == 0) return nullptr;
  if ((level & callback_mask_) != level) return nullptr;
  *line = std::string(tag) + " " + message;
  TerminateLine(line);
  return callback_;
}

void CDebugMessage::PrintCallback(std::uint32_t level, const char* tag, const char* message) {
  std::string line;
  LogCallback callback = nullptr;
  {
    std::lock_guard lock(Lock());
    callback = CallbackLine(level, tag, message, &line);
  }
  // Called without the lock: the application's callback may wait for its window thread,
  // which may itself be tracing.
  if (callback != nullptr) callback(line.c_str());
}

void CDebugMessage::WriteLog(std::uint32_t level, const char* tag, const char* message) {
  std::lock_guard lock(Lock());
  // Every device operation traces; most lines go nowhere, so decide that first.
  const bool to_debugger = (level & debugger_mask_) == level;
  const bool to_file = (control_file_valid_ || log_to_temp_) && FileEnabled(level);
  if (!to_debugger && !to_file) return;

  const LocalTime now = CurrentClock().Now();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02u:%02u:%02u.%03u", static_cast<unsigned>(now.hour),
                static_cast<unsigned>(now.minute), static_cast<unsigned>(now.second),
                static_cast<unsigned>(now.millisecond));
  std::string line = std::string(tag) + "[" + kLibraryVersion + "][" + stamp + "] " + message;
  TerminateLine(&line);

  if (to_debugger) DebuggerOutput(line);
  if (!to_file) return;
  const std::string path = JoinPath(LogFolder(), (level & LOG_TRACE) != 0 ? kTraceFileName : kLogFileName);
  // A file grown past the limit is dropped; the line starts a new one.
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (!error && size > kLogFileLimit) std::filesystem::remove(path, error);
  // A file that cannot be opened (or is no regular file) drops the line.
  AppendToFile(path, line, /*regular_only=*/true);
}

void CDebugMessage::Trace(std::uint32_t level, const char* tag, int line, const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  // The plain message, for the callback. The instance is looked up under the lock each
  // time: another thread may release the logger while the callback runs.
  std::string callback_line;
  LogCallback callback = nullptr;
  {
    std::lock_guard lock(Lock());
    CDebugMessage* log = GetInstance();
    if (std::vsnprintf(log->buffer_, sizeof log->buffer_, format, args) < 0) log->buffer_[0] = '\0';
    callback = log->CallbackLine(level, tag, log->buffer_, &callback_line);
  }
  if (callback != nullptr) callback(callback_line.c_str());
  // The numbered message, for the debugger and the file.
  {
    std::lock_guard lock(Lock());
    CDebugMessage* log = GetInstance();
    char* buffer = log->buffer_;
    const int prefix = std::snprintf(buffer, kTraceBufferSize, "[%05d] ", line);
    if (prefix > 0 && static_cast<std::size_t>(prefix) < kTraceBufferSize) {
      if (std::vsnprintf(buffer + prefix, kTraceBufferSize - static_cast<std::size_t>(prefix), format, again) < 0) {
        buffer[prefix] = '\0';
      }
    }
    log->WriteLog(level, tag, buffer);
  }
  va_end(again);
}

void DebugTrace(std::uint32_t level, const char* tag, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  CDebugMessage::Trace(level, tag, line, format, args);
  va_end(args);
}

}  // namespace fw
