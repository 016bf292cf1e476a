// The image and device string services of the camera facade: the strings of an image
// (plain or enciphered), the serial-number record of an image and of a device, the device's
// string descriptors, the strings the camera presents on the bus, the image summary and the
// shading table carried into an image.
//
// Choices made so that no failure is hidden and no data is lost:
//   - Image operations need no record and work on a copy: the caller's image is replaced
//     only when every step passed. A replaced image is a vector whose size is its length.
//   - The serial-number record (offset 768 of the custom data) keeps its length in one
//     byte: 2 + 2 x characters. The text is cut to the maximum count and to 128 characters;
//     a text that is still longer than 126 characters would wrap that byte (258 reads as
//     2, an empty serial number) and is refused with 9 ("Invalid buffer size.") before
//     anything is written. The record lives in the custom sector: an image without one
//     answers the sector lookup's failure, and a device whose family keeps no custom sector
//     (the header-layout families) answers E_NOTIMPL, its families' answer for custom
//     data. SetSNString does nothing for a count of 0 or fewer than 2 characters, as
//     SetFWSNString does, so that no call empties a camera's serial number by accident.
//   - SetManufacturerString and SetSerialNumberString read the flash type before the
//     string index, so that the index reader of the chips that need it (h) gets the type.
//   - GetDescriptorString answers 0 when the hub walk found the camera and 1 (not found)
//     when it did not; the walk's own answer (1 found, 0 not) handed through would read as
//     the opposite. It uses the walk Get_information_OS runs at the camera's real port and
//     keeps in the record.
//   - KeepDeviceShadingTable deciphers an enciphered image before the V565's form check,
//     which a container could never pass.
#include <algorithm>
#include <vector>

#include "camera/FacadeSupport.h"
#include "image/ImageLayout.h"
#include "image/ImageStrings.h"
#include "platform/Clock.h"
#include "platform/UsbStrings.h"

namespace fw {

namespace {

constexpr std::uint32_t kRecordOffset = 768;      // the serial-number record in the custom data
constexpr std::uint32_t kRecordLength = 770;      // its descriptor length (bLength)
constexpr std::uint32_t kRecordCharacters = 772;  // its characters
constexpr std::size_t kRecordMaxCharacters = 128;
constexpr std::size_t kRecordFitCharacters = 126;  // 2 + 2 x 126 = 254 still fits the length byte
constexpr std::uint8_t kRecordMaxLength = 128;
constexpr HRESULT kInvalidBufferSize = 9;
constexpr std::size_t kSummaryText = 32;
constexpr std::uint8_t kMaxDeviceString = 32;
constexpr std::uint32_t kRomReopenSettleMs = 100;
constexpr int kRomReopenTries = 10;
constexpr std::uint32_t kRomReopenIntervalMs = 300;
constexpr std::uint32_t kRomReopenPauseMs = 200;

// The serial-number record of a text: 0, 2 + 2n twice, 3, the n UTF-16LE characters. Empty
// when the text has fewer than 2 characters (nothing to write); nullopt when it has more
// than the length byte can hold.
std::optional<std::vector<std::uint8_t>> SerialRecord(const std::string& text, std::uint8_t max_count) {
  // Characters of the text (each one UTF-16 unit in a descriptor): the bytes that start one.
  const auto characters = static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  const std::size_t wanted = std::min({std::size_t{max_count}, kRecordMaxCharacters, characters});
  if (wanted > kRecordFitCharacters) {
    FW_ERR("Invalid buffer size.\r\n");
    return std::nullopt;
  }
  const std::vector<std::uint16_t> units = StringUnits(text, wanted);
  if (units.size() < 2) return std::vector<std::uint8_t>{};
  const auto length = static_cast<std::uint8_t>(2 + 2 * units.size());
  std::vector<std::uint8_t> record = {static_cast<std::uint8_t>(units.size() >> 8), length, length, 3};
  for (const std::uint16_t u : units) {
    record.push_back(static_cast<std::uint8_t>(u & 0xFF));
    record.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return record;
}

}  // namespace

// ---- strings of an image ----------------------------------------------------------------

HRESULT camera::GetFWStringOf(const char* name, std::uint32_t type, std::span<const std::uint8_t> image,
                              std::string* text) {
  const OverrideArg args[] = {static_cast<const void*>(image.data()), std::int64_t{static_cast<std::int64_t>(image.size())},
                              static_cast<void*>(text)};
  return facade::RunImage(name, args, [&]() -> HRESULT {
    if (image.empty() || text == nullptr) return facade::MissingParameter();
    facade::WorkImage work;
    if (const HRESULT hr = facade::OpenImage(image, &work); hr != S_OK) return hr;
    return GetFWString(work.data.data(), work.data.size(), type, text);
  });
}

HRESULT camera::GetFWManufacturerString(std::span<const std::uint8_t> image, std::string* text) {
  return GetFWStringOf("camera::GetFWManufacturerString", kStringManufacturer, image, text);
}

HRESULT camera::GetFWProductString(std::span<const std::uint8_t> image, std::string* text) {
  return GetFWStringOf("camera::GetFWProductString", kStringProduct, image, text);
}

HRESULT camera::GetFWSerialNumberString(std::span<const std::uint8_t> image, std::string* text) {
  return GetFWStringOf("camera::GetFWSerialNumberString", kStringSerialNumber, image, text);
}

HRESULT camera::SetFWStringOf(const char* name, std::uint32_t type, std::vector<std::uint8_t>* image,
                              const std::string& text, std::uint8_t text_length, bool tag) {
  const OverrideArg args[] = {static_cast<void*>(image),
                              std::int64_t{image != nullptr ? static_cast<std::int64_t>(image->size()) : 0},
                              std::string_view(text), std::int64_t{text_length}, std::int64_t{tag ? 1 : 0}};
  return facade::RunImage(name, args, [&]() -> HRESULT {
    if (image == nullptr || image->empty()) return facade::MissingParameter();
    facade::WorkImage work;
    if (const HRESULT hr = facade::OpenImage(*image, &work); hr != S_OK) return hr;
    if (const HRESULT hr = SetFWString(&work.data, type, text, text_length, tag); hr != S_OK) {
      FW_TRACE_FAILURE(hr);
      return hr;
    }
    return facade::CloseImage(work, image);
  });
}

HRESULT camera::SetFWManufacturerString(std::vector<std::uint8_t>* image, const std::string& text,
                                        std::uint8_t text_length, bool tag) {
  return SetFWStringOf("camera::SetFWManufacturerString", kStringManufacturer, image, text, text_length, tag);
}

HRESULT camera::SetFWProductString(std::vector<std::uint8_t>* image, const std::string& text,
                                   std::uint8_t text_length, bool tag) {
  return SetFWStringOf("camera::SetFWProductString", kStringProduct, image, text, text_length, tag);
}

HRESULT camera::SetFWSerialNumberString(std::vector<std::uint8_t>* image, const std::string& text,
                                        std::uint8_t text_length, bool tag) {
  return SetFWStringOf("camera::SetFWSerialNumberString", kStringSerialNumber, image, text, text_length, tag);
}

HRESULT camera::SetFWSNString(std::vector<std::uint8_t>* image, const std::string& text, std::uint8_t max_count) {
  const OverrideArg args[] = {static_cast<void*>(image),
                              std::int64_t{image != nullptr ? static_cast<std::int64_t>(image->size()) : 0},
                              std::string_view(text), std::int64_t{max_count}};
  return facade::RunImage("camera::SetFWSNString", args, [&]() -> HRESULT {
    if (image == nullptr || image->empty()) return facade::MissingParameter();
    if (max_count == 0) return S_OK;
    facade::WorkImage work;
    if (const HRESULT hr = facade::OpenImage(*image, &work); hr != S_OK) return hr;
    std::uint32_t sector = 0;
    if (const HRESULT hr = GetFWCustomSector(work.data.data(), work.data.size(), &sector); hr != S_OK) return hr;
    const auto record = SerialRecord(text, max_count);
    if (!record) return kInvalidBufferSize;
    if (record->empty()) return S_OK;
    // An image that ends before the record grows to hold it (zero-filled).
    const std::size_t at = std::size_t{sector} + kRecordOffset;
    if (work.data.size() < at + record->size()) work.data.resize(at + record->size(), 0x00);
    std::copy(record->begin(), record->end(), work.data.begin() + static_cast<std::ptrdiff_t>(at));
    return facade::CloseImage(work, image);
  });
}

// ---- serial-number record of the device ---------------------------------------------------

HRESULT camera::ReadCustomData(std::uint8_t* flash_type, std::vector<std::uint8_t>* data) {
  if (const HRESULT hr = Get_FlashType(flash_type); hr != S_OK) return hr;
  if (hand_ == nullptr) return E_POINTER;
  data->assign(facade::kSectorSize, 0xFF);
  std::uint32_t address = 0;
  return hand_->Dispatch([&](auto& family) {
    return family.GetDeviceCustomData(*flash_type, data->data(), data->size(), &address, false);
  });
}

HRESULT camera::GetSNString(std::string* text) {
  const OverrideArg args[] = {static_cast<void*>(text)};
  return facade::Run(*this, "camera::GetSNString", args, [&]() -> HRESULT {
    if (text == nullptr) return facade::MissingParameter();
    std::uint8_t flash_type = 0;
    std::vector<std::uint8_t> data;
    if (const HRESULT hr = ReadCustomData(&flash_type, &data); hr != S_OK) return hr;
    const std::uint8_t length = data[kRecordLength];
    if (length == 0) return S_OK;
    if (length < 2 || length > kRecordMaxLength) {
      FW_DBG("No serial number record (length %u)\r\n", length);
      return 1;
    }
    std::vector<std::uint8_t> descriptor = {length, 3};
    descriptor.insert(descriptor.end(), data.begin() + kRecordCharacters,
                      data.begin() + kRecordCharacters + (length - 2));
    *text = StringDescriptorText(descriptor);
    return S_OK;
  });
}

HRESULT camera::SetSNString(const std::string& text, std::uint8_t max_count) {
  const OverrideArg args[] = {std::string_view(text), std::int64_t{max_count}};
  return facade::Run(*this, "camera::SetSNString", args, [&]() -> HRESULT {
    const auto record = SerialRecord(text, max_count);
    if (!record) return kInvalidBufferSize;
    if (max_count == 0 || record->empty()) return S_OK;
    std::uint8_t flash_type = 0;
    std::vector<std::uint8_t> data;
    if (const HRESULT hr = ReadCustomData(&flash_type, &data); hr != S_OK) return hr;
    OSDeviceInfo info;
    if (const HRESULT hr = Get_information_OS(&info); hr != S_OK) return hr;
    std::copy(record->begin(), record->end(), data.begin() + kRecordOffset);

    const bool v565 = hand_->FirstLetter() == 'n';
    if (v565) {
      if (const HRESULT hr = ResetToROMBeforeDL(); hr != S_OK) return hr;
      if (hand_ == nullptr) return E_POINTER;
    }
    const HRESULT written =
        hand_->Dispatch([&](auto& family) { return family.SetDeviceCustomData(flash_type, data.data(), false); });
    if (written != S_OK) FW_TRACE_FAILURE(written);
    if (!v565) return written;
    const HRESULT reopened = ReopenByHubPort(info, kRomReopenSettleMs, kRomReopenTries, kRomReopenIntervalMs);
    if (reopened == S_OK) CurrentClock().Sleep(kRomReopenPauseMs);
    return written != S_OK ? written : reopened;
  });
}

// ---- device strings -------------------------------------------------------------------------

HRESULT camera::SetDeviceStringOf(const char* name, std::uint32_t type, const std::string& text,
                                  std::uint8_t length, bool extra) {
  const OverrideArg args[] = {std::string_view(text), std::int64_t{length}, std::int64_t{extra ? 1 : 0}};
  return facade::Run(*this, name, args, [&]() -> HRESULT {
    if (length == 0 || length > kMaxDeviceString) return facade::MissingParameter();
    const bool manufacturer = type == kStringManufacturer;
    if (hand_->FirstLetter() == 'r') {
      if (!hand_->core063) return E_POINTER;
      return manufacturer ? hand_->core063->SetDeviceManufacturerString(text, length, extra)
                          : hand_->core063->SetDeviceSerialNumberString(text, length, extra);
    }
    std::uint8_t flash_type = 0;
    if (const HRESULT hr = Get_FlashType(&flash_type); hr != S_OK) return hr;
    std::uint8_t index = 0;
    HRESULT hr = hand_->Dispatch([&](auto& family) {
      return manufacturer ? family.GetiManufacturerIndex(&index, flash_type)
                          : family.GetiSerialNumberIndex(&index, flash_type);
    });
    if (hr != S_OK) return hr;
    hr = SetSF_WProtect_OFF(flash_type);
    if (hr != S_OK) return hr;
    return hand_->Dispatch([&](auto& family) {
      return manufacturer ? family.SetDeviceManufacturerString(text, length, extra)
                          : family.SetDeviceSerialNumberString(text, length, extra);
    });
  });
}

HRESULT camera::SetManufacturerString(const std::string& text, std::uint8_t length, bool extra) {
  return SetDeviceStringOf("camera::SetManufacturerString", kStringManufacturer, text, length, extra);
}

HRESULT camera::SetSerialNumberString(const std::string& text, std::uint8_t length, bool extra) {
  return SetDeviceStringOf("camera::SetSerialNumberString", kStringSerialNumber, text, length, extra);
}

HRESULT camera::GetDescriptorString(std::string* manufacturer, std::string* product, std::string* serial_number) {
  const OverrideArg args[] = {static_cast<void*>(manufacturer), static_cast<void*>(product),
                              static_cast<void*>(serial_number)};
  return facade::Run(*this, "camera::GetDescriptorString", args, [&]() -> HRESULT {
    OSDeviceInfo info;
    if (const HRESULT hr = Get_information_OS(&info); hr != S_OK) return hr;
    const HubPortAnswer& answer = hand_->hub_port_answer;
    if (!answer.found) {
      FW_ERR("The camera is not on its hub port\r\n");
      return 1;
    }
    if (manufacturer != nullptr) *manufacturer = facade::CutText(answer.manufacturer, kSummaryText);
    if (product != nullptr) *product = facade::CutText(answer.product, kSummaryText);
    if (serial_number != nullptr) *serial_number = facade::CutText(answer.serial_number, kSummaryText);
    return S_OK;
  });
}

// ---- image summary and shading table ------------------------------------------------------

HRESULT camera::Get_information_BIN(ImageSummary* summary, std::span<const std::uint8_t> image) {
  const OverrideArg args[] = {static_cast<void*>(summary), static_cast<const void*>(image.data()),
                              std::int64_t{static_cast<std::int64_t>(image.size())}};
  return facade::RunImage("camera::Get_information_BIN", args, [&]() -> HRESULT {
    if (summary == nullptr || image.empty()) return facade::MissingParameter();
    facade::WorkImage work;
    if (const HRESULT hr = facade::OpenImage(image, &work); hr != S_OK) return hr;
    ImageIdentity identity;
    if (const HRESULT hr = ReadImageIdentity(work.data.data(), work.data.size(), &identity); hr != S_OK) {
      FW_TRACE_FAILURE(hr);
      return hr;
    }
    ImageSummary result;
    result.vendor_id = identity.vendor_id;
    result.product_id = identity.product_id;
    result.revision = identity.release;
    result.version = identity.version;
    std::string* const texts[] = {&result.manufacturer, &result.product, &result.serial_number};
    for (std::uint32_t type = kStringManufacturer; type <= kStringSerialNumber; ++type) {
      std::string text;
      const HRESULT hr = GetFWString(work.data.data(), work.data.size(), type, &text);
      if (hr == S_OK) {
        *texts[type - 1] = facade::CutText(text, kSummaryText);
        continue;
      }
      FW_TRACE_FAILURE(hr);
      if (hr != E_NOTIMPL) break;
    }
    *summary = std::move(result);
    return S_OK;
  });
}

HRESULT camera::KeepDeviceShadingTable(std::vector<std::uint8_t>* image, std::uint8_t flash_type) {
  const OverrideArg args[] = {static_cast<void*>(image),
                              std::int64_t{image != nullptr ? static_cast<std::int64_t>(image->size()) : 0},
                              std::int64_t{flash_type}};
  return facade::Run(*this, "camera::KeepDeviceShadingTable", args, [&]() -> HRESULT {
    if (image == nullptr || image->empty()) return facade::MissingParameter();
    facade::WorkImage work;
    if (const HRESULT hr = facade::OpenImage(*image, &work); hr != S_OK) return hr;
    if (hand_->FirstLetter() == 'n') {
      std::uint8_t form = 0;
      if (const HRESULT hr = GetFWType(work.data.data(), &form, work.data.size(), 'k'); hr != S_OK) return hr;
      if (form != 'S') {
        FW_ERR("Unexpected FW type %c\r\n", form);
        return E_UNEXPECTED;
      }
    }
    std::vector<std::uint8_t> kept = work.data;
    const HRESULT hr = hand_->Dispatch([&](auto& family) { return family.KeepDeviceShadingTable(&kept, flash_type); });
    if (hr != S_OK) return hr;
    work.data = std::move(kept);
    return facade::CloseImage(work, image);
  });
}

}  // namespace fw
