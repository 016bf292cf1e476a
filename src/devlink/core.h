// The device state shared by every chip family, and the chip register access that every
// layer above uses.
//
// Layering: core (this) <- MyCoreExtBase (flash catalogue, image model, sector services)
// <- MyCoreExtBaseCustom <- the twelve family classes and CoreInterface <- camera::kData.
// The record's own core owns the channel and the camera's opened interfaces; the family
// objects get copies of the pointers and identity when a camera is accepted and only
// borrow them (see ShareWith / ClearBorrowed).
//
// The only virtual operation of the hierarchy is the destructor: behaviour is chosen by
// the chip code, never by virtual calls.
#pragma once

#include <array>
#include <initializer_list>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devlink/ExtensionChannel.h"
#include "platform/KsControl.h"
#include "platform/Result.h"

namespace fw {

inline constexpr std::uint16_t kUnknownId = 0xFEFE;

class core {
 public:
  core();
  virtual ~core();
  core(const core&) = delete;
  core& operator=(const core&) = delete;

  // The extension-unit channel; the chip code lives in it. Owned by the record's own
  // core (OwnChannel), borrowed by the family objects.
  ExtensionChannel* pExt = nullptr;
  std::uint16_t vendor_id = kUnknownId;
  std::uint16_t product_id = kUnknownId;
  std::uint16_t revision = kUnknownId;
  std::uint8_t status = 1;
  std::string device_path;
  std::string friendly_name;
  // Whether the driver offers the vendor camera-property interface ("pAmp").
  bool has_camera_property = false;
  // The value written to register 0x2025 to select the flash on the legacy SPI port
  // (2 for chip codes f and g, 0 otherwise); set by chip identification.
  std::uint8_t flash_select = 0;

  // Creates the record's own channel (the record then owns it).
  void OwnChannel();
  // Hands the opened control interface to the record (owned) and to its channel.
  void AttachControl(std::unique_ptr<KsControl> control);
  // Releases the control interface (the channel keeps no dangling pointer).
  void ReleaseControl();

  // Copies the borrowed state (channel, identity, paths, flags) into a family object, and
  // clears such copies before the family object goes.
  void ShareWith(core& family) const;
  void ClearBorrowed();

  // The input check that chip operations start with: E_POINTER after "pExt is NULL\r\n"
  // without a channel, then E_INVALIDARG after "Parameter is NULL\r\n" when one of the
  // given pointers is null; else S_OK.
  HRESULT CheckInputs(std::initializer_list<const void*> parameters = {}) const;

  char FirstLetter() const { return pExt != nullptr ? pExt->chip[0] : 'd'; }
  char SecondLetter() const { return pExt != nullptr ? pExt->chip[1] : 'd'; }

  // Chip register access through the extension unit: an address request, then a data
  // request (each with the channel's one retry). A failure of either is traced as
  // "[0x%X] %s\r\n" and returned; the out value is left unchanged.
  HRESULT ReadASICRegister(std::uint16_t address, std::uint8_t* value);
  HRESULT WriteASICRegister(std::uint16_t address, std::uint8_t value);
  HRESULT ReadSensorRegister(std::uint16_t address, std::uint16_t* value);
  HRESULT WriteSensorRegister(std::uint16_t address, std::uint16_t value);
  // 32-bit word of the chip's address space (selectors 26/27). In the flash window
  // (0x800000 + offset) the byte at the address arrives as the most significant byte.
  HRESULT ReadASICRegister32(std::uint32_t address, std::uint32_t* value);
  // The first n (at most 64) bytes of the 64-byte memory window at an address
  // (selectors 14/22).
  HRESULT ReadMemoryWindow(std::uint32_t address, std::uint8_t* data, std::uint32_t n);

  // One addressed access: the address (little-endian, address_length bytes) to one
  // selector, then the data from or to another. The first failure is traced and returned.
  HRESULT AddressedGet(std::uint32_t address_selector, std::uint32_t address, std::uint32_t address_length,
                       std::uint32_t data_selector, std::uint8_t* data, std::uint32_t data_length);
  HRESULT AddressedSet(std::uint32_t address_selector, std::uint32_t address, std::uint32_t address_length,
                       std::uint32_t data_selector, const std::uint8_t* data, std::uint32_t data_length);

  // --- Serial flash engine (defined in src/flash) ---
  // Loads the built-in command set of a flash type (slots 1-12, mode byte, then asks the
  // block length of selector 15).
  HRESULT SetFlashInstruction(std::uint32_t flash_type);
  // Single requests through the flash selectors.
  HRESULT EraseSector(std::uint32_t sector);
  HRESULT WriteFlashBlock(std::uint32_t address, std::uint32_t n, const std::uint8_t* data);
  HRESULT ReadFlashBlock(std::uint32_t address, std::uint32_t n, std::uint8_t* out);
  HRESULT ReadFlashWindow(std::uint32_t address, std::uint32_t n, std::uint8_t* out);
  HRESULT WriteFlashBytes(std::uint32_t address, std::uint32_t n, const std::uint8_t* data);
  // The legacy SPI registers 0x2020-0x2025.
  HRESULT sfPortWait();
  HRESULT sfWriteEnable();
  HRESULT sfWriteDisable();
  HRESULT sfEnableWriteStatus();
  HRESULT sfReadStatus(std::uint8_t* status);
  HRESULT sfWriteStatus(std::uint8_t value, int mode);
  HRESULT sfPageProgram(std::uint32_t address, const std::uint8_t* data, std::uint16_t count);
  // The split-sector write path of the class-6 parts.
  HRESULT WriteMX32Sector(const std::uint8_t* sector, std::uint32_t address);
  HRESULT BasicDownloadMX32(const std::uint8_t* data, std::uint32_t start, std::uint32_t end, std::uint8_t* state,
                            std::uint8_t* percent);
  // Range transfers (data indexed by flash address).
  HRESULT WriteRange(const std::uint8_t* data, std::uint32_t flash_type, std::uint32_t start, std::uint32_t end,
                     std::uint8_t* state, std::uint8_t* percent, void (*callback)(int));
  HRESULT ReadRange(std::uint8_t* data, std::uint32_t flash_type, std::uint32_t start, std::uint32_t end,
                    void (*callback)(int));

 private:

  std::unique_ptr<ExtensionChannel> own_channel_;
  std::unique_ptr<KsControl> control_;
};

// Traces a failed chip access as "[0x%X] %s\r\n" with the system's text for the code.
void TraceFailure(HRESULT hr, int line);
#define FW_TRACE_FAILURE(hr) ::fw::TraceFailure((hr), __LINE__)

}  // namespace fw
