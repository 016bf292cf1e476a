// The device facade that the application calls: one object per opened camera, owning
// its device record (camera::kData, "the hand").
//
// Every operation follows one skeleton: offer the call to the override hook, trace the
// entry line, check the facade and its hand, route by the chip code to one family
// object, trace the exit line with the result. The register operations check the hand
// before the hook and trace no entry or exit line.
//
// The log callback and level are remembered process-wide and handed to the trace log at
// once; construction and each initialisation hand them over again, so they survive a
// reset of the trace log (which every record destruction does).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devlink/CDebugMessage.h"
#include "discovery/Discovery.h"
#include "discovery/HubWalk.h"
#include "families/CoreInterface.h"
#include "families/DownloadOptions.h"
#include "platform/Guid.h"
#include "platform/VideoInputs.h"

namespace fw {

class camera {
 public:
  // The device record. Beyond CoreInterface it keeps the answer of the last hub-port
  // walk (Get_information_OS), for the string queries that follow.
  class kData : public CoreInterface {
   public:
    ~kData() override;

    HubPortAnswer hub_port_answer;
  };

  camera();
  virtual ~camera();
  camera(const camera&) = delete;
  camera& operator=(const camera&) = delete;

  static void SetLogCallback(LogCallback callback);
  static void SetLogLevel(std::uint32_t mask);
  // The remembered values (null callback and level 12 until set).
  static LogCallback RememberedLogCallback();
  static std::uint32_t RememberedLogLevel();
  // Hands the remembered callback (when not null) and level (when the application set
  // one) to the trace log again.
  static void ReapplyLogSettings();

  // Chip and sensor registers.
  HRESULT GetASICRegister(std::uint16_t address, std::uint8_t* value);
  HRESULT SetASICRegister(std::uint16_t address, std::uint32_t value);  // low byte written
  HRESULT GetSensorRegister(std::uint16_t address, std::uint16_t* value);
  HRESULT SetSensorRegister(std::uint16_t address, std::uint16_t value);

  // The first letter of the chip code; E_FAIL while no chip is identified ('d').
  HRESULT Get_ASICType(char* letter);

  // Attaching the record to one camera (discovery/DiscoveryOpen.cpp). Each creates the
  // record when there is none, opens the camera's extension unit, identifies its chip and
  // shares the record's state with the families; 0 when a camera was accepted.
  // By chip letter ('e' to 'r'; 'e' any chip) and 0-based index among the listed cameras
  // of that letter; 160 for another letter, 1 when no listed camera has that index.
  HRESULT QuorvanCam_Init_IC(char letter, int index);
  // The first camera whose device path carries these USB ids.
  HRESULT QuorvanCam_Init_ID(std::uint16_t vendor_id, std::uint16_t product_id);
  // The camera on this port of the hub whose instance id the hub text contains (the
  // hub_instance_id and port of its OSDeviceInfo); E_INVALIDARG for a null text.
  HRESULT QuorvanCam_Init_Hub_Port(const char* hub, int port);
  // The first camera whose location information occurs in the text (any letter case);
  // E_INVALIDARG for a null text.
  HRESULT QuorvanCam_Init_Location(const char* location);

  // The device information of the attached camera from the device tree (null class: the
  // imaging class, then the camera class); also runs the hub-port walk and keeps its
  // answer in the record. 0, E_INVALIDARG for a null record, 1 when the device list
  // cannot be read or holds no device of the record's path.
  HRESULT Get_information_OS(OSDeviceInfo* info, const Guid* device_class = nullptr);

  // Detaches from the camera: destroys the record. Always 0.
  HRESULT QuorvanCam_UnInit();

  // ==== Firmware download orchestration (camera/DownloadOrchestration.cpp) ====
  // Writes a firmware image (plain, or an enciphered container) into the camera: checks
  // the image against the chip before the camera is touched, checks write protection,
  // prepares the chip by its family (ROM mode, extension code, re-enumeration and re-open
  // by hub and port), runs the family's download with the V561 retries and the rescue
  // flow. The arguments, in their order: the image and its size, the flash type code (44
  // when the caller knows none), the two values of the secure path,
  // the progress state and percent (each may be null; state 27 and percent 100 when the
  // download is refused before anything was written), the restart flag (restart at the
  // end; also detach and re-open before a retry), the whole-flash flag, the progress
  // callback and the caller's option list (may be null). The caller's image is never
  // changed. A camera that does not come back from a re-open leaves the hand null.
  HRESULT Download_FW(const std::uint8_t* image, std::uint32_t size, std::uint8_t flash_type,
                      std::uint32_t secure_value1, std::uint32_t secure_value2, std::uint8_t* state,
                      std::uint8_t* percent, std::uint32_t restart, std::uint32_t whole_flash,
                      ProgressCallback callback, const DownloadOptionList* options);
  // The library's built-in option list, merged into every download's list: it holds no
  // item except the custom-data item (code 32) that camera::ReworkFW may put there
  // for the next download; every Download_FW releases that item at its end.
  DownloadOptionList& BuiltInOptions() { return built_in_options_; }

 private:
  DownloadOptionList built_in_options_;

 public:
  // ==== end of the download orchestration block ====

  // The record, or null when detached.
  kData* hand() { return hand_.get(); }
  // Creates the record when there is none (the initialisations do).
  kData& EnsureHand();
  // Destroys the record (a failed open does).
  void DropHand() { hand_.reset(); }

 private:
  // How an opening accepts a device: the enumeration-based open with its texts, the
  // camera-property step and the LPML1 check, or the other openings.
  enum class OpenKind { kEnumeration, kById, kOther };

  // The opening by enumeration: the first USB input that passes the acceptance (with an
  // entry: the entry's device, or one on the entry's hub port and interface).
  HRESULT QuorvanCam_InitNormal(char letter, const CameraListEntry* entry);
  // The common tail of every opening: attach the record to the input and identify it.
  // `wanted` is the chip letter asked for, or 0 for any.
  HRESULT AcceptCamera(const VideoInput& input, char wanted, OpenKind kind);
  // Opens the first video input whose parsed device information satisfies `matches`
  // (hub and port, or location); 1 when none does.
  HRESULT OpenFirstWhere(const std::function<bool(const OSDeviceInfo&)>& matches);
  // Drops what a rejected device left in the record.
  void RejectCamera();
  // The USB identity of the attached camera (device descriptor and strings) from the
  // device information and its hub-port walk; 1 when the walk does not find it. The
  // record's read_usb_identity.
  HRESULT ReadUsbIdentity(CustomSectorDevice* device);

  std::unique_ptr<kData> hand_;
};

// ==== Firmware download orchestration: helpers (camera/DownloadOrchestration.cpp) ====
// The factory-mode marker file: [SETTING] FactoryModeFile of setting.ini (relative names
// from the program folder), by default ZRNX_factory_mode.txt in the program folder. When
// it exists, the V412 preparation skips the product and signature checks.
std::string FactoryModeMarkerPath();
// The built-in boot loader of the V309 module upgrade (8192 bytes, version words 0x2017
// at 0x1FFC and 0x0816 at 0x1FFE): see the header comment of DownloadOrchestration.cpp.
const std::vector<std::uint8_t>& V309BuiltInBootLoader();
// ==== end of the download orchestration helpers ====

}  // namespace fw
