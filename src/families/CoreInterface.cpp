#include "families/CoreInterface.h"

#include "devlink/CDebugMessage.h"

namespace fw {

Family RouteFamily(char first, char second) {
  switch (first) {
    case 'k': return Family::k058;
    case 'n': return Family::k056;
    case 'o': return Family::k057;
    case 'p': return Family::k061;
    case 'r': return Family::k063;
    default: break;
  }
  if (second == 't' || second == 'u') return Family::k062;
  if (second == 'v') return Family::k062C;
  switch (first) {
    case 'i': return Family::k032;
    case 'j': return Family::k039;
    case 'l': return Family::k032F;
    case 'm': return Family::k033;
    case 's': return Family::k065;
    default: return Family::k058;
  }
}

const char* FamilyName(Family family) {
  switch (family) {
    case Family::k058: return "Core_058";
    case Family::k056: return "Core_056";
    case Family::k057: return "Core_057";
    case Family::k061: return "Core_061";
    case Family::k063: return "Core_063";
    case Family::k062: return "Core_062";
    case Family::k062C: return "Core_062C";
    case Family::k032: return "Core_032";
    case Family::k039: return "Core_039";
    case Family::k032F: return "Core_032F";
    case Family::k033: return "Core_033";
    case Family::k065: return "Core_065";
  }
  return "";
}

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
