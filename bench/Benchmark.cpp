// fw_benchmark: how long downloads take and what they cost the host, and how the image
// container compares with the openssl command line.
//
//   fw_benchmark [--sizes 1,4] [--chips kk,qt] [--no-downloads] [--no-container]
//                [--examples <folder>] [--fwtool <path>] [--openssl <path>]
//
// Downloads. For one camera of every family with a flash download, images of each size
// (MiB) are built from the family's example image (examples/images/<chip>.bin, padded with
// code-like bytes) and downloaded to a simulated camera that starts with the older
// example image, on an 8 MiB MX25L6406E and the bus timing of examples/bench-images.ini.
// Printed per family and size:
//   - the modelled device time (the virtual clock across the download),
//   - the protocol minimum: the requests the download needs at the bench's cost per
//     request and per byte, the pauses the protocol prescribes, and the flash part's
//     erase and program times as the simulator counts them (each busy period ends at the
//     next millisecond tick of the virtual clock),
//   - the host CPU time per MiB of image (process CPU time across the download, which
//     includes the simulator's own work),
//   - the peak memory (the process's peak resident size during the download, simulator
//     flash included) against three images plus 20 MiB.
// The flash must hold the image afterwards, or the run fails.
//
// Container. A 16 MiB image is wrapped into the enciphered container (the product's
// FWEncryption) and taken out again by `fwtool decrypt` and by `openssl enc -d` followed
// by `openssl dgst -sha256`, each run as a child process five times; the least CPU time
// (user + system) and the peak resident size of each are printed, as openssl's
// throughput over fwtool's and as copies of the image.
//
// Exit code: 0 when every run completed (the targets are reported, not enforced), 1 when
// a download failed or left the flash wrong or a child process failed, 2 on misuse.
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "camera/camera.h"
#include "discovery/Discovery.h"
#include "families/FamilyTraits.h"
#include "image/ImageProtection.h"
#include "platform/Backend.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/sim/SimBackend.h"
#include "sim/Bench.h"
#include "sim/SpiNorFlash.h"
#include "sim/VirtualCamera.h"

extern char** environ;

namespace fw::bench {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kMiB = 1024 * 1024;
constexpr const char* kFlashPart = "MX25L6406E";
constexpr std::uint32_t kSector = 4096;
constexpr std::uint32_t kBlock = 4096;  // the selector-15 block length these chips report
constexpr std::uint32_t kPage = 256;    // the part's program page
constexpr std::uint32_t kWindow = 64;   // the selector-22 window
constexpr std::uint32_t kContainerImage = 16 * kMiB;

// ---- the download under test ---------------------------------------------------------------

// How the benchmark downloads an image to an open camera: the family download of the
// device record, as the facade reaches it. When camera::Download_FW is in place, this is
// the one call to change.
HRESULT Download(camera& cam, DownloadRequest& request) {
  return cam.hand()->Dispatch([&](auto& family) { return family.Download_FW(request); });
}

// ---- the protocol minimum ------------------------------------------------------------------

// Modelled time of a sequence of requests, pauses and flash busy periods, in microseconds.
class Minimum {
 public:
  Minimum(const sim::BusTiming& bus, const sim::FlashPart& part) : bus_(bus), part_(part) {}

  void Set(std::uint32_t bytes) { us_ += bus_.request_us + std::uint64_t{bus_.byte_us} * bytes; }
  void Get(std::uint32_t bytes) { Set(bytes); }
  void Length() { Set(2); }  // a length query carries the two-byte length
  // A chip register read or write: the address (two bytes), then the data byte.
  void Register(int count = 1) {
    for (int i = 0; i < count; ++i) {
      Set(2);
      Set(1);
    }
  }
  void Sleep(std::uint32_t ms) { us_ += std::uint64_t{ms} * 1000; }
  // A flash busy period, ending at the next millisecond tick of the virtual clock.
  void Busy(std::uint32_t us) { us_ += (us + 999) / 1000 * 1000; }

  // The command set: slots 1 to 12 (selector 7, then 8), the mode byte (16), the block
  // length query.
  void CommandSet() {
    for (int slot = 0; slot < 12; ++slot) {
      Set(1);
      Set(1);
    }
    Set(1);
    Length();
  }
  void EraseSector() {
    Set(4);
    Busy(part_.sector_erase_us);
  }
  void WriteBlock() {
    Set(4);
    Set(kBlock);
    for (std::uint32_t p = 0; p < kBlock / kPage; ++p) Busy(part_.page_program_us);
  }
  void ReadBlock() {
    Set(4);
    Get(kBlock);
  }
  // Two bytes through the 64-byte window: address, window, one page program.
  void WindowWrite() {
    Set(4);
    Set(kWindow);
    Busy(part_.page_program_us);
  }
  // The legacy SPI registers (one register write or read each step; the port reads busy
  // once after each shift, so a port wait is two reads).
  void PortWait() { Register(2); }
  void LegacyReadStatus() {
    Register();                // port on
    Register(2);               // select, opcode
    PortWait();
    Register();                // clock in
    PortWait();
    Register(2);               // the byte, deselect
  }
  void LegacyWriteEnable() {
    Register(3);  // port on, select, opcode
    PortWait();
    Register();   // deselect
  }
  // sfPageProgram of `bytes` data bytes at a 24-bit address.
  void LegacyPageProgram(std::uint32_t bytes) {
    Register();  // port on
    LegacyWriteEnable();
    Register(2);  // select, opcode
    PortWait();
    for (std::uint32_t i = 0; i < 3 + bytes; ++i) {
      PortWait();
      Register();
    }
    PortWait();
    Register();  // deselect
    Busy(part_.page_program_us);
    LegacyReadStatus();
    Register(2);  // write disable: port on, opcode
    PortWait();
    Register();  // port off
  }
  // The SPI port: a command of `writes` register writes, then the busy wait (50 ms and
  // one read of the port control).
  void PortCommand(int writes) {
    Register(writes);
    Sleep(50);
    Register();
  }
  // Flash_Unlock through the SPI port: write enable, the status write of one byte, and the
  // status read back, each in a chip-select frame of its own (a flash ignores a status
  // write followed by more bytes in the same frame).
  void PortUnlock() {
    PortCommand(6);
    PortCommand(2 + 1 + 4);
    PortCommand(6);
    Register();  // the status byte
  }
  // The sector erase range: selector 9 read (already on), 200 ms, the header cleared
  // (two bytes at 0 or 0x100), the sectors from the top down with 50 ms after each.
  template <class Header>
  void EraseRange(std::uint32_t sectors, bool read_access, Header&& clear_header) {
    if (read_access) Get(1);
    Sleep(200);
    clear_header();
    for (std::uint32_t s = 0; s < sectors; ++s) {
      EraseSector();
      Sleep(50);
    }
  }
  // Every block after the first written, read back; the first block written last and,
  // unless the family skips it, read back.
  void Body(std::uint32_t length, bool first_read_back = true, bool query_block = true) {
    if (query_block) {
      Length();
      Length();
    }
    const std::uint32_t blocks = (length + kBlock - 1) / kBlock;
    for (std::uint32_t b = 1; b < blocks; ++b) WriteBlock();
    for (std::uint32_t b = 1; b < blocks; ++b) ReadBlock();
    WriteBlock();
    if (first_read_back) ReadBlock();
  }

  double Ms() const { return static_cast<double>(us_) / 1000.0; }

 private:
  const sim::BusTiming& bus_;
  const sim::FlashPart& part_;
  std::uint64_t us_ = 0;
};

// One camera of every family with a flash download, and what its download needs.
struct FamilyRun {
  const char* chip;
  void (*minimum)(Minimum& m, std::uint32_t length);
};

std::uint32_t Sectors(std::uint32_t length) { return (length + kSector - 1) / kSector; }

const FamilyRun kRuns[] = {
    {"kk",  // Core_058: command set, flash access and its pause, 300 ms, erase range, body
     [](Minimum& m, std::uint32_t n) {
       m.CommandSet();
       m.Set(1);
       m.Sleep(300);
       m.Sleep(300);
       m.EraseRange(Sectors(n), true, [&] { m.WindowWrite(); });
       m.Body(n);
     }},
    {"ps",  // Core_061: as Core_058; its header clear reads selector 9 and pauses 200 ms first
     [](Minimum& m, std::uint32_t n) {
       m.CommandSet();
       m.Set(1);
       m.Sleep(300);
       m.Sleep(300);
       m.EraseRange(Sectors(n), true, [&] {
         m.Get(1);
         m.Sleep(200);
         m.WindowWrite();
       });
       m.Body(n);
     }},
    {"oq",  // Core_057: after flash access 200 ms, 0x2091 written, 0x2051 read (below 0x40)
     [](Minimum& m, std::uint32_t n) {
       m.CommandSet();
       m.Set(1);
       m.Sleep(300);
       m.Sleep(200);
       m.Register(2);
       m.Sleep(300);
       m.EraseRange(Sectors(n), true, [&] { m.WindowWrite(); });
       m.Body(n);
     }},
    {"mm",  // Core_033: no flash-access step and no pauses of its own
     [](Minimum& m, std::uint32_t n) {
       m.CommandSet();
       m.EraseRange(Sectors(n), true, [&] { m.WindowWrite(); });
       m.Body(n);
     }},
    {"ii",  // Core_032: 300 ms, unlock (the status already reads 0), 300 ms, own erase range
     [](Minimum& m, std::uint32_t n) {
       m.CommandSet();
       m.Sleep(300);
       m.LegacyReadStatus();
       m.Sleep(300);
       m.EraseRange(Sectors(n), false, [&] { m.LegacyPageProgram(2); });
       m.Body(n);
     }},
    {"ll",  // Core_032F: 300 ms before and after the count; the first block is not read back
     [](Minimum& m, std::uint32_t n) {
       m.CommandSet();
       m.Sleep(300);
       m.Sleep(300);
       m.EraseRange(Sectors(n), true, [&] { m.LegacyPageProgram(2); });
       m.Body(n, false);
     }},
    {"rw",  // Core_063 in flash mode: claim, 5 ms, mode; as Core_058 but the header is cleared
            // through the legacy registers; the timer restart armed
     [](Minimum& m, std::uint32_t n) {
       m.Register(2);
       m.Sleep(5);
       m.Register();
       m.CommandSet();
       m.Set(1);
       m.Sleep(300);
       m.Sleep(300);
       m.EraseRange(Sectors(n), true, [&] { m.LegacyPageProgram(2); });
       m.Body(n);
       m.Register(8);
     }},
    {"nn",  // Core_056: two registers, command set with slot 8 cleared, unlock, 500 ms, erase
     [](Minimum& m, std::uint32_t n) {
       m.Register(2);
       m.CommandSet();
       m.Set(1);
       m.Set(1);
       m.PortUnlock();
       m.Sleep(500);
       m.EraseRange(Sectors(n), false, [] {});
       m.Body(n);
     }},
    {"qt",  // Core_062: the device's first sector (secure attempt), then the normal path:
            // command set with slot 8 cleared, first sector again, unlock, 500 ms, erase,
            // the empty check over the image, body
     [](Minimum& m, std::uint32_t n) {
       const auto first_sector = [&] {
         m.Length();
         m.ReadBlock();
       };
       first_sector();
       m.CommandSet();
       m.Set(1);
       m.Set(1);
       first_sector();
       m.PortUnlock();
       m.Sleep(500);
       m.EraseRange(Sectors(n), false, [] {});
       m.Length();
       m.Length();
       for (std::uint32_t b = 1; b < (n + kBlock - 1) / kBlock; ++b) m.ReadBlock();
       m.Body(n, true, false);
     }},
};

// ---- host measurements ---------------------------------------------------------------------

double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A field of /proc/self/status in KiB.
std::uint64_t StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stoull(line.substr(prefix.size()));
  }
  return 0;
}

// Starts a new peak: the heap's free memory goes back to the system, and the kernel sets
// the peak resident size to the current one.
void ResetPeak() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}


// A child process: its CPU time (user + system) and peak resident size.
struct ChildCost {
  bool ok = false;
  double cpu_ms = 0;
  std::uint64_t peak_kib = 0;
};

ChildCost RunChild(const std::vector<std::string>& argv) {
  // A spawned child shares this process's memory until it runs its program, and the
  // kernel counts this process's peak into the child's: start a new, current one.
  ResetPeak();
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  ChildCost cost;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return cost;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return cost;
  cost.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  cost.cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  cost.peak_kib = static_cast<std::uint64_t>(usage.ru_maxrss);
  return cost;
}

// ---- images --------------------------------------------------------------------------------

// The family's example image, padded to `size` with bytes that stand for code.
Bytes SizedImage(const Bytes& example, std::uint32_t size, std::uint32_t seed) {
  Bytes image(size);
  std::uint32_t x = 0x2545F491u ^ seed;
  for (std::uint8_t& b : image) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  std::copy_n(example.begin(), std::min<std::size_t>(example.size(), size), image.begin());
  return image;
}

struct Options {
  std::vector<std::uint32_t> sizes_mib = {1, 4};
  std::vector<std::string> chips;
  bool downloads = true;
  bool container = true;
  std::string examples = FW_EXAMPLES_DIR;
  std::string fwtool = FW_FWTOOL_PATH;
  std::string openssl = "/usr/bin/openssl";
};

// ---- downloads -----------------------------------------------------------------------------

struct DownloadResult {
  bool ok = false;
  std::string error;
  double modelled_ms = 0;
  double cpu_ms = 0;
  std::uint64_t peak_kib = 0;
};

DownloadResult RunDownload(const Options& options, const FamilyRun& run, const sim::BusTiming& bus,
                           std::uint32_t size) {
  DownloadResult result;
  const sim::FlashPart* part = sim::FindFlashPart(kFlashPart);
  Bytes example;
  std::string error;
  if (ReadWholeFile(JoinPath(options.examples, std::string("images/") + run.chip + ".bin"), kImageFile, &example,
                    &error) != S_OK) {
    result.error = error;
    return result;
  }

  // A bench of one camera that starts with the older example image.
  VirtualClock clock;
  SetCurrentClock(&clock);
  auto bench = std::make_unique<sim::Bench>(clock);
  sim::CameraConfig config;
  config.chip_code = {run.chip[0], run.chip[1]};
  config.identity.product_id = 0x0B99;
  config.identity.manufacturer = "Quorvan";
  config.identity.product = std::string("HD Camera ") + run.chip;
  config.identity.serial = "QV000001";
  config.flash_part = *part;
  config.timing = bus;
  HRESULT hr = bench->AddController({}, &error);
  auto cam = sim::VirtualCamera::Create("dut", config, clock);
  sim::VirtualCamera* sim_camera = cam.get();
  const std::string old_image = JoinPath(options.examples, std::string("images/") + run.chip + "-old.bin");
  if (hr == S_OK) hr = sim::Bench::LoadFlashImage(*cam, old_image, &error);
  if (hr == S_OK) {
    cam->PowerOn();
    hr = bench->AddCamera(std::move(cam), {"HCD0", 1}, &error);
  }
  if (hr != S_OK) {
    SetCurrentClock(nullptr);
    result.error = "bench: " + error;
    return result;
  }
  SimBackend backend(std::move(bench));
  SetActiveBackend({&backend.Inputs(), &backend.Devices(), &backend.Hubs()});

  {
    camera cam_open;
    std::uint8_t type = 0;
    hr = cam_open.QuorvanCam_Init_ID(0x2F1D, config.identity.product_id);
    if (hr == S_OK) hr = cam_open.hand()->Dispatch([&](auto& family) { return family.Get_FlashType(&type); });
    if (hr != S_OK) {
      result.error = "cannot open the camera";
    } else {
      const std::uint32_t seed = size ^ static_cast<std::uint32_t>(run.chip[0] << 8 | run.chip[1]);
      Bytes image = SizedImage(example, size, seed);
      DownloadRequest request;
      request.image = image.data();
      request.length = size;
      request.flash_type = type;

      sim_camera->ClearRequests();
      ResetPeak();
      const std::uint64_t tick = clock.TickMs();
      const double cpu = ProcessCpuMs();
      hr = Download(cam_open, request);
      result.cpu_ms = ProcessCpuMs() - cpu;
      result.modelled_ms = static_cast<double>(clock.TickMs() - tick);
      result.peak_kib = StatusKiB("VmHWM");

      // The image as it was made (the download may have patched its copy).
      image.clear();
      image.shrink_to_fit();
      const Bytes expected = SizedImage(example, size, seed);
      const std::span<const std::uint8_t> flash = sim_camera->Flash().Contents();
      if (hr != S_OK) {
        result.error = "download failed";
      } else if (!std::equal(expected.begin(), expected.end(), flash.begin())) {
        result.error = "the flash does not hold the image";
      } else {
        result.ok = true;
      }
    }
  }
  SetActiveBackend({});
  ClearCameraList();
  SetCurrentClock(nullptr);
  return result;
}

bool RunDownloads(const Options& options) {
  const Profile timing(JoinPath(options.examples, "bench-images.ini"));
  sim::BusTiming bus;
  bus.request_us = static_cast<std::uint32_t>(timing.GetInt("Bench", "RequestUs", static_cast<int>(bus.request_us)));
  bus.byte_us = static_cast<std::uint32_t>(timing.GetInt("Bench", "ByteUs", static_cast<int>(bus.byte_us)));
  const sim::FlashPart& part = *sim::FindFlashPart(kFlashPart);

  std::printf("Downloads: %s (sector erase %u us, page program %u us), %u us per request, %u us per byte\n",
              kFlashPart, part.sector_erase_us, part.page_program_us, bus.request_us, bus.byte_us);
  std::printf("%-10s %-4s %5s %12s %12s %8s %12s %14s\n", "family", "chip", "MiB", "modelled s", "minimum s",
              "over", "CPU ms/MiB", "peak MiB/limit");
  bool all_ok = true;
  for (const FamilyRun& run : kRuns) {
    if (!options.chips.empty() &&
        std::find(options.chips.begin(), options.chips.end(), run.chip) == options.chips.end()) {
      continue;
    }
    for (const std::uint32_t mib : options.sizes_mib) {
      const std::uint32_t size = mib * kMiB;
      // Host figures vary with the machine's load: the least CPU and the largest peak of
      // three runs (the modelled time is the same every time).
      DownloadResult r;
      for (int round = 0; round < 3; ++round) {
        const DownloadResult once = RunDownload(options, run, bus, size);
        if (!once.ok) {
          r = once;
          break;
        }
        if (round == 0 || once.cpu_ms < r.cpu_ms) r.cpu_ms = once.cpu_ms;
        r.ok = true;
        r.modelled_ms = once.modelled_ms;
        r.peak_kib = std::max(r.peak_kib, once.peak_kib);
      }
      Minimum minimum(bus, part);
      run.minimum(minimum, size);
      const char* family = FamilyName(RouteFamily(run.chip[0], run.chip[1]));
      if (!r.ok) {
        std::printf("%-10s %-4s %5u  FAILED: %s\n", family, run.chip, mib, r.error.c_str());
        all_ok = false;
        continue;
      }
      const double limit = 3.0 * mib + 20.0;
      std::printf("%-10s %-4s %5u %12.3f %12.3f %+7.2f%% %12.2f %7.1f/%-6.1f\n", family, run.chip, mib,
                  r.modelled_ms / 1000.0, minimum.Ms() / 1000.0, (r.modelled_ms / minimum.Ms() - 1.0) * 100.0,
                  r.cpu_ms / mib, static_cast<double>(r.peak_kib) / 1024.0, limit);
      std::fflush(stdout);
    }
  }
  std::printf("targets: modelled within 2%% of the minimum, under 5 ms CPU per MiB, peak under 3 images + 20 MiB\n\n");
  return all_ok;
}

// ---- container -----------------------------------------------------------------------------

bool RunContainer(const Options& options) {
  std::string error;
  const std::string folder = MakePrivateTempFolder("fw-benchmark-", &error);
  if (folder.empty()) {
    std::fprintf(stderr, "fw_benchmark: no temporary folder: %s\n", error.c_str());
    return false;
  }
  const std::string container_path = JoinPath(folder, "image.container");
  const std::string fwtool_out = JoinPath(folder, "fwtool.bin");
  const std::string openssl_out = JoinPath(folder, "openssl.bin");
  bool ok = true;
  {
    Bytes image = SizedImage({}, kContainerImage, 16);
    std::uint32_t length = kContainerImage;
    Bytes container;
    ok = EncipherImage(image.data(), &length, &container, DefaultImageKey()) == S_OK &&
         WriteWholeFile(container_path, container, &error) == S_OK;
  }
  const std::string key = HexText(DefaultImageKey());
  ChildCost best_fwtool, best_openssl;
  best_fwtool.cpu_ms = best_openssl.cpu_ms = 1e300;
  for (int round = 0; ok && round < 5; ++round) {
    const ChildCost fwtool = RunChild({options.fwtool, "decrypt", container_path, fwtool_out, "--key", key});
    const ChildCost decipher = RunChild({options.openssl, "enc", "-d", "-aes-192-cbc", "-nopad", "-K", key, "-iv",
                                         std::string(32, '0'), "-in", container_path, "-out", openssl_out});
    const ChildCost digest = RunChild({options.openssl, "dgst", "-sha256", openssl_out});
    ok = fwtool.ok && decipher.ok && digest.ok;
    if (!ok) break;
    if (fwtool.cpu_ms < best_fwtool.cpu_ms) best_fwtool = fwtool;
    if (decipher.cpu_ms + digest.cpu_ms < best_openssl.cpu_ms) {
      best_openssl.cpu_ms = decipher.cpu_ms + digest.cpu_ms;
      best_openssl.peak_kib = std::max(decipher.peak_kib, digest.peak_kib);
    }
  }
  for (const std::string& path : {container_path, fwtool_out, openssl_out}) unlink(path.c_str());
  rmdir(folder.c_str());
  if (!ok) {
    std::fprintf(stderr, "fw_benchmark: the container runs failed (%s, %s)\n", options.fwtool.c_str(),
                 options.openssl.c_str());
    return false;
  }
  const double image_kib = kContainerImage / 1024.0;
  std::printf("Container of a %u MiB image: decipher and digest (least CPU of five runs)\n", kContainerImage / kMiB);
  std::printf("%-28s %10s %10s %8s\n", "", "CPU ms", "peak MiB", "images");
  std::printf("%-28s %10.1f %10.1f %8.2f\n", "openssl enc -d; dgst -sha256", best_openssl.cpu_ms,
              best_openssl.peak_kib / 1024.0, best_openssl.peak_kib / image_kib);
  std::printf("%-28s %10.1f %10.1f %8.2f\n", "fwtool decrypt", best_fwtool.cpu_ms, best_fwtool.peak_kib / 1024.0,
              best_fwtool.peak_kib / image_kib);
  std::printf("fwtool throughput: %.2f times openssl's (target at least 0.90); peak %.2f images (target at most 2)\n",
              best_openssl.cpu_ms / best_fwtool.cpu_ms, best_fwtool.peak_kib / image_kib);
  return true;
}

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

int Usage() {
  std::fprintf(stderr,
               "usage: fw_benchmark [--sizes 1,4] [--chips kk,qt] [--no-downloads] [--no-container]\n"
               "                    [--examples <folder>] [--fwtool <path>] [--openssl <path>]\n");
  return 2;
}

int Main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--no-downloads") {
      options.downloads = false;
    } else if (arg == "--no-container") {
      options.container = false;
    } else if (arg == "--sizes" && has_value) {
      options.sizes_mib.clear();
      for (const std::string& s : SplitList(argv[++i])) {
        const unsigned long mib = std::strtoul(s.c_str(), nullptr, 10);
        if (mib == 0 || mib > 7) return Usage();  // the flash holds 8 MiB
        options.sizes_mib.push_back(static_cast<std::uint32_t>(mib));
      }
    } else if (arg == "--chips" && has_value) {
      options.chips = SplitList(argv[++i]);
    } else if (arg == "--examples" && has_value) {
      options.examples = argv[++i];
    } else if (arg == "--fwtool" && has_value) {
      options.fwtool = argv[++i];
    } else if (arg == "--openssl" && has_value) {
      options.openssl = argv[++i];
    } else {
      return Usage();
    }
  }
  bool ok = true;
  if (options.downloads) ok = RunDownloads(options) && ok;
  if (options.container) ok = RunContainer(options) && ok;
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace fw::bench

int main(int argc, char** argv) { return fw::bench::Main(argc, argv); }
