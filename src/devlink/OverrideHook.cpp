#include "devlink/OverrideHook.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include "devlink/CDebugMessage.h"

namespace fw {

namespace {

constexpr std::string_view kUnInitKey = "QuorvanCam_UnInit";

// The operations a library may take over, by the key of their qualified name.
constexpr std::array<std::string_view, 22> kOverridableNames = {
    "GetASICRegister",      "SetASICRegister",      "GetASICRegister_Leng4", "SetASICRegister_Leng4",
    "GetSensorRegister",    "SetSensorRegister",    "Get_FlashType",         "Get_FlashSize",
    "Get_FlashTypeName",    "Download_FW",          "Write_Sector",          "Upload_Sector",
    "Upload_FW",            "ReworkFW",             "IRLedControl",          "CheckWriteProtected",
    "QuorvanCam_Init",      "QuorvanCam_Init_IC",   "QuorvanCam_Init_ID",    "QuorvanCam_Init_Path",
    "QuorvanCam_Init_Hub_Port", "QuorvanCam_UnInit",
};

// Names are copied into a buffer of 260 characters (259 and the terminator).
constexpr std::size_t kNameMax = 259;

// The loaded library. Callers take a reference under the lock and call it outside, so an
// override may itself go through the hook, and an unload on another thread only drops
// the library once the calls in flight are done with it.
std::mutex g_mutex;
std::shared_ptr<OverrideLibrary> g_library;

std::shared_ptr<OverrideLibrary> Loaded() {
  std::lock_guard lock(g_mutex);
  return g_library;
}

// The second ':'-separated part of the (cut) name; runs of ':' count as one separator,
// so "camera::Download_FW" gives "Download_FW". Empty when there is no second part.
std::string_view KeyOf(std::string_view name) {
  name = name.substr(0, std::min(name.size(), kNameMax));
  std::string_view parts[2];
  int found = 0;
  std::size_t pos = 0;
  while (found < 2) {
    pos = name.find_first_not_of(':', pos);
    if (pos == std::string_view::npos) break;
    const std::size_t end = std::min(name.find(':', pos), name.size());
    parts[found++] = name.substr(pos, end - pos);
    pos = end;
  }
  return found == 2 ? parts[1] : std::string_view{};
}

}  // namespace

std::span<const std::string_view> OverridableNames() { return kOverridableNames; }

HRESULT OverrideHook(std::string_view qualified_name, std::span<const OverrideArg> args) {
  const std::string_view key = KeyOf(qualified_name);
  if (key.empty() || std::find(kOverridableNames.begin(), kOverridableNames.end(), key) == kOverridableNames.end()) {
    return kNotOverridden;
  }

  std::shared_ptr<OverrideLibrary> library = Loaded();
  if (key == kUnInitKey) {
    if (library && library->uninit) UnloadOverride();
    return kNotOverridden;
  }
  if (!library) return kNotOverridden;
  const auto entry = library->entries.find(key);
  if (entry == library->entries.end() || !entry->second) return kNotOverridden;
  return entry->second(args);
}

HRESULT OfferOverride(std::string_view qualified_name, std::span<const OverrideArg> args) {
  const HRESULT hr = OverrideHook(qualified_name, args);
  FW_PATCH("[PATCH] run %.*s (0x%X)\r\n", static_cast<int>(qualified_name.size()), qualified_name.data(),
           static_cast<unsigned>(hr));
  return hr;
}

HRESULT OfferInitOverride(std::string_view qualified_name, std::span<const OverrideArg> args) {
  const HRESULT hr = OverrideHook(qualified_name, args);
  FW_PATCH("[PATCH_INIT] %.*s (0x%X)\r\n", static_cast<int>(qualified_name.size()), qualified_name.data(),
           static_cast<unsigned>(hr));
  return hr;
}

void InstallOverride(std::unique_ptr<OverrideLibrary> library) {
  std::shared_ptr<OverrideLibrary> previous;
  {
    std::lock_guard lock(g_mutex);
    previous = std::exchange(g_library, std::shared_ptr<OverrideLibrary>(std::move(library)));
  }
  // A library that is replaced is unloaded the same way as by UnloadOverride.
  if (previous && previous->uninit) previous->uninit(0);
}

void UnloadOverride() {
  std::shared_ptr<OverrideLibrary> library;
  {
    std::lock_guard lock(g_mutex);
    library = std::exchange(g_library, nullptr);
  }
  if (library && library->uninit) library->uninit(0);
}

bool OverrideLoaded() { return Loaded() != nullptr; }

}  // namespace fw
