// The exported DFU interface (flashwright/dfu.h) over the engine.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "dfu/DfuEngine.h"
#include "dfu/DfuImages.h"
#include "flashwright/dfu.h"
#include "image/ImageLayout.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Result.h"

namespace fw::dfu {

// A start hook run through std::call_once inside Guard before a guarded body; while it is null
// nothing runs.
void (*g_library_start)() = nullptr;

namespace {

// A download path beginning with this text is an erase request, not a file, and a decimal Mbit
// count may follow it.
constexpr std::string_view kEraseRequest = "lrn68fvqhqdfyq";
// Size of each of the three string buffers DFU_Initialize allocates in the handle; longer device
// strings are cut by snprintf.
constexpr std::size_t kHandleText = 256;

// The engine lives in the handle's opaque context pointer, so a null handle or a finalized one
// yields null.
DfuEngine* Engine(DFU_HANDLE* handle) {
  return handle == nullptr ? nullptr : static_cast<DfuEngine*>(handle->context);
}

// Copies the engine's last USB result and its text into the handle.
int Finish(DFU_HANDLE* handle, int result) {
  if (DfuEngine* engine = Engine(handle)) {
    handle->last_usb_result = engine->LastUsbResult();
    // Done on the success and failure paths that call Finish, so the handle shows the result of
    // the operation just run.
    std::snprintf(handle->last_usb_text, sizeof handle->last_usb_text, "%s\r\n", UsbResultText(engine->LastUsbResult()));
  }
  return result;
}

// Applies the handle's settings to its engine before an operation.
DfuEngine* Ready(DFU_HANDLE* handle) {
  DfuEngine* engine = Engine(handle);
  if (engine == nullptr) return nullptr;
  // Settings are reapplied on every call, so a caller may change these handle fields between
  // operations without initializing again.
  engine->SetReenumerationDelay(handle->reenumeration_delay_s);
  engine->SetResetAfterDownload(handle->reset_after_download != 0);
  return engine;
}

void FillInfo(const DfuFile& file, DFU_FIRMWARE_INFO* info, bool with_code_length) {
  const ImageBytes image{file.bytes.data(), file.bytes.size()};
  // Without a suffix the CRC reads 0 and the id accessors give 0xFFFF.
  info->suffix_crc = file.suffix ? file.suffix->crc : 0;
  info->dfu_version = file.DfuVersion();
  info->vendor_id = file.VendorId();
  info->product_id = file.ProductId();
  info->release = file.Release();
  // firmware_version is the big-endian 16-bit word at 0x2092 and code_length the 32-bit word at
  // 0x212C, both read from the whole file including any suffix.
  info->firmware_version = image.Be16(0x2092);
  if (with_code_length) info->code_length = image.Be32(0x212C);
}

// Runs an interface function: nothing is thrown across the interface; a failed
// allocation is logged and answers DFU_ERROR_INTERNAL.
template <typename Body>
int Guard(DFU_HANDLE* handle, Body body) noexcept {
  try {
    if (g_library_start != nullptr) {
      static std::once_flag once;
      std::call_once(once, g_library_start);
    }
    return body();
  } catch (const std::bad_alloc&) {
    if (DfuEngine* engine = Engine(handle)) DFU_LOG(engine->Log(), "Cannot allocate memory");
    return DFU_ERROR_INTERNAL;
  } catch (...) {
    return DFU_ERROR_INTERNAL;
  }
}

// The loader's log: the sink of the last handle that named one.
DfuLog& LoaderLog() {
  // A single function-local log shared by the file-info calls. Its sink keeps what the last handle
  // set, including for later calls made without a handle.
  static DfuLog log;
  return log;
}

}  // namespace
}  // namespace fw::dfu

using fw::dfu::DfuEngine;

extern "C" {

DFU_API uint32_t DFU_GetVersion(void) { return DFU_INTERFACE_VERSION; }

DFU_API int DFU_Finalize(DFU_HANDLE* handle) {
  if (handle == nullptr) return DFU_ERROR_ARGUMENT;
  // Nulling the context and each string after freeing means a second DFU_Finalize, such as the one
  // DFU_Initialize runs first, deletes nothing twice.
  delete fw::dfu::Engine(handle);
  handle->context = nullptr;
  for (char*& text : handle->strings) {
    delete[] text;
    text = nullptr;
  }
  return DFU_OK;
}

DFU_API int DFU_Initialize(DFU_HANDLE* handle, uint16_t vendor_id, uint16_t product_id, uint16_t release) {
  return fw::dfu::Guard(handle, [&]() -> int {
    if (handle == nullptr) return DFU_ERROR_ARGUMENT;
    // Releases any engine and strings from an earlier initialization of this handle.
    DFU_Finalize(handle);
    auto engine = std::unique_ptr<DfuEngine>(
        new (std::nothrow) DfuEngine(fw::dfu::ActiveUsbBackend(), handle->log_sink, handle->progress));
    if (!engine) return DFU_ERROR_INTERNAL;
    const int r = engine->Select(vendor_id, product_id, release);
    // The USB result and its text are recorded even when selection fails, so the caller can see
    // why.
    handle->last_usb_result = engine->LastUsbResult();
    std::snprintf(handle->last_usb_text, sizeof handle->last_usb_text, "%s\r\n", fw::UsbResultText(handle->last_usb_result));
    if (r != DFU_OK) return r;
    const fw::dfu::DfuInterfaceInfo& found = engine->Selected();
    handle->vendor_id = found.vendor_id;
    handle->product_id = found.product_id;
    handle->release = found.release;
    // Three zero-filled buffers receive the selected interface's strings in the engine's order. On
    // an allocation failure, DFU_Finalize frees the buffers made so far and the unique_ptr frees
    // the engine on return.
    for (std::size_t i = 0; i < 3; ++i) {
      handle->strings[i] = new (std::nothrow) char[fw::dfu::kHandleText]();
      if (handle->strings[i] == nullptr) {
        DFU_Finalize(handle);
        return DFU_ERROR_INTERNAL;
      }
      std::snprintf(handle->strings[i], fw::dfu::kHandleText, "%s", engine->SelectedStrings()[i].c_str());
    }
    handle->reset_after_download = 1;
    // The context is set last, so every earlier return leaves the handle without an engine.
    handle->context = engine.release();
    return DFU_OK;
  });
}

DFU_API int DFU_GetList(DFU_DEVICE_LIST* list) {
  return fw::dfu::Guard(nullptr, [&]() -> int {
    if (list == nullptr) return DFU_ERROR_ARGUMENT;
    std::memset(list, 0, sizeof *list);
    // A temporary engine with no log sink or progress callback serves only this enumeration and is
    // destroyed on return.
    DfuEngine engine(fw::dfu::ActiveUsbBackend(), nullptr, nullptr);
    std::vector<fw::dfu::DfuInterfaceInfo> interfaces;
    const int r = engine.List(&interfaces);
    // A negative result is returned before the list is filled. Any other value from List is passed
    // through after filling, and entries past DFU_MAX_LIST are dropped.
    if (r < 0) return r;
    for (const fw::dfu::DfuInterfaceInfo& info : interfaces) {
      if (list->count == DFU_MAX_LIST) break;
      const int i = list->count++;
      list->vendor_ids[i] = info.vendor_id;
      list->product_ids[i] = info.product_id;
      list->releases[i] = info.release;
      std::snprintf(list->alt_names[i], DFU_LIST_TEXT, "%s", info.alt_name.c_str());
      std::snprintf(list->serial_numbers[i], DFU_LIST_TEXT, "%s", info.serial.c_str());
    }
    return r;
  });
}

DFU_API int DFU_Download(DFU_HANDLE* handle, const char* path) {
  return fw::dfu::Guard(handle, [&]() -> int {
    DfuEngine* engine = fw::dfu::Ready(handle);
    if (engine == nullptr || path == nullptr) return DFU_ERROR_ARGUMENT;
    const std::string_view text(path);
    if (text.substr(0, fw::dfu::kEraseRequest.size()) == fw::dfu::kEraseRequest) {
      // strtoul stops at the first non-digit, so a missing or non-numeric count parses as 0 and
      // erases 4 Mbit; a count of 128 is accepted, 129 is refused.
      const unsigned long mbit = std::strtoul(path + fw::dfu::kEraseRequest.size(), nullptr, 10);
      // The erase image is at most the largest flash of the catalogue (128 Mbit).
      if (mbit > 128) {
        DFU_LOG(engine->Log(), " [util] Erase size %lu Mbit is larger than any flash", mbit);
        return fw::dfu::Finish(handle, DFU_ERROR_INVALID_OPERATION);
      }
      return fw::dfu::Finish(handle, engine->Erase(mbit == 0 ? 4 : static_cast<std::uint32_t>(mbit)));
    }
    // Checked here so a missing file gets its own log line before LoadDfuFile tries to read it.
    if (!fw::FileExists(path)) {
      DFU_LOG(engine->Log(), " [util] Cannot open file %s", path);
      return fw::dfu::Finish(handle, DFU_ERROR_INVALID_FIRMWARE);
    }
    fw::dfu::DfuFile file;
    // Downloads accept a file with or without a suffix.
    const int r = fw::dfu::LoadDfuFile(path, fw::dfu::SuffixRule::kOptional, engine->Log(), &file);
    if (r != DFU_OK) return fw::dfu::Finish(handle, r);
    engine->SetFile(std::move(file));
    return fw::dfu::Finish(handle, engine->PerformDownload());
  });
}

DFU_API int DFU_Download_Buf(DFU_HANDLE* handle, const uint8_t* buffer, uint32_t length) {
  return fw::dfu::Guard(handle, [&]() -> int {
    DfuEngine* engine = fw::dfu::Ready(handle);
    if (engine == nullptr || buffer == nullptr) return DFU_ERROR_ARGUMENT;
    fw::dfu::DfuFile file;
    // A zero length yields an empty vector, which ParseDfuFile answers with DFU_ERROR_NO_INPUT.
    const int r = fw::dfu::ParseDfuFile(std::vector<std::uint8_t>(buffer, buffer + length),
                                        fw::dfu::SuffixRule::kOptional, engine->Log(), &file);
    if (r != DFU_OK) return fw::dfu::Finish(handle, r);
    engine->SetFile(std::move(file));
    return fw::dfu::Finish(handle, engine->PerformDownload());
  });
}

DFU_API int DFU_Upload(DFU_HANDLE* handle, const char* path) {
  return fw::dfu::Guard(handle, [&]() -> int {
    DfuEngine* engine = fw::dfu::Ready(handle);
    if (engine == nullptr || path == nullptr || *path == '\0') return DFU_ERROR_ARGUMENT;
    // The output must be creatable before the device is touched.
    const std::string target(path);
    const std::size_t slash = target.rfind('/');
    // The folder is everything before the last slash: "out/a.bin" gives "out", "a.bin" gives "."
    // and "/a.bin" gives "/".
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    // A target that is itself a folder is refused as well.
    if (!fw::IsFolder(folder) || fw::IsFolder(target)) {
      DFU_LOG(engine->Log(), " [util] Cannot open file %s for writing", path);
      return fw::dfu::Finish(handle, DFU_ERROR_CANNOT_CREATE);
    }
    std::vector<std::uint8_t> image;
    // The file is written only after a successful upload, so a failed upload writes nothing at the
    // path.
    const int r = engine->UploadAndReset(&image);
    if (r != DFU_OK) return fw::dfu::Finish(handle, r);
    std::string error;
    if (fw::Failed(fw::WriteWholeFile(target, image, &error))) {
      DFU_LOG(engine->Log(), " [util] %s", error.c_str());
      return fw::dfu::Finish(handle, DFU_ERROR_CANNOT_CREATE);
    }
    return fw::dfu::Finish(handle, DFU_OK);
  });
}

DFU_API int DFU_Detach(DFU_HANDLE* handle) {
  return fw::dfu::Guard(handle, [&]() -> int {
    DfuEngine* engine = fw::dfu::Ready(handle);
    if (engine == nullptr) return DFU_ERROR_ARGUMENT;
    return fw::dfu::Finish(handle, engine->Detach());
  });
}

DFU_API int DFU_Update_Strings(DFU_HANDLE* handle, const char* manufacturer, const char* serial_number) {
  return fw::dfu::Guard(handle, [&]() -> int {
    DfuEngine* engine = fw::dfu::Ready(handle);
    if (engine == nullptr) return DFU_ERROR_ARGUMENT;
    const bool has_manufacturer = manufacturer != nullptr && *manufacturer != '\0';
    const bool has_serial = serial_number != nullptr && *serial_number != '\0';
    // With both texts absent or empty nothing reaches the device, and the handle's USB result is
    // left as it was.
    if (!has_manufacturer && !has_serial) return DFU_OK;
    const std::string m = has_manufacturer ? manufacturer : "";
    const std::string s = has_serial ? serial_number : "";
    // A null pointer marks the string that was not given.
    return fw::dfu::Finish(handle, engine->UpdateStrings(has_manufacturer ? &m : nullptr, has_serial ? &s : nullptr));
  });
}

DFU_API int DFU_Update_Calibration_Data(DFU_HANDLE* handle, const uint8_t* data, uint32_t length) {
  return fw::dfu::Guard(handle, [&]() -> int {
    DfuEngine* engine = fw::dfu::Ready(handle);
    if (engine == nullptr || data == nullptr) return DFU_ERROR_ARGUMENT;
    // The span covers exactly `length` bytes of the caller's buffer.
    return fw::dfu::Finish(handle, engine->UpdateCalibration({data, length}));
  });
}

DFU_API int DFU_Load_Firmware_Info(DFU_HANDLE* handle, const char* path, DFU_FIRMWARE_INFO* info) {
  return fw::dfu::Guard(handle, [&]() -> int {
    // The handle may be null here; it is used only for its log sink, and no engine is needed.
    if (path == nullptr || info == nullptr) return DFU_ERROR_ARGUMENT;
    fw::dfu::DfuLog& log = fw::dfu::LoaderLog();
    if (handle != nullptr) log.SetSink(handle->log_sink);
    fw::dfu::DfuFile file;
    // A suffix is required. A suffix whose three ids all read 0xFFFF gets the same answer as
    // having none.
    const int r = fw::dfu::LoadDfuFile(path, fw::dfu::SuffixRule::kRequired, log, &file);
    if (r != DFU_OK) return r;
    if (file.VendorId() == fw::dfu::kNoId && file.ProductId() == fw::dfu::kNoId && file.Release() == fw::dfu::kNoId) {
      return DFU_ERROR_INVALID_FIRMWARE;
    }
    fw::dfu::FillInfo(file, info, true);
    return DFU_OK;
  });
}

DFU_API int DFU_Extension(int enable, const char* command, int count, ...) {
  // Not wrapped in Guard, so the start hook is not run here. count is only checked for being
  // nonzero, and it is the last named parameter va_start needs.
  if (enable == 0 || command == nullptr || *command == '\0' || count == 0) return DFU_ERROR_ARGUMENT;
  // The command text is taken as given (it is no format): "register++:" and a name.
  const std::string_view text(command);
  constexpr std::string_view kPrefix = "register++:";
  // A text without the prefix, or with nothing after it, answers E_NOINTERFACE; so does an unknown
  // name below.
  if (text.substr(0, kPrefix.size()) != kPrefix || text.size() == kPrefix.size()) return fw::E_NOINTERFACE;
  const std::string_view name = text.substr(kPrefix.size());

  va_list args;
  va_start(args, count);
  int result = fw::E_NOINTERFACE;
  try {
    if (name == "update_white_list") {
      // Arguments are read in order: a word count, the device-side array, then the file-side
      // array.
      const int words = va_arg(args, int);
      const uint16_t* device_side = va_arg(args, const uint16_t*);
      const uint16_t* file_side = va_arg(args, const uint16_t*);
      std::vector<fw::dfu::BypassEntry> entries;
      if (words > 0 && device_side != nullptr && file_side != nullptr) {
        // Words come in groups of four and a trailing partial group is ignored: 10 words give two
        // entries and drop the last two. Each entry puts the file side first. Invalid input
        // installs an empty list.
        for (int i = 0; i + 4 <= words; i += 4) {
          entries.push_back({{file_side[i], file_side[i + 1], file_side[i + 2], file_side[i + 3]},
                             {device_side[i], device_side[i + 1], device_side[i + 2], device_side[i + 3]}});
        }
      }
      fw::dfu::SetExtendedBypass(std::move(entries));
      result = DFU_OK;
    } else if (name == "load_buffer_info") {
      int* out = va_arg(args, int*);
      DFU_FIRMWARE_INFO* info = va_arg(args, DFU_FIRMWARE_INFO*);
      const uint8_t* buffer = va_arg(args, const uint8_t*);
      const uint32_t length = va_arg(args, uint32_t);
      if (out == nullptr || info == nullptr || buffer == nullptr) {
        result = DFU_ERROR_ARGUMENT;
      } else {
        fw::dfu::DfuFile file;
        *out = fw::dfu::ParseDfuFile(std::vector<std::uint8_t>(buffer, buffer + length), fw::dfu::SuffixRule::kRequired,
                                     fw::dfu::LoaderLog(), &file);
        if (*out == DFU_OK) {
          if (file.VendorId() == fw::dfu::kNoId && file.ProductId() == fw::dfu::kNoId &&
              file.Release() == fw::dfu::kNoId) {
            *out = DFU_ERROR_INVALID_FIRMWARE;
          } else {
            // code_length is not filled for buffers, so that field keeps whatever the caller put
            // there.
            fw::dfu::FillInfo(file, info, false);
          }
        }
        // DFU_OK only means the command was taken; the parse result is in *out.
        result = DFU_OK;
      }
    } else if (name == "update_dll_path") {
      // The camera is reached through the built-in camera access; no library is loaded
      // from a path. The command is accepted so that callers of the interface keep working.
      (void)va_arg(args, const char*);
      result = DFU_OK;
    }
  } catch (...) {
    result = DFU_ERROR_INTERNAL;
  }
  va_end(args);
  return result;
}

}  // extern "C"
