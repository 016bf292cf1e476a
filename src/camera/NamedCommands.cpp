// The named command entry of the camera facade, camera::O__O.
//
// The entry is known by a variable argument list read by position, each argument from one
// 32-bit slot. Here the list is a span of typed slots (camera::CommandArg): a value, or the
// place an answer goes (a 16-bit or 32-bit variable, or a byte buffer). The command texts,
// the order of the arguments and the results stay as they are. A command that finds a
// slot missing, of another kind, or a null place answers E_INVALIDARG (traced as its
// failing step) before it touches the device: a variable list cannot tell the callee what
// it was given, a span can.
//
// The sectors "ClearCustomSector" erases are read back and must be blank (E_UNEXPECTED
// after "Erase check fail" otherwise), as camera::Erase_Sector does. The reads of
// "ReadRealShadingTableCount" before the last fill one buffer and are not checked; the
// count is stored whatever the last read answered, with that read's result.
#include <array>
#include <string>

#include "camera/FacadeSupport.h"
#include "platform/ByteOrder.h"
#include "platform/ErrorText.h"

namespace fw {

namespace {

constexpr std::size_t kCommandTextMax = 259;
constexpr HRESULT kNoMarker = 30069;  // 0x7575: the custom area lacks its marker
constexpr std::uint16_t kRegSecureWrite = 0x6001;
constexpr std::uint32_t kCodeVersionOffset = 0x94;
constexpr std::size_t kWindowBytes = 64;

// A failing step: "[0x%X] %s\r\n" at level 8, then at level 64.
HRESULT StepFailed(HRESULT hr) {
  const std::string text = SystemText(hr);
  DebugTrace(LOG_ERR, LevelTag(LOG_ERR), __LINE__, "[0x%X] %s\r\n", static_cast<unsigned>(hr), text.c_str());
  DebugTrace(LOG_TRACE, LevelTag(LOG_TRACE), __LINE__, "[0x%X] %s\r\n", static_cast<unsigned>(hr), text.c_str());
  return hr;
}

// The command's name: the first non-empty ':'-separated piece of its text.
std::string_view CommandName(std::string_view text) {
  text = text.substr(0, std::min(text.size(), kCommandTextMax));
  const std::size_t start = text.find_first_not_of(':');
  if (start == std::string_view::npos) return {};
  const std::size_t end = text.find(':', start);
  return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// The slots of the argument list, by position.
class Slots {
 public:
  explicit Slots(std::span<const camera::CommandArg> args) : args_(args) {}

  bool Value(std::size_t i, std::uint32_t* value) const {
    const auto* v = i < args_.size() ? std::get_if<std::uint32_t>(&args_[i].slot()) : nullptr;
    if (v != nullptr) *value = *v;
    return v != nullptr;
  }
  template <class T>
  T* Out(std::size_t i) const {
    const auto* p = i < args_.size() ? std::get_if<T*>(&args_[i].slot()) : nullptr;
    return p != nullptr ? *p : nullptr;
  }
  std::span<std::uint8_t> Buffer(std::size_t i) const {
    const auto* b = i < args_.size() ? std::get_if<std::span<std::uint8_t>>(&args_[i].slot()) : nullptr;
    return b != nullptr ? *b : std::span<std::uint8_t>{};
  }

 private:
  std::span<const camera::CommandArg> args_;
};

HRESULT BadArgument() {
  FW_ERR("Parameter is NULL\r\n");
  return StepFailed(E_INVALIDARG);
}

bool DfuChip(const camera::kData& hand) {
  const char second = hand.SecondLetter();
  return second == 'v' || second == 'z' || second == '{';
}

bool Marked(const std::uint8_t* bytes, std::string_view marker) {
  return std::equal(marker.begin(), marker.end(), bytes);
}

}  // namespace

HRESULT camera::O__O(std::string_view command, std::span<const CommandArg> args) {
  enum class Command {
    kRegisterIncrement, kCodeOffset, kCodeVersion, kExample, kShadingCount, kClearCustom, kRead64, kGetCustom
  };
  static constexpr std::pair<std::string_view, Command> kCommands[] = {
      {"register++", Command::kRegisterIncrement},
      {"GetDeviceCodeOffset", Command::kCodeOffset},
      {"dfu_get_code_version_for_zentu", Command::kCodeVersion},
      {"you_can_define_a_string_as_your_function_name", Command::kExample},
      {"ReadRealShadingTableCount", Command::kShadingCount},
      {"ClearCustomSector", Command::kClearCustom},
      {"read_64_bytes", Command::kRead64},
      {"GetCustomSector", Command::kGetCustom},
  };
  const std::string_view name = CommandName(command);
  const auto* found = std::find_if(std::begin(kCommands), std::end(kCommands),
                                   [&](const auto& entry) { return entry.first == name; });
  if (name.empty() || found == std::end(kCommands) || found->second == Command::kExample) return E_NOINTERFACE;
  const Command which = found->second;

  if (hand_ == nullptr || hand_->pExt == nullptr) {
    FW_ERR("hand is NULL\r\n");
    return E_POINTER;
  }
  const bool dfu_only = which == Command::kCodeVersion || which == Command::kClearCustom || which == Command::kGetCustom;
  if (dfu_only && !DfuChip(*hand_)) return E_NOINTERFACE;
  const Slots slots(args);

  // Steps 1 to 4 of "GetCustomSector": the flash type, the custom sector's address, the
  // secure-write register, the unlock.
  const auto locate_custom = [&](std::uint32_t* address, std::uint8_t* flash_type, bool* unlocked) -> HRESULT {
    HRESULT hr = Get_FlashType(flash_type);
    if (hr != S_OK) return StepFailed(hr);
    if (hand_ == nullptr) return StepFailed(E_POINTER);
    hr = hand_->Dispatch([&](auto& family) { return family.GetDeviceCustomSector(address); });
    if (hr != S_OK) return StepFailed(hr);
    hr = SetASICRegister(kRegSecureWrite, 1);
    if (hr != S_OK) return StepFailed(hr);
    hr = hand_->Dispatch([&](auto& family) { return family.Flash_Unlock(*flash_type); });
    *unlocked = hr == S_OK;
    return hr == S_OK ? S_OK : StepFailed(hr);
  };

  switch (which) {
    case Command::kRegisterIncrement: {
      std::uint32_t slot = 0;
      if (!slots.Value(0, &slot)) return BadArgument();
      const auto address = static_cast<std::uint16_t>(slot & 0xFFFF);
      std::uint8_t value = 0;
      HRESULT hr = GetASICRegister(address, &value);
      if (hr != S_OK) return StepFailed(hr);
      hr = SetASICRegister(address, static_cast<std::uint8_t>(value + 1));
      return hr == S_OK ? S_OK : StepFailed(hr);
    }

    case Command::kCodeOffset: {
      auto* offset = slots.Out<std::uint32_t>(0);
      if (offset == nullptr) return BadArgument();
      const HRESULT hr = hand_->Dispatch([&](auto& family) { return family.GetDeviceCodeOffset(offset); });
      return hr == S_OK ? S_OK : StepFailed(hr);
    }

    case Command::kCodeVersion: {
      auto* version = slots.Out<std::uint16_t>(0);
      if (version == nullptr) return BadArgument();
      return hand_->Dispatch([&](auto& family) -> HRESULT {
        std::uint32_t offset = 0;
        HRESULT hr = family.GetDeviceCodeOffset(&offset);
        if (hr != S_OK) return StepFailed(hr);
        std::uint8_t bytes[4] = {};
        hr = family.ReadMemoryWindow(offset | kCodeVersionOffset, bytes, 4);
        if (hr != S_OK) return StepFailed(hr);
        *version = static_cast<std::uint16_t>(bytes[0] * 256 + bytes[1]);
        return S_OK;
      });
    }

    case Command::kShadingCount: {
      auto* count = slots.Out<std::uint32_t>(0);
      if (count == nullptr) return BadArgument();
      return hand_->Dispatch([&](auto& family) -> HRESULT {
        // One buffer for every read; only the last read's result counts.
        std::uint8_t buffer[2] = {0, 0};
        const auto be16 = [&] { return std::uint32_t{Be16(buffer)}; };
        family.ReadMemoryWindow(0, buffer, 2);
        family.ReadMemoryWindow(4, buffer, 2);
        family.ReadMemoryWindow(be16(), buffer, 2);
        const HRESULT hr = family.ReadMemoryWindow(be16(), buffer, 2);
        *count = (buffer[1] & 0x04) != 0 ? 4 : 3;
        return hr == S_OK ? S_OK : StepFailed(hr);
      });
    }

    case Command::kRead64: {
      std::uint32_t slot = 0;
      const std::span<std::uint8_t> out = slots.Buffer(1);
      if (!slots.Value(0, &slot) || out.data() == nullptr || out.size() < kWindowBytes) return BadArgument();
      const HRESULT hr = hand_->Dispatch([&](auto& family) {
        return family.ReadMemoryWindow(slot & 0xFFFF, out.data(), static_cast<std::uint32_t>(kWindowBytes));
      });
      return hr == S_OK ? S_OK : StepFailed(hr);
    }

    case Command::kGetCustom: {
      auto* address = slots.Out<std::uint32_t>(0);
      if (address == nullptr) return BadArgument();
      std::uint8_t flash_type = 0;
      bool unlocked = false;
      const HRESULT hr = locate_custom(address, &flash_type, &unlocked);
      return hr;
    }

    case Command::kClearCustom: {
      std::uint32_t area = 0;
      if (!slots.Value(0, &area)) return BadArgument();
      std::uint32_t custom = 0;
      std::uint8_t flash_type = 0;
      bool unlocked = false;
      if (const HRESULT hr = locate_custom(&custom, &flash_type, &unlocked); hr != S_OK) return hr;
      FW_DBG("start sector erase");
      return hand_->Dispatch([&](auto& family) -> HRESULT {
        const auto erase = [&](std::uint32_t address) {
          const HRESULT hr = facade::EraseSectorChecked(family, address / facade::kSectorSize, flash_type);
          return hr == S_OK ? S_OK : StepFailed(hr);
        };
        const auto marker_at = [&](std::uint32_t address, std::string_view marker, bool* marked) {
          std::uint8_t bytes[4] = {};
          const HRESULT hr = family.ReadMemoryWindow(address, bytes, 4);
          if (hr != S_OK) return StepFailed(hr);
          *marked = Marked(bytes, marker);
          return S_OK;
        };
        bool marked = false;
        switch (area) {
          case 0:
            return erase(custom);
          case 1: {
            const std::uint32_t shading = custom + facade::kSectorSize;
            if (const HRESULT hr = marker_at(shading, "GLEV", &marked); hr != S_OK) return hr;
            if (!marked) return kNoMarker;
            return erase(shading);
          }
          case 2: {
            const std::uint32_t first = custom + 2 * facade::kSectorSize;
            if (const HRESULT hr = marker_at(first, "FPN", &marked); hr != S_OK) return hr;
            if (!marked) return kNoMarker;
            for (std::uint32_t i = 0; i < 3; ++i) {
              if (const HRESULT hr = erase(first + i * facade::kSectorSize); hr != S_OK) return hr;
            }
            return S_OK;
          }
          default:
            return S_OK;
        }
      });
    }

    case Command::kExample:
      break;
  }
  return E_NOINTERFACE;
}

}  // namespace fw
