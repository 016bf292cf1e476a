/*
 * Camera facade construction and teardown, the process-wide log settings, and the register
 * operations. The log callback and level live in atomics. They are handed to the trace log under
 * its lock whenever they are set, and again on construction through ReapplyLogSettings. All four
 * register operations share one template path: check the hand, offer the call to the override
 * hook, and only when the hook declines, dispatch a lambda to the family object the record routes
 * to. Destruction unloads a loaded override before releasing the record and clearing the camera
 * list.
 */
#include "camera/camera.h"

#include <atomic>
#include <mutex>
#include <string>

#include "devlink/OverrideHook.h"

namespace fw {

namespace {

// Null until SetLogCallback stores one; ReapplyLogSettings skips a null callback, so reapplying
// never clears a callback the trace log already has.
std::atomic<LogCallback> g_log_callback{nullptr};
// Remembered default only: it reaches the trace log once SetLogLevel has raised g_log_level_set.
std::atomic<std::uint32_t> g_log_level{12};
// Until the application sets a level, the trace log keeps the one of setting.ini.
std::atomic<bool> g_log_level_set{false};

// The register operations: hand checked first, then the hook, then the family's channel.
template <class Access>
HRESULT RegisterOperation(camera* self, const char* name, std::initializer_list<OverrideArg> args, Access access) {
  // A detached facade answers E_POINTER before the hook ever sees the call.
  camera::kData* hand = self->hand();
  if (hand == nullptr) {
    FW_ERR("hand is NULL\r\n");
    return E_POINTER;
  }
  const HRESULT answer = OfferOverride(name, std::span<const OverrideArg>(args.begin(), args.size()));
  // Any answer other than kNotOverridden, success or failure, is returned as it stands and the
  // family is never reached.
  if (answer != kNotOverridden) return answer;
  // A record without its channel fails here after the hook was offered the call, with no trace
  // line.
  if (hand->pExt == nullptr) return E_POINTER;
  return hand->Dispatch([&](core& family) { return access(family); });
}

}  // namespace

camera::kData::~kData() = default;

camera::camera() : hand_(std::make_unique<kData>()) { ReapplyLogSettings(); }

camera::~camera() {
  if (OverrideLoaded()) UnloadOverride();
  hand_.reset();
  ClearCameraList();
}

camera::kData& camera::EnsureHand() {
  // An existing record is kept, so repeated calls share one record and its state.
  if (!hand_) hand_ = std::make_unique<kData>();
  return *hand_;
}

void camera::SetLogCallback(LogCallback callback) {
  g_log_callback.store(callback);
  // Under the trace log's lock: another thread's camera may release the instance.
  std::lock_guard lock(CDebugMessage::Lock());
  CDebugMessage::GetInstance()->SetCallback(callback);
}

void camera::SetLogLevel(std::uint32_t mask) {
  g_log_level.store(mask);
  g_log_level_set.store(true);
  std::lock_guard lock(CDebugMessage::Lock());
  CDebugMessage::GetInstance()->SetLogLevel(mask);
}

LogCallback camera::RememberedLogCallback() { return g_log_callback.load(); }

std::uint32_t camera::RememberedLogLevel() { return g_log_level.load(); }

void camera::ReapplyLogSettings() {
  std::lock_guard lock(CDebugMessage::Lock());
  CDebugMessage* log = CDebugMessage::GetInstance();
  if (LogCallback callback = g_log_callback.load()) log->SetCallback(callback);
  if (g_log_level_set.load()) log->SetLogLevel(g_log_level.load());
}

HRESULT camera::GetASICRegister(std::uint16_t address, std::uint8_t* value) {
  return RegisterOperation(this, "camera::GetASICRegister",
                           {std::int64_t{0}, std::int64_t{address}, static_cast<void*>(value)},
                           [&](core& family) {
                             // The null output is checked only after the hook, so an override is
                             // offered the call even with a null pointer.
                             if (value == nullptr) {
                               FW_ERR("Parameter is NULL\r\n");
                               return E_INVALIDARG;
                             }
                             return family.ReadASICRegister(address, value);
                           });
}

HRESULT camera::SetASICRegister(std::uint16_t address, std::uint32_t value) {
  // Hook and family both get only the low byte: 0x1234 becomes 0x34.
  const auto byte = static_cast<std::uint8_t>(value & 0xFF);
  return RegisterOperation(this, "camera::SetASICRegister",
                           {std::int64_t{0}, std::int64_t{address}, std::int64_t{byte}},
                           [&](core& family) { return family.WriteASICRegister(address, byte); });
}

HRESULT camera::GetSensorRegister(std::uint16_t address, std::uint16_t* value) {
  return RegisterOperation(this, "camera::GetSensorRegister",
                           {std::int64_t{0}, std::int64_t{address}, static_cast<void*>(value)},
                           [&](core& family) {
                             if (value == nullptr) {
                               FW_ERR("Parameter is NULL\r\n");
                               return E_INVALIDARG;
                             }
                             return family.ReadSensorRegister(address, value);
                           });
}

HRESULT camera::SetSensorRegister(std::uint16_t address, std::uint16_t value) {
  // The hook receives only the low byte of the value.
  return RegisterOperation(this, "camera::SetSensorRegister",
                           {std::int64_t{0}, std::int64_t{address}, std::int64_t{value & 0xFF}},
                           [&](core& family) { return family.WriteSensorRegister(address, value); });
}

HRESULT camera::Get_ASICType(char* letter) {
  if (!hand_) {
    FW_ERR("hand is NULL\r\n");
    return E_POINTER;
  }
  if (letter == nullptr) {
    FW_ERR("Parameter is NULL\r\n");
    return E_INVALIDARG;
  }
  *letter = hand_->FirstLetter();
  // The letter is written even in the failing case; 'd' means no chip has been identified yet.
  return *letter == 'd' ? E_FAIL : S_OK;
}

HRESULT camera::QuorvanCam_UnInit() {
  // The hook's answer is ignored; the record is destroyed and S_OK returned in every case.
  const HRESULT answer = OfferInitOverride("camera::QuorvanCam_UnInit");
  (void)answer;
  hand_.reset();
  return S_OK;
}

}  // namespace fw
