// Small helpers shared by the simulator tests: extension-unit requests in the KsControl
// form, and a one-camera bench.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/KsControl.h"
#include "platform/sim/SimBackend.h"
#include "sim/Bench.h"
#include "sim/SpiNorFlash.h"

namespace fw::test {

// Requests to one extension unit, as the product's channel issues them.
struct XuClient {
  KsControl* control = nullptr;
  Guid set;
  std::uint32_t node = 3;

  KspNode Request(std::uint32_t selector, std::uint32_t kind) const {
    KspNode r;
    r.Set = set;
    r.Id = selector;
    r.Flags = kind | KSPROPERTY_TYPE_TOPOLOGY;
    r.NodeId = node;
    return r;
  }
  HRESULT Set(std::uint32_t selector, std::vector<std::uint8_t> bytes) const {
    std::uint32_t returned = 0;
    return control->KsProperty(Request(selector, KSPROPERTY_TYPE_SET), bytes.data(),
                               static_cast<std::uint32_t>(bytes.size()), &returned);
  }
  HRESULT Get(std::uint32_t selector, std::uint32_t length, std::vector<std::uint8_t>* out) const {
    out->assign(length, 0);
    std::uint32_t returned = 0;
    return control->KsProperty(Request(selector, KSPROPERTY_TYPE_GET), out->data(), length, &returned);
  }
  HRESULT Length(std::uint32_t selector, std::uint32_t* length) const {
    return control->KsProperty(Request(selector, KSPROPERTY_TYPE_GET), nullptr, 0, length);
  }
  // Chip register access through selectors 2 and 3 (address little-endian).
  HRESULT WriteRegister(std::uint16_t address, std::uint8_t value) const {
    const HRESULT hr = Set(2, {static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8)});
    return hr != S_OK ? hr : Set(3, {value});
  }
  HRESULT ReadRegister(std::uint16_t address, std::uint8_t* value) const {
    HRESULT hr = Set(2, {static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8)});
    std::vector<std::uint8_t> data;
    if (hr == S_OK) hr = Get(3, 1, &data);
    if (hr == S_OK) *value = data[0];
    return hr;
  }
};

// A bench with one host controller and one camera on port 4 of its root hub. The camera
// runs firmware (its flash starts with a code header) unless `blank` asks for an empty
// flash, with which it starts in its ROM.
inline std::unique_ptr<SimBackend> OneCameraBench(const sim::CameraConfig& config, bool blank = false) {
  auto bench = std::make_unique<sim::Bench>();
  sim::ControllerConfig controller;
  controller.ports = 4;
  if (bench->AddController(controller) != S_OK) return nullptr;
  auto camera = sim::VirtualCamera::Create("cam", config, bench->Clock());
  if (!camera) return nullptr;
  if (!blank) {
    camera->Flash().MutableContents()[0] = 0x89;
    camera->Flash().MutableContents()[1] = 0x10;
  }
  camera->PowerOn();
  if (bench->AddCamera(std::move(camera), {"HCD0", 4}) != S_OK) return nullptr;
  return std::make_unique<SimBackend>(std::move(bench));
}

inline sim::CameraConfig DefaultCameraConfig() {
  sim::CameraConfig config;
  config.chip_code = {'k', 'k'};
  config.identity.product_id = 0x0B05;
  config.identity.manufacturer = "Quorvan";
  config.identity.product = "HD Camera";
  config.identity.serial = "QV000001";
  config.flash_part = *sim::FindFlashPart("W25X40CLSNIG");
  return config;
}

}  // namespace fw::test
