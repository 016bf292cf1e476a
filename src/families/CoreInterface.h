// The device record's dispatcher: owns one object of every chip family and routes each
// operation, by the two-letter chip code, to exactly one of them.
//
// Routing order: RouteFamily (families/FamilyTraits.h).
#pragma once

#include <functional>
#include <memory>

#include "families/Core_032.h"
#include "families/Core_032F.h"
#include "families/Core_033.h"
#include "families/Core_039.h"
#include "families/Core_056.h"
#include "families/Core_057.h"
#include "families/Core_058.h"
#include "families/Core_061.h"
#include "families/Core_062.h"
#include "families/Core_062C.h"
#include "families/Core_063.h"
#include "families/Core_065.h"
#include "families/FamilyTraits.h"
#include "families/MyCoreExtBaseCustom.h"

namespace fw {

struct CustomSectorDevice;  // image/ImageLayout.h

class CoreInterface : public MyCoreExtBaseCustom {
 public:
  // Creates the record's own channel and the twelve family objects.
  CoreInterface();
  // Clears the families' borrowed pointers, then destroys them in the order 058, 056,
  // 057, 061, 033, 039, 032, 032F, 062, 062C, 065, 063; then the trace log is released
  // so that the next record reads its settings afresh.
  ~CoreInterface() override;

  // Copies the record's shared state into every family object (on acceptance).
  void ShareWithFamilies();

  // Calls fn with the family object that serves the chip code; E_POINTER when that
  // object is missing. fn receives the concrete family type.
  template <class Fn>
  HRESULT Dispatch(Fn&& fn);

  // The family object serving the chip code, as its common base.
  MyCoreExtBaseCustom* Route();

  // Reads the USB identity the camera presents on the bus (device descriptor, and the
  // manufacturer, product and serial-number strings), from which the custom sector of a
  // DFU-class chip whose own is empty is built. The facade installs it when it accepts a
  // camera (the USB topology lookup is its business); unset, no sector is built.
  std::function<HRESULT(CustomSectorDevice*)> read_usb_identity;

  std::unique_ptr<Core_058_Custom> core058;
  std::unique_ptr<Core_056_Custom> core056;
  std::unique_ptr<Core_057_Custom> core057;
  std::unique_ptr<Core_061_Custom> core061;
  std::unique_ptr<Core_033_Custom> core033;
  std::unique_ptr<Core_039_Custom> core039;
  std::unique_ptr<Core_032_Custom> core032;
  std::unique_ptr<Core_032F_Custom> core032F;
  std::unique_ptr<Core_062_Custom> core062;
  std::unique_ptr<Core_062C_Custom> core062C;
  std::unique_ptr<Core_063_Custom> core063;
  std::unique_ptr<Core_065_Custom> core065;

 private:
  template <class Fn>
  void ForEachFamily(Fn&& fn);
};

template <class Fn>
HRESULT CoreInterface::Dispatch(Fn&& fn) {
  auto call = [&](auto& family) -> HRESULT { return family ? fn(*family) : E_POINTER; };
  switch (RouteFamily(FirstLetter(), SecondLetter())) {
    case Family::k058: return call(core058);
    case Family::k056: return call(core056);
    case Family::k057: return call(core057);
    case Family::k061: return call(core061);
    case Family::k063: return call(core063);
    case Family::k062: return call(core062);
    case Family::k062C: return call(core062C);
    case Family::k032: return call(core032);
    case Family::k039: return call(core039);
    case Family::k032F: return call(core032F);
    case Family::k033: return call(core033);
    case Family::k065: return call(core065);
  }
  return E_POINTER;
}

template <class Fn>
void CoreInterface::ForEachFamily(Fn&& fn) {
  fn(core058);
  fn(core056);
  fn(core057);
  fn(core061);
  fn(core033);
  fn(core039);
  fn(core032);
  fn(core032F);
  fn(core062);
  fn(core062C);
  fn(core063);
  fn(core065);
}

}  // namespace fw
