/*
 * Parses the register window's typed address and value texts and performs one chip or sensor
 * register read or write through the camera facade, returning a log line, a value text and the
 * status. A PHY read goes through an indirect port: the address is latched with one port command,
 * a read command follows, and the two data bytes are combined; each command waits for the port's
 * done bit. Addresses above 0xFFFF are refused after parsing, before any request is sent.
 */
#include "app/RegisterAccess.h"

#include <charconv>
#include <cstdio>

namespace fw::app {

namespace {

constexpr std::uint16_t kPhyCommand = 0x2542;
constexpr std::uint16_t kPhyAddressLow = 0x2543;
constexpr std::uint16_t kPhyAddressHigh = 0x2544;
constexpr std::uint16_t kPhyDataLow = 0x2545;
constexpr std::uint16_t kPhyDataHigh = 0x2546;
constexpr std::uint8_t kPhyTakeAddress = 4;
constexpr std::uint8_t kPhyRead = 1;
constexpr std::uint8_t kPhyDone = 0x80;

std::optional<std::uint32_t> ParseHex(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // Texts longer than 8 characters are refused, even with leading zeros such as "000000001", so
  // the value always fits in 32 bits.
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // from_chars stops at the first character that is not a hex digit and takes no "0x" prefix.
  // Requiring the end pointer to sit at the end of the text rejects "1G" or "0x10" instead of
  // reading only their prefix.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "Get 0x%04X = 0x%02X\r\n", or "= 0x%04X" for the sensor's 16-bit reads.
std::string Line(const char* verb, std::uint32_t address, std::uint32_t value, int digits = 2) {
  char text[64];
  // %0*X takes its width from `digits`, so one format gives 0x%02X or 0x%04X; a wider value is
  // printed in full.
  std::snprintf(text, sizeof text, "%s 0x%04X = 0x%0*X\r\n", verb, address, digits, value);
  return text;
}

std::string Hex2(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X", value);
  return text;
}

// One PHY command: issue it, wait for its done bit, clear it.
HRESULT PhyCommand(camera& cam, std::uint8_t command) {
  HRESULT hr = cam.SetASICRegister(kPhyCommand, command);
  if (hr != S_OK) return hr;
  bool done = false;
  // The polling ends on the done bit, on a failed status read, or after kPhyPollLimit polls,
  // whichever comes first.
  for (int poll = 0; poll < kPhyPollLimit && !done && hr == S_OK; ++poll) {
    std::uint8_t status = 0;
    hr = cam.GetASICRegister(kPhyCommand, &status);
    done = hr == S_OK && (status & kPhyDone) != 0;
  }
  // Back to idle in every case: a command left standing would block the next one.
  const HRESULT clear = cam.SetASICRegister(kPhyCommand, 0);
  // A failed poll's error takes precedence over a timeout, and both take precedence over the
  // result of clearing the port.
  if (hr != S_OK) return hr;
  if (!done) return HR_TIMEOUT;
  return clear;
}

RegisterReply Refused(HRESULT status, const char* text) { return RegisterReply{text, std::nullopt, status}; }

}  // namespace

std::optional<std::uint32_t> ParseRegisterAddress(std::string_view text) {
  const std::optional<std::uint32_t> address = ParseHex(text);
  if (!address || *address > kMaxRegisterAddress) return std::nullopt;
  return address;
}

std::optional<std::uint32_t> ParseRegisterValue(std::string_view text) { return ParseHex(text); }

HRESULT ReadPhyRegister(camera& cam, std::uint16_t address, std::uint16_t* value) {
  HRESULT hr = cam.SetASICRegister(kPhyAddressLow, address & 0xFFu);
  if (hr == S_OK) hr = cam.SetASICRegister(kPhyAddressHigh, address >> 8);
  if (hr == S_OK) hr = PhyCommand(cam, kPhyTakeAddress);
  if (hr == S_OK) hr = PhyCommand(cam, kPhyRead);
  std::uint8_t low = 0;
  std::uint8_t high = 0;
  if (hr == S_OK) hr = cam.GetASICRegister(kPhyDataLow, &low);
  if (hr == S_OK) hr = cam.GetASICRegister(kPhyDataHigh, &high);
  // The low byte comes from 0x2545 and the high byte from 0x2546: low 0x34 and high 0x12 give
  // 0x1234.
  if (hr == S_OK) *value = static_cast<std::uint16_t>(low | (high << 8));
  return hr;
}

RegisterReply ReadRegister(camera* cam, RegisterBus bus, std::string_view address_text, bool phy) {
  if (cam == nullptr || cam->hand() == nullptr) return Refused(E_POINTER, "Error pointer\r\n");
  const std::optional<std::uint32_t> address = ParseRegisterAddress(address_text);
  if (!address) return Refused(E_INVALIDARG, "Invalid address value\r\n");
  // 0x10000 passes ParseRegisterAddress but is refused here, so it never wraps to register 0 in
  // the 16-bit cast below.
  if (*address > 0xFFFF) return Refused(E_INVALIDARG, "Get fail\r\n");
  const auto at = static_cast<std::uint16_t>(*address);
  RegisterReply reply;
  if (bus == RegisterBus::kSensor) {
    std::uint16_t value = 0;
    reply.status = cam->GetSensorRegister(at, &value);
    if (reply.status != S_OK) return Refused(reply.status, "Get fail\r\n");
    reply.log = Line("Get", at, value, 4);
    reply.value = Hex2(value);
  } else if (phy) {
    std::uint16_t value = 0;
    reply.status = ReadPhyRegister(*cam, at, &value);
    if (reply.status != S_OK) return Refused(reply.status, "Get fail\r\n");
    // The log line shows only the low byte, while the value text holds all 16 bits: 0x1234 logs
    // 0x34 and the value edit shows "1234".
    reply.log = Line("Get", at, value & 0xFFu);
    reply.value = Hex2(value);
  } else {
    std::uint8_t value = 0;
    reply.status = cam->GetASICRegister(at, &value);
    if (reply.status != S_OK) return Refused(reply.status, "Get fail\r\n");
    reply.log = Line("Get", at, value);
    reply.value = Hex2(value);
  }
  return reply;
}

RegisterReply WriteRegister(camera* cam, RegisterBus bus, std::string_view address_text, std::string_view value_text) {
  if (cam == nullptr || cam->hand() == nullptr) return Refused(E_POINTER, "Error pointer\r\n");
  const std::optional<std::uint32_t> address = ParseRegisterAddress(address_text);
  if (!address) return Refused(E_INVALIDARG, "Invalid address value\r\n");
  const std::optional<std::uint32_t> value = ParseRegisterValue(value_text);
  if (!value) return Refused(E_INVALIDARG, "Invalid value\r\n");
  if (*address > 0xFFFF) return Refused(E_INVALIDARG, "Set fail\r\n");
  const auto at = static_cast<std::uint16_t>(*address);
  RegisterReply reply;
  if (bus == RegisterBus::kSensor) {
    // The typed value is cut to its low 16 bits: "12345" writes 0x2345.
    const auto word = static_cast<std::uint16_t>(*value);
    reply.status = cam->SetSensorRegister(at, word);
    reply.log = reply.status == S_OK ? Line("Set", at, word) : "Set fail\r\n";
  } else {
    // Only the low byte is written and logged: "1FF" sets the register to 0xFF.
    const std::uint32_t byte = *value & 0xFFu;
    reply.status = cam->SetASICRegister(at, byte);
    reply.log = reply.status == S_OK ? Line("Set", at, byte) : "Set fail\r\n";
  }
  return reply;
}

}  // namespace fw::app
