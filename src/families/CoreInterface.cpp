#include "families/CoreInterface.h"

#include "devlink/CDebugMessage.h"

namespace fw {

CoreInterface::CoreInterface() {
  OwnChannel();
  ForEachFamily([this](auto& family) {
    using Type = typename std::remove_reference_t<decltype(family)>::element_type;
    family = std::make_unique<Type>();
    family->shared = this;
    family->owner = this;
  });
}

CoreInterface::~CoreInterface() {
  auto release = [](auto& family) {
    if (!family) return;
    family->ClearBorrowed();
    family->shared = nullptr;
    family->owner = nullptr;
    family.reset();
  };
  release(core058);
  release(core056);
  release(core057);
  release(core061);
  release(core033);
  release(core039);
  release(core032);
  release(core032F);
  release(core062);
  release(core062C);
  release(core065);
  release(core063);
  CDebugMessage::Release();
}

void CoreInterface::ShareWithFamilies() {
  ForEachFamily([this](auto& family) {
    if (family) ShareWith(*family);
  });
}

MyCoreExtBaseCustom* CoreInterface::Route() {
  MyCoreExtBaseCustom* chosen = nullptr;
  Dispatch([&](MyCoreExtBaseCustom& family) {
    chosen = &family;
    return S_OK;
  });
  return chosen;
}

}  // namespace fw
