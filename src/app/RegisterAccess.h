// The register window's accesses to the selected camera: chip ("backend") registers, 8-bit
// values at 16-bit addresses, read directly or through the chip's indirect PHY port, and
// the image sensor's 16-bit registers, each through the camera facade. The window hands
// over the texts of its edits and shows what comes back: a line for its log and, after a
// read, the value for its value edit.
//
// Without a camera, or with one whose record went with it (lost and not opened again), an
// access answers "Error pointer\r\n". Texts the operator types are checked before anything
// is sent: an address is
// hexadecimal digits only (at most 8; blanks around them are ignored) and no higher than
// 0x10000, else "Invalid address value\r\n"; a value to write is hexadecimal digits only
// (at most 8), else "Invalid value\r\n", so that a typing slip never writes a register.
// Registers have 16-bit addresses: 0x10000 passes the address check but names no
// register, and its access fails ("Get fail\r\n"/"Set fail\r\n") without a request rather
// than reaching register 0x0000.
//
// The PHY read polls the port's done bit at most kPhyPollLimit times; when it never comes
// the read fails, and the port is put back to idle (command 0) so that the next read can
// start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "camera/camera.h"

namespace fw::app {

inline constexpr std::uint32_t kMaxRegisterAddress = 0x10000;
inline constexpr int kPhyPollLimit = 100;

// An address as typed; nullopt when it is no hexadecimal number of at most 8 digits or
// lies above kMaxRegisterAddress.
std::optional<std::uint32_t> ParseRegisterAddress(std::string_view text);
// A value as typed; nullopt when it is no hexadecimal number of at most 8 digits.
std::optional<std::uint32_t> ParseRegisterValue(std::string_view text);

// Reads a PHY register through the chip's indirect port (0x2542 command, 0x2543/0x2544
// address, 0x2545/0x2546 data); each step only after the previous one succeeded. HR_TIMEOUT
// when the port never reports a command done.
HRESULT ReadPhyRegister(camera& cam, std::uint16_t address, std::uint16_t* value);

enum class RegisterBus { kBackend, kSensor };

struct RegisterReply {
  std::string log;                   // the line for the window's log
  std::optional<std::string> value;  // after a read: the value edit's text
  HRESULT status = S_OK;             // of the access (E_POINTER without a camera, E_INVALIDARG for a text)
};

// A read ("Get 0x%04X = 0x%02X\r\n" or, on the sensor, "= 0x%04X"; "Get fail\r\n") of the
// register at the typed address; `phy` reads a backend address through the PHY port.
RegisterReply ReadRegister(camera* cam, RegisterBus bus, std::string_view address, bool phy);
// A write ("Set 0x%04X = 0x%02X\r\n" with the value written: the low byte on the backend,
// the low 16 bits on the sensor; "Set fail\r\n").
RegisterReply WriteRegister(camera* cam, RegisterBus bus, std::string_view address, std::string_view value);

}  // namespace fw::app
