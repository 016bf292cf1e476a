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

HRESULT core::ReadASICRegister(std::uint16_t address, std::uint8_t* value) {
  if (pExt == nullptr) return E_POINTER;
  std::uint8_t addr[2];
  PutLe(addr, address, 2);
  HRESULT hr = pExt->SetProperty(XU_ASIC_ADDR, 2, addr);
  if (hr != S_OK) {
    FW_TRACE_FAILURE(hr);
    return hr;
  }
  std::uint8_t data = 0;
  hr = pExt->GetProperty(XU_ASIC_DATA, 1, &data);
  if (hr != S_OK) {
    FW_TRACE_FAILURE(hr);
    return hr;
  }
  *value = data;
  return S_OK;
}

HRESULT core::WriteASICRegister(std::uint16_t address, std::uint8_t value) {
  if (pExt == nullptr) return E_POINTER;
  std::uint8_t addr[2];
  PutLe(addr, address, 2);
  HRESULT hr = pExt->SetProperty(XU_ASIC_ADDR, 2, addr);
  if (hr != S_OK) {
    FW_TRACE_FAILURE(hr);
    return hr;
  }
  hr = pExt->SetProperty(XU_ASIC_DATA, 1, &value);
  if (hr != S_OK) FW_TRACE_FAILURE(hr);
  return hr;
}

HRESULT core::ReadSensorRegister(std::uint16_t address, std::uint16_t* value) {
  if (pExt == nullptr) return E_POINTER;
  std::uint8_t addr[2];
  PutLe(addr, address, 2);
  HRESULT hr = pExt->SetProperty(XU_SENSOR_ADDR, 2, addr);
  if (hr != S_OK) {
    FW_TRACE_FAILURE(hr);
    return hr;
  }
  std::uint8_t data[2] = {};
  hr = pExt->GetProperty(XU_SENSOR_DATA, 2, data);
  if (hr != S_OK) {
    FW_TRACE_FAILURE(hr);
    return hr;
  }
  *value = static_cast<std::uint16_t>(data[0] | data[1] << 8);
  return S_OK;
}

HRESULT core::WriteSensorRegister(std::uint16_t address, std::uint16_t value) {
  if (pExt == nullptr) return E_POINTER;
  std::uint8_t addr[2];
  PutLe(addr, address, 2);
  HRESULT hr = pExt->SetProperty(XU_SENSOR_ADDR, 2, addr);
  if (hr != S_OK) {
    FW_TRACE_FAILURE(hr);
    return hr;
  }
  std::uint8_t data[2];
  PutLe(data, value, 2);
  hr = pExt->SetProperty(XU_SENSOR_DATA, 2, data);
  if (hr != S_OK) FW_TRACE_FAILURE(hr);
  return hr;
}

HRESULT core::ReadASICRegister32(std::uint32_t address, std::uint32_t* value) {
  if (pExt == nullptr) {
    FW_ERR("pExt is NULL\r\n");
    return E_POINTER;
  }
  std::uint8_t addr[4];
  PutLe(addr, address, 4);
  HRESULT hr = pExt->SetProperty(XU_REG32_ADDR, 4, addr);
  if (hr != S_OK) {
    FW_TRACE_FAILURE(hr);
    return hr;
  }
  std::uint8_t data[4] = {};
  hr = pExt->GetProperty(XU_REG32_DATA, 4, data);
  if (hr != S_OK) {
    FW_TRACE_FAILURE(hr);
    return hr;
  }
  *value = static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
           static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
  return S_OK;
}

HRESULT core::ReadMemoryWindow(std::uint32_t address, std::uint8_t* data, std::uint32_t n) {
  if (pExt == nullptr) {
    FW_ERR("pExt is NULL\r\n");
    return E_POINTER;
  }
  if (data == nullptr || n > kMemoryWindowSize) {
    FW_ERR("Parameter is NULL\r\n");
    return E_INVALIDARG;
  }
  std::uint8_t addr[4];
  PutLe(addr, address, 4);
  HRESULT hr = pExt->SetProperty(XU_SF_ADDRESS, 4, addr);
  if (hr != S_OK) {
    FW_TRACE_FAILURE(hr);
    return hr;
  }
  std::uint8_t window[kMemoryWindowSize] = {};
  hr = pExt->GetProperty(XU_MEMORY_WINDOW, kMemoryWindowSize, window);
  if (hr != S_OK) {
    FW_TRACE_FAILURE(hr);
    return hr;
  }
  std::memcpy(data, window, n);
  return S_OK;
}

}  // namespace fw
