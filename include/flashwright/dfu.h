/* Flashwright USB DFU interface: updating cameras over the USB Device Firmware Upgrade
 * protocol (DFU 1.1 and DfuSe), for the application and for other programs.
 *
 * A caller owns a DFU_HANDLE (zero-filled before first use), initialises it for one
 * device, runs downloads, uploads, erases and string or calibration updates through it,
 * and finalises it. Every function is synchronous, returns an int result code and never
 * throws. Not re-entrant: run one DFU operation at a time in a process.
 *
 * Texts are UTF-8; file paths are UTF-8 paths. Log lines reach the handle's log sink as
 * "[NNNNN] message\r\n" (NNNNN the source line; "[function:NNNNN] " when the file
 * zrnx_dfu_dbg exists in the program folder).
 */
#ifndef FLASHWRIGHT_DFU_H
#define FLASHWRIGHT_DFU_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define DFU_API __attribute__((visibility("default")))
#else
#define DFU_API
#endif

/* Result codes. */
enum {
  DFU_OK = 0,
  DFU_ERROR_ARGUMENT = 1,          /* missing argument, or a handle without context */
  DFU_ERROR_BUSY = 2,
  DFU_ERROR_INVALID_FIRMWARE = 3,  /* identity mismatch, or no usable suffix where one is required */
  DFU_ERROR_PREPARE = 4,           /* the device could not be prepared */
  DFU_ERROR_INVALID_OPERATION = 5, /* unsupported image, variant or string slot */
  DFU_ERROR_NOT_FOUND = 6,         /* no device */
  DFU_ERROR_DATA = 65,             /* the input is malformed (a suffix whose length is wrong) */
  DFU_ERROR_NO_INPUT = 66,         /* an empty input */
  DFU_ERROR_INTERNAL = 70,
  DFU_ERROR_CANNOT_CREATE = 73,    /* the output file cannot be created */
  DFU_ERROR_IO = 74,               /* transfer or reset failure */
  DFU_ERROR_PROTOCOL = 76
};

#define DFU_INTERFACE_VERSION 0x22050901u

typedef void (*DFU_LOG_SINK)(const char* line);
typedef void (*DFU_PROGRESS)(const char* phase, uint64_t done, uint64_t total);

typedef struct DFU_HANDLE {
  /* Seconds to wait after sending a device to DFU mode: 4 to 29 as given, else 3. */
  int32_t reenumeration_delay_s;
  /* The engine context: created by DFU_Initialize, released by DFU_Finalize. */
  void* context;
  /* The device found. */
  uint16_t vendor_id;
  uint16_t product_id;
  uint16_t release;
  /* String descriptors 1, 2 and 3 of the device (ASCII, 256 bytes each), owned by the
   * handle; null while none is known. */
  char* strings[3];
  /* The last USB result (libusb's numbers) and its text ("%s\r\n"). */
  int32_t last_usb_result;
  char last_usb_text[1024];
  /* Reset the device after a download (DFU_Initialize sets it). */
  int32_t reset_after_download;
  DFU_LOG_SINK log_sink;
  /* Progress of "Download" and "Upload": bytes done and the total (0 when unknown). */
  DFU_PROGRESS progress;
} DFU_HANDLE;

#define DFU_MAX_LIST 100
#define DFU_LIST_TEXT 100

typedef struct DFU_DEVICE_LIST {
  int32_t count;
  uint16_t vendor_ids[DFU_MAX_LIST];
  uint16_t product_ids[DFU_MAX_LIST];
  uint16_t releases[DFU_MAX_LIST];
  char alt_names[DFU_MAX_LIST][DFU_LIST_TEXT];
  char serial_numbers[DFU_MAX_LIST][DFU_LIST_TEXT];
} DFU_DEVICE_LIST;

typedef struct DFU_FIRMWARE_INFO {
  uint32_t suffix_crc;
  uint16_t dfu_version;
  uint16_t vendor_id;
  uint16_t product_id;
  uint16_t release;
  uint16_t firmware_version; /* big-endian 16-bit value at image offset 0x2092 */
  uint32_t code_length;      /* big-endian 32-bit value at image offset 0x212C */
} DFU_FIRMWARE_INFO;

/* The interface version, DFU_INTERFACE_VERSION. */
DFU_API uint32_t DFU_GetVersion(void);
/* Finalises the handle, then finds the first DFU interface whose device matches the ids
 * (0 = any) and opens it: 0, 6 when none matches (the handle stays finalised), or the
 * USB result of a failed open. */
DFU_API int DFU_Initialize(DFU_HANDLE* handle, uint16_t vendor_id, uint16_t product_id, uint16_t release);
/* Lists the DFU interfaces of every device (at most 100). */
DFU_API int DFU_GetList(DFU_DEVICE_LIST* list);
/* Downloads a firmware file (its DFU suffix optional). A path of "lrn68fvqhqdfyq"
 * followed by a number N erases N Mbit (4 without a number) instead. */
DFU_API int DFU_Download(DFU_HANDLE* handle, const char* path);
DFU_API int DFU_Download_Buf(DFU_HANDLE* handle, const uint8_t* buffer, uint32_t length);
/* Uploads the device's whole memory into a file, then resets the device. */
DFU_API int DFU_Upload(DFU_HANDLE* handle, const char* path);
/* Sends a device in run-time mode to DFU mode. */
DFU_API int DFU_Detach(DFU_HANDLE* handle);
/* Rewrites the manufacturer and/or serial-number string (null or empty: unchanged). */
DFU_API int DFU_Update_Strings(DFU_HANDLE* handle, const char* manufacturer, const char* serial_number);
/* Rewrites the sectors that follow the custom sector (whole 4 KiB sectors of the data). */
DFU_API int DFU_Update_Calibration_Data(DFU_HANDLE* handle, const uint8_t* data, uint32_t length);
/* Reads a file's DFU suffix and firmware fields (the suffix is required here). */
DFU_API int DFU_Load_Firmware_Info(DFU_HANDLE* handle, const char* path, DFU_FIRMWARE_INFO* info);
DFU_API int DFU_Finalize(DFU_HANDLE* handle);
/* Extension commands, "register++:<name>" (the text is taken as given):
 *   update_white_list (int word_count, const uint16_t* device_side, const uint16_t* file_side)
 *       installs the extended bypass list (entries of four words: vendor id, product id,
 *       release, spare; the words are copied);
 *   load_buffer_info (int* result, DFU_FIRMWARE_INFO* info, const uint8_t* buffer, uint32_t length)
 *   update_dll_path (const char* path)
 * 1 when the flag, the command or the count is 0; E_NOINTERFACE (0x80004002) for a text
 * that is not "register++:" and a name. */
DFU_API int DFU_Extension(int enable, const char* command, int count, ...);

#ifdef __cplusplus
}
#endif

#endif /* FLASHWRIGHT_DFU_H */
