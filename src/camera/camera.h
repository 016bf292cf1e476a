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

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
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

  // ==== Dump, erase and sector services (FlashServices.cpp) ===============================
  // Each follows the routing skeleton: the override hook with the operation's name
  // ("camera::Upload_FW") and arguments, the entry line, E_POINTER after "hand is NULL\r\n"
  // without a record (or without its channel), the family the chip code routes to, the
  // exit line. A null required output answers E_INVALIDARG after "Parameter is NULL\r\n".
  // Flash type codes are those of the flash catalogue; sectors are 4096 bytes.

  // The flash type code of the camera's flash (each family's Get_FlashType).
  HRESULT Get_FlashType(std::uint8_t* type);
  // The size in bytes of a flash type (the catalogue, or the extension file of a custom part).
  HRESULT Get_FlashSize(std::uint8_t flash_type, std::uint32_t* size);
  // The part name of a flash type (at most 29 characters; "UNDEFINED" for an unknown type);
  // traces "Flash : %s\r\n".
  HRESULT Get_FlashTypeName(std::uint8_t flash_type, std::string* name);
  // 0 when the camera's flash is writable, 1 when the camera declares an active write
  // protection. The camera 0x2F1D/0x2CEC is made writable (register 0x0700 = 0) and answers 0.
  HRESULT CheckWriteProtected();
  // Clears the flash's block-protection bits (each family's Flash_Unlock).
  HRESULT SetSF_WProtect_OFF(std::uint8_t flash_type);
  // Restarts the chip (the timer reset, or the family's own restart). The camera leaves
  // the bus and comes back; the caller re-opens it.
  HRESULT Reset();
  // Puts the chip into its boot ROM so that the flash can be rewritten. Where the chip
  // re-enumerates (and where its family restarts it), the camera is re-opened by hub and
  // port (2000 ms after the detach, at most 10 tries 500 ms apart, on the process clock);
  // a camera that does not come back leaves the facade without a record.
  HRESULT ResetToROMBeforeDL();
  // Erases one sector (on the V565 the sector counts from the device's code offset) with
  // the controller's flash access switched on where it has one, and checks that it reads
  // back blank (0xFF): E_UNEXPECTED after "Erase check fail" when not.
  HRESULT Erase_Sector(std::uint32_t sector, std::uint8_t flash_type);
  // Dumps the flash from address 0: max(length, 65536) bytes (exactly `length` bytes on the
  // chip letter r and on a V565 running protected code) into out, which must hold them
  // (E_INVALIDARG before anything is read otherwise). The V565 that does not run protected
  // code is dumped from its ROM and then restarted and re-opened (at most 5 tries, 500 ms
  // apart). The callback receives the address of each block about to be read.
  HRESULT Upload_FW(std::span<std::uint8_t> out, std::uint8_t flash_type, std::uint32_t length,
                    ProgressCallback callback);
  // Reads one sector into out (4096 bytes).
  HRESULT Upload_Sector(std::uint8_t* out, std::uint32_t sector, std::uint8_t flash_type);
  // Prepares an image (plain or enciphered; its size is its length) for a rework download
  // with the device's own data: the family's rework (which string: `step`), the device's
  // serial-number record, and on the V565 the custom-data item of BuiltInOptions(). The
  // answer is the new image length (the image is resized to it), or a negative failure
  // with the image unchanged; an image that cannot be deciphered stays as it is and its
  // length is the answer.
  HRESULT ReworkFW(std::vector<std::uint8_t>* image, std::uint8_t flash_type, std::uint8_t step);
  // The two sub-version bytes of the device's code (first byte first); traces
  // "SubVer : 0x%02X%02X\r\n".
  HRESULT GetSubVersion(std::uint8_t* out);

  // The library's built-in download option list: empty but for the custom-data
  // item (code 32) that ReworkFW puts there on the V565 for the next download. Kept by the
  // facade object, so it survives the re-opens of a download and serves only this camera;
  // every Download_FW releases the item at its end, whatever its result.
  DownloadOptionList& BuiltInOptions() { return builtin_options_; }

  // A flag the caller may raise to stop Download_FW at its next safe point (before the
  // flash is erased, between the blocks it writes or reads back, before the first block):
  // the download then answers kOperationAborted and the flash holds part of the image
  // without its first block, so the chip starts in its ROM code and can be downloaded
  // again. Null (the default) for none; the flag must outlive the downloads it serves.
  void SetCancelFlag(const std::atomic<bool>* cancel) { cancel_ = cancel; }

  // Detaches from the camera, sleeps settle_ms and opens the camera on the hub port of
  // `info` (its hub_instance_id and port) up to `tries` times, interval_ms apart. 0 when
  // the camera came back; otherwise the last open's failure, and the facade has no record.
  HRESULT ReopenByHubPort(const OSDeviceInfo& info, std::uint32_t settle_ms, int tries, std::uint32_t interval_ms);

  // ==== Image and device string services (StringServices.cpp) ============================
  // Image operations take plain images and enciphered containers: a container
  // is handled as its deciphered image and enciphered again before it is handed back; a
  // container that does not decipher answers the decipher's failure. They need no open
  // camera. An image that is replaced keeps its size as its length. Image operations
  // change the caller's image only when they succeed.

  // The image summary record of Get_information_BIN.
  struct ImageSummary {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::uint16_t revision = 0;  // bcdDevice
    std::uint16_t version = 0;   // the word the image kind keeps with its descriptor, 0 when none
    std::string manufacturer;    // each at most 32 bytes
    std::string product;
    std::string serial_number;
  };

  // The string of an image (at most 32 characters) into *text.
  HRESULT GetFWManufacturerString(std::span<const std::uint8_t> image, std::string* text);
  HRESULT GetFWProductString(std::span<const std::uint8_t> image, std::string* text);
  HRESULT GetFWSerialNumberString(std::span<const std::uint8_t> image, std::string* text);
  // Rewrites the string of an image: the text cut to text_length characters (and to the
  // room of its place in the image); `tag` puts U+0007 before it. The image may grow.
  HRESULT SetFWManufacturerString(std::vector<std::uint8_t>* image, const std::string& text, std::uint8_t text_length,
                                  bool tag);
  HRESULT SetFWProductString(std::vector<std::uint8_t>* image, const std::string& text, std::uint8_t text_length,
                             bool tag);
  HRESULT SetFWSerialNumberString(std::vector<std::uint8_t>* image, const std::string& text,
                                  std::uint8_t text_length, bool tag);
  // Writes the serial-number record (offset 768 of the image's custom sector): the text cut
  // to max_count characters (at most 128). A count of 0, or fewer than 2 characters, does
  // nothing and answers 0; an image without a custom sector answers the lookup's failure;
  // more than 126 characters do not fit the record's length byte and answer 9.
  HRESULT SetFWSNString(std::vector<std::uint8_t>* image, const std::string& text, std::uint8_t max_count);
  // The device's serial-number record (its custom data, offset 768): 0 with the text; 0
  // with the text untouched when the record is empty (length 0); 1 when it holds no
  // record (a length below 2 or above 128: 0xFF when never written). Families without a
  // custom sector answer E_NOTIMPL.
  HRESULT GetSNString(std::string* text);
  // Writes the device's serial-number record (cut as SetFWSNString cuts) into its custom
  // data, read back and compared by the family's writer. The V565 is put into its ROM
  // first and re-opened afterwards.
  HRESULT SetSNString(const std::string& text, std::uint8_t max_count);
  // Rewrite the device's manufacturer or serial-number string descriptor in place: the
  // text cut to `length` characters (1 to 32, else E_INVALIDARG before the device is
  // touched); `extra` puts U+0007 before it. The flash is unlocked first.
  HRESULT SetManufacturerString(const std::string& text, std::uint8_t length, bool extra);
  HRESULT SetSerialNumberString(const std::string& text, std::uint8_t length, bool extra);
  // The strings the camera presents on the bus, from the hub-port walk of
  // Get_information_OS (each at most 32 bytes, cut at a whole character; any output may be
  // null): 0 when the walk found the camera, 1 when it did not, or the failure of
  // Get_information_OS.
  HRESULT GetDescriptorString(std::string* manufacturer, std::string* product, std::string* serial_number);
  // The summary of an image: identity (E_NOINTERFACE for an image of unknown kind) and
  // strings (a string the image does not have stays empty). 0 once the image was readable.
  HRESULT Get_information_BIN(ImageSummary* summary, std::span<const std::uint8_t> image);
  // Copies the device's shading table into the image (which may grow). On the V565 only an
  // image of form 'S' takes one (E_UNEXPECTED otherwise).
  HRESULT KeepDeviceShadingTable(std::vector<std::uint8_t>* image, std::uint8_t flash_type);

  // ==== Named command entry (NamedCommands.cpp) ==========================================
  // One argument slot of O__O, read by position as the command defines it: a 32-bit value
  // (a 16-bit address is its low 16 bits; a negative int is its two's complement), or the
  // place a command stores its answer: a 16-bit or 32-bit variable, or a byte buffer (at
  // least 64 bytes for "read_64_bytes"). A slot of the wrong kind, a null place or a
  // missing slot answers E_INVALIDARG.
  class CommandArg {
   public:
    CommandArg(std::uint32_t value) : slot_(value) {}  // NOLINT(google-explicit-constructor)
    CommandArg(int value) : slot_(static_cast<std::uint32_t>(value)) {}  // NOLINT
    CommandArg(std::uint16_t* out) : slot_(out) {}  // NOLINT
    CommandArg(std::uint32_t* out) : slot_(out) {}  // NOLINT
    CommandArg(std::span<std::uint8_t> out) : slot_(out) {}  // NOLINT

    using Slot = std::variant<std::uint32_t, std::uint16_t*, std::uint32_t*, std::span<std::uint8_t>>;
    const Slot& slot() const { return slot_; }

   private:
    Slot slot_;
  };

  // Runs a named command: "register++", "GetDeviceCodeOffset",
  // "dfu_get_code_version_for_zentu", "you_can_define_a_string_as_your_function_name",
  // "ReadRealShadingTableCount", "ClearCustomSector", "read_64_bytes", "GetCustomSector".
  // The name is the first non-empty ':'-separated piece of the text (at most 259
  // characters), compared with regard to case; any other name answers E_NOINTERFACE. The
  // arguments are those of the original's variable list, in its order (its argument count
  // is the span's size). No override hook, no entry or exit lines; a failing step is traced
  // "[0x%X] %s\r\n" at levels 8 and 64.
  HRESULT O__O(std::string_view command, std::span<const CommandArg> args);
  HRESULT O__O(std::string_view command, std::initializer_list<CommandArg> args) {
    return O__O(command, std::span<const CommandArg>(args.begin(), args.size()));
  }

  // ==== Firmware download (DownloadOrchestration.cpp) ======================================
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
  // The checks Download_FW makes of an image before it touches the camera (not empty, a
  // container that deciphers, a firmware code start for this chip, an image kind that
  // fits the chip, its code copy inside it), with their traces; S_OK when it would go on.
  // Reads nothing from the camera.
  HRESULT CheckDownloadImage(std::span<const std::uint8_t> image);
  HRESULT Download_FW(const std::uint8_t* image, std::uint32_t size, std::uint8_t flash_type,
                      std::uint32_t secure_value1, std::uint32_t secure_value2, std::uint8_t* state,
                      std::uint8_t* percent, std::uint32_t restart, std::uint32_t whole_flash,
                      ProgressCallback callback, const DownloadOptionList* options);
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

  // ==== Facade services (FlashServices.cpp, StringServices.cpp) ==========================
  // The ResetToROMBeforeDL body (the skeleton's part after the checks).
  HRESULT RomReset();
  // The V565 dump (Upload_FW for chip letter n).
  HRESULT UploadV565(std::span<std::uint8_t> out, std::uint8_t flash_type, std::uint32_t length,
                     ProgressCallback callback);
  // The three image string readers and writers, by string type.
  HRESULT GetFWStringOf(const char* name, std::uint32_t type, std::span<const std::uint8_t> image, std::string* text);
  HRESULT SetFWStringOf(const char* name, std::uint32_t type, std::vector<std::uint8_t>* image, const std::string& text,
                        std::uint8_t text_length, bool tag);
  // SetManufacturerString and SetSerialNumberString.
  HRESULT SetDeviceStringOf(const char* name, std::uint32_t type, const std::string& text, std::uint8_t length,
                            bool extra);
  // The device's 4096 bytes of custom data (GetSNString, SetSNString).
  HRESULT ReadCustomData(std::uint8_t* flash_type, std::vector<std::uint8_t>* data);

  DownloadOptionList builtin_options_;
  const std::atomic<bool>* cancel_ = nullptr;

  std::unique_ptr<kData> hand_;
};

// ==== Firmware download helpers (DownloadOrchestration.cpp) ================================
// The factory-mode marker file: [SETTING] FactoryModeFile of setting.ini (relative names
// from the program folder), by default ZRNX_factory_mode.txt in the program folder. When
// it exists, the V412 preparation skips the product and signature checks.
std::string FactoryModeMarkerPath();
// The built-in boot loader of the V309 module upgrade (8192 bytes, version words 0x2017
// at 0x1FFC and 0x0816 at 0x1FFE): see the header comment of DownloadOrchestration.cpp.
const std::vector<std::uint8_t>& V309BuiltInBootLoader();

}  // namespace fw
