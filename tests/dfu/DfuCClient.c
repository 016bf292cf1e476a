/* A C program over the shared DFU library: the header is C, the functions have C
 * linkage, and the library serves the DFU cameras of the bench named by FLASHWRIGHT_SIM.
 * Usage: dfu_c_client <firmware file> <upload file>; exit 0 when every step worked. (One
 * operation that ends in a device reset: the camera is away for a while afterwards.) */
#include <flashwright/dfu.h>
#include <stdio.h>
#include <string.h>

static void Sink(const char* line) { fputs(line, stderr); }

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  if (DFU_GetVersion() != DFU_INTERFACE_VERSION) return 10;
  DFU_DEVICE_LIST list;
  if (DFU_GetList(&list) != 0 || list.count != 1 || list.vendor_ids[0] != 0x2F1D) return 11;
  DFU_HANDLE handle;
  memset(&handle, 0, sizeof handle);
  handle.log_sink = Sink;
  if (DFU_Initialize(&handle, 0x2F1D, 0x0B1D, 0) != DFU_OK) return 12;
  if (handle.strings[2] == NULL || strcmp(handle.strings[2], "SN0042") != 0) return 13;
  if (DFU_Download(&handle, "/no/such/file.bin") != DFU_ERROR_INVALID_FIRMWARE) return 14;
  if (DFU_Upload(&handle, argv[2]) != DFU_OK) return 15;
  DFU_FIRMWARE_INFO info;
  if (DFU_Load_Firmware_Info(&handle, argv[1], &info) != DFU_OK || info.firmware_version != 0x0207) return 16;
  if (DFU_Finalize(&handle) != DFU_OK || handle.context != NULL || handle.strings[0] != NULL) return 17;
  puts("ok");
  return 0;
}
