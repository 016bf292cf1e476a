#include "devlink/core.h"

#include <cstring>

#include "devlink/CDebugMessage.h"
#include "platform/ErrorText.h"

namespace fw {

namespace {

constexpr std::uint32_t kMemoryWindowSize = 64;

void PutLe(std::uint8_t* out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

void TraceFailure(HRESULT hr, int line) {
  DebugTrace(LOG_ERR, LevelTag(LOG_ERR), line, "[0x%X] %s\r\n", static_cast<unsigned>(hr), SystemText(hr).c_str());
}

core::core() = default;

core::~core() {
  // The channel may hold a pointer to the control interface: drop it first.
  if (own_channel_) own_channel_->SetControl(nullptr);
}

void core::OwnChannel() {
  if (!own_channel_) own_channel_ = std::make_unique<ExtensionChannel>();
  pExt = own_channel_.get();
}

void core::AttachControl(std::unique_ptr<KsControl> control) {
  control_ = std::move(control);
  if (pExt != nullptr) pExt->SetControl(control_.get());
}

void core::ReleaseControl() {
  if (pExt != nullptr) pExt->SetControl(nullptr);
  control_.reset();
}

void core::ShareWith(core& family) const {
  family.pExt = pExt;
  family.vendor_id = vendor_id;
  family.product_id = product_id;
  family.revision = revision;
  family.device_path = device_path;
  family.friendly_name = friendly_name;
  family.has_camera_property = has_camera_property;
  family.flash_select = flash_select;
}

void core::ClearBorrowed() {
  pExt = nullptr;
  has_camera_property = false;
}

HRESULT core::AddressedGet(std::uint32_t address_selector, std::uint32_t address, std::uint32_t address_length,
                           std::uint32_t data_selector, std::uint8_t* data, std::uint32_t data_length) {
  std::uint8_t addr[4];
  PutLe(addr, address, static_cast<int>(address_length));
  HRESULT hr = pExt->SetProperty(address_selector, address_length, addr);
  if (hr == S_OK) hr = pExt->GetProperty(data_selector, data_length, data);
  if (hr != S_OK) FW_TRACE_FAILURE(hr);
  return hr;
}

HRESULT core::AddressedSet(std::uint32_t address_selector, std::uint32_t address, std::uint32_t address_length,
                           std::uint32_t data_selector, const std::uint8_t* data, std::uint32_t data_length) {
  std::uint8_t addr[4];
  PutLe(addr, address, static_cast<int>(address_length));
  HRESULT hr = pExt->SetProperty(address_selector, address_length, addr);
  if (hr == S_OK) hr = pExt->SetProperty(data_selector, data_length, data);
  if (hr != S_OK) FW_TRACE_FAILURE(hr);
  return hr;
}

HRESULT core::CheckInputs(std::initializer_list<const void*> parameters) const {
  if (pExt == nullptr) {
    FW_ERR("pExt is NULL\r\n");
    return E_POINTER;
  }
  for (const void* parameter : parameters) {
    if (parameter == nullptr) {
      FW_ERR("Parameter is NULL\r\n");
      return E_INVALIDARG;
    }
  }
  return S_OK;
}

HRESULT core::ReadASICRegister(std::uint16_t address, std::uint8_t* value) {
  if (pExt == nullptr) return E_POINTER;
  std::uint8_t data = 0;
  const HRESULT hr = AddressedGet(XU_ASIC_ADDR, address, 2, XU_ASIC_DATA, &data, 1);
  if (hr == S_OK) *value = data;
  return hr;
}

HRESULT core::WriteASICRegister(std::uint16_t address, std::uint8_t value) {
  if (pExt == nullptr) return E_POINTER;
  return AddressedSet(XU_ASIC_ADDR, address, 2, XU_ASIC_DATA, &value, 1);
}

HRESULT core::ReadSensorRegister(std::uint16_t address, std::uint16_t* value) {
  if (pExt == nullptr) return E_POINTER;
  std::uint8_t data[2] = {};
  const HRESULT hr = AddressedGet(XU_SENSOR_ADDR, address, 2, XU_SENSOR_DATA, data, 2);
  if (hr == S_OK) *value = static_cast<std::uint16_t>(data[0] | data[1] << 8);
  return hr;
}

HRESULT core::WriteSensorRegister(std::uint16_t address, std::uint16_t value) {
  if (pExt == nullptr) return E_POINTER;
  std::uint8_t data[2];
  PutLe(data, value, 2);
  return AddressedSet(XU_SENSOR_ADDR, address, 2, XU_SENSOR_DATA, data, 2);
}

HRESULT core::ReadASICRegister32(std::uint32_t address, std::uint32_t* value) {
  if (const HRESULT check = CheckInputs({value}); check != S_OK) return check;
  std::uint8_t data[4] = {};
  const HRESULT hr = AddressedGet(XU_REG32_ADDR, address, 4, XU_REG32_DATA, data, 4);
  if (hr == S_OK) {
    *value = static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
             static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
  }
  return hr;
}

HRESULT core::ReadMemoryWindow(std::uint32_t address, std::uint8_t* data, std::uint32_t n) {
  if (const HRESULT check = CheckInputs({data}); check != S_OK) return check;
  if (n > kMemoryWindowSize) {
    FW_ERR("Parameter is NULL\r\n");
    return E_INVALIDARG;
  }
  std::uint8_t window[kMemoryWindowSize] = {};
  const HRESULT hr = AddressedGet(XU_SF_ADDRESS, address, 4, XU_MEMORY_WINDOW, window, kMemoryWindowSize);
  if (hr != S_OK) return hr;
  std::memcpy(data, window, n);
  return S_OK;
}

}  // namespace fw
