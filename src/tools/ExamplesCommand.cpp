// fwtool example-images: the small firmware images of examples/images and the bench
// examples/bench-images.ini whose cameras start with them, built from the layouts of the
// image model (and, for the sub-version the chip reads, of the family catalogue).
//
// One camera per chip code that has a download path. Each chip gets two images of a kind
// the chip takes (ImageKindFitsChip: kind letters are not chip letters) in a layout its
// boot code starts: <chip>-old.bin (version 1.00), which its bench camera starts with, and
// <chip>.bin (version 2.00), the image to download. Each image is as small as its layout
// allows. Both carry the camera's USB
// identity and strings where the layout keeps them; bytes that stand for code are a
// repeatable pattern of the chip and version. Every image is read back with the image
// model before it is written: kind, identity, version word and strings must come out as
// they were put in.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "families/FamilyTraits.h"
#include "image/ImageLayout.h"
#include "image/ImageProtection.h"
#include "image/ImageStrings.h"
#include "platform/ByteOrder.h"
#include "platform/Paths.h"
#include "platform/UsbStrings.h"
#include "tools/ToolCommand.h"

namespace fw::tool {

namespace {

constexpr std::string_view kName = "example-images";

constexpr const char* kUsage =
    "usage: fwtool example-images <folder>\n"
    "\n"
    "Writes the example firmware images into <folder>/images (made when missing) and the\n"
    "bench <folder>/bench-images.ini whose cameras start with them: for every chip code\n"
    "with a download path, <chip>-old.bin (version 1.00, the bench camera's flash) and\n"
    "<chip>.bin (version 2.00). The images are built from the layouts the product reads\n"
    "(kind, USB identity, version word, strings) and checked with its image model before\n"
    "they are written. The same command makes the same bytes every time:\n"
    "  fwtool example-images examples\n";

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kOldVersion = 0x0100;
constexpr std::uint16_t kNewVersion = 0x0200;
constexpr std::uint16_t kRelease = 0x0100;
constexpr const char* kManufacturer = "Quorvan";

// How an image of the chip is laid out.
enum class Layout {
  kHeaderTable,  // 0x89 1x/2x, header table pointer at 4 (kinds g, h, i, l, n, o, p)
  kPlaced,       // 0x89 1x, the device descriptor and strings at fixed places (kinds c, d, e)
  kV563,         // the header table with "V563" at 0x0B (kind j)
  kModeWord,     // 8A 0E, a device descriptor and the version word at 0x50 (kind r)
  kCodeBlock,    // "CY" at 0x100 and the custom sector at 0x2000 (kind k)
  kCodeHeader,   // the code header at 0 (95 27 at 0x100), custom sector, prefix record (kind q)
  kModule,       // the module's boot descriptor and its own descriptor (kind f)
};

struct ExampleCamera {
  const char* chip;
  Layout layout;
  std::uint8_t header;  // second byte of the 0x89 header (0x10: one no kind rule claims)
  char kind;            // what the image model must see
  std::uint16_t product_id;
  const char* flash;
};

constexpr ExampleCamera kCameras[] = {
    {"ff", Layout::kPlaced, 0x10, 'c', 0x0A60, "W25X20CLSNIG"},
    {"gg", Layout::kPlaced, 0x10, 'c', 0x0A90, "PM25LD512"},
    {"hh", Layout::kPlaced, 0x10, 'd', 0x0A80, "MX25L2006E"},
    {"ii", Layout::kPlaced, 0x16, 'e', 0x0AA0, "W25X20CLSNIG"},
    {"jj", Layout::kV563, 0x12, 'j', 0x0AB0, "EN25F40"},
    {"kk", Layout::kHeaderTable, 0x1B, 'n', 0x0B05, "W25X40CLSNIG"},
    {"ll", Layout::kModule, 0x12, 'f', kV309ProductId, "MX25L4006E"},
    {"mm", Layout::kHeaderTable, 0x26, 'i', 0x0AD0, "GD25Q40C"},
    {"nn", Layout::kCodeBlock, 0, 'k', 0x0B0E, "GD25Q80CTIG"},
    {"oq", Layout::kHeaderTable, 0x1A, 'o', 0x0B21, "P25Q40H/SH"},
    {"or", Layout::kHeaderTable, 0x1A, 'o', 0x0B22, "W25Q80BW"},
    {"ps", Layout::kHeaderTable, 0x1C, 'p', 0x0B11, "PM25LQ080"},
    {"qt", Layout::kCodeHeader, 0, 'q', 0x0B19, "GD25Q80CTIG"},
    {"qu", Layout::kCodeHeader, 0, 'q', 0x0B1A, "W25X40CLSNIG"},
    {"rw", Layout::kModeWord, 0, 'r', 0x0B70, "GD25Q16C"},
};

// Where the layouts put their parts.
constexpr std::uint32_t kHeaderImageSize = 0x2000;
constexpr std::uint32_t kTable = 0x0200;        // P, the header table
constexpr std::uint32_t kRecord = 0x0280;       // D, before the descriptor record
constexpr std::uint32_t kStringArea = 0x1000;   // the string entries, 0x40 bytes apart
// Kinds c, d and e keep the device descriptor at a fixed place, behind its length (d and
// e: 00 12 before it, the strings as length-prefixed entries `room` bytes apart).
struct Placed {
  std::uint32_t descriptor;  // where the descriptor starts
  std::uint32_t strings;     // the entry of string 1; 0: none
  std::uint32_t room;
};
constexpr Placed PlacedOf(char kind) {
  switch (kind) {
    case 'c': return {0x8000, 0, 0};
    case 'd': return {0xB702, 0xB7E0, 96};
    default: return {0x6782, 0x7830, 80};  // e
  }
}
constexpr std::uint32_t kModeDescriptor = 0x60;
constexpr std::uint32_t kCodeBlockSize = 0x3000;
constexpr std::uint32_t kCodeBlockCustom = 0x2000;  // the custom sector of code offset 0
constexpr std::uint32_t kCodeHeaderCustom = 0x1000;
constexpr std::uint32_t kFlashWindow = 0x800000;    // addresses in code headers name the flash window
constexpr std::uint32_t kBootDescriptor = 0x100;    // the module's boot code descriptor
constexpr std::uint32_t kOwnDescriptor = 0x400;

struct Identity {
  std::uint16_t product_id;
  std::uint16_t version;
  std::string product;
  std::string serial;
};

Identity IdentityOf(const ExampleCamera& c, std::size_t index, std::uint16_t version) {
  char serial[16];
  std::snprintf(serial, sizeof serial, "QV%06zu", index + 1);
  return {c.product_id, version, std::string("HD Camera ") + c.chip, serial};
}

// Bytes that stand for code: repeatable for a chip and version.
Bytes Code(std::size_t size, const ExampleCamera& c, std::uint16_t version) {
  std::uint32_t x = 0x9E3779B9u ^ (std::uint32_t{static_cast<std::uint8_t>(c.chip[0])} << 16) ^
                    (std::uint32_t{static_cast<std::uint8_t>(c.chip[1])} << 8) ^ version;
  Bytes b(size);
  for (std::uint8_t& byte : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = static_cast<std::uint8_t>(x >> 24);
  }
  return b;
}

// A USB device descriptor with string indexes 1, 2 and 3.
std::array<std::uint8_t, 18> Descriptor(std::uint16_t vendor, std::uint16_t product, std::uint16_t release,
                                        bool strings = true) {
  std::array<std::uint8_t, 18> d{};
  std::copy(kDeviceDescriptorStart.begin(), kDeviceDescriptorStart.end(), d.begin());
  PutLe16(&d[8], vendor);
  PutLe16(&d[10], product);
  PutLe16(&d[12], release);
  d[14] = strings ? kStringManufacturer : 0;
  d[15] = strings ? kStringProduct : 0;
  d[16] = strings ? kStringSerialNumber : 0;
  d[17] = 1;  // one configuration
  return d;
}

void Put(Bytes& b, std::uint32_t at, std::span<const std::uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(), b.begin() + at);
}

// A length-prefixed string entry: 00 and the descriptor's length, then the descriptor.
// Answers where the entry ends.
std::uint32_t PutStringEntry(Bytes& b, std::uint32_t entry, const std::string& text) {
  const Bytes descriptor = BuildStringDescriptor(text);
  b[entry] = 0x00;
  b[entry + 1] = descriptor[0];
  Put(b, entry + 2, descriptor);
  return entry + 2 + static_cast<std::uint32_t>(descriptor.size());
}

// The header table: pointer, descriptor record, string entries (where the kind keeps
// them) and the sub-version where the chip's family reads it.
void PutHeaderTable(Bytes& b, const ExampleCamera& c, const Identity& id) {
  b[0] = 0x89;
  b[1] = c.header;
  PutBe16(&b[kHeaderTablePointer], kTable);
  if (const auto table = HeaderTableOf(c.kind)) {
    // The table's first entry points at the byte whose bit 0 selects the first record.
    PutBe16(&b[kTable], kTable + 0x40);
    b[kTable + 0x41] = 0x01;
    PutBe16(&b[kTable + table->descriptor], kRecord);
    b[kRecord] = b[kRecord + 1] = 0x00;
    Put(b, kRecord + 2, Descriptor(kMakerVendorId, id.product_id, kRelease));
    std::fill_n(b.begin() + kRecord + 20, 4, 0xFF);
    if (table->strings != 0) {
      const std::string texts[] = {kManufacturer, id.product, id.serial};
      for (std::uint32_t x = 1; x <= 3; ++x) {
        const std::uint32_t entry = kStringArea + 0x40 * (x - 1);
        PutBe16(&b[kTable + table->strings + 2 * x], static_cast<std::uint16_t>(entry));
        PutStringEntry(b, entry, texts[x - 1]);
      }
    }
  }
  const FamilyTraits& family = TraitsOf(RouteFamily(c.chip[0], c.chip[1]));
  if (family.subversion == SubVersionForm::kHeader) PutBe16(&b[kTable - family.subversion_back], id.version);
}

// Whether the image model finds an identity in the layout (kinds c, and e without the
// 89 16 header, keep none: their places all read the bytes at offset 0).
bool KeepsIdentity(const IdentityPlaces& places) {
  return places.reported && (places.vendor_id != 0 || places.product_id != 0 || places.release != 0);
}

// The identity where the image model looks for it: vendor, product, release and version.
bool PutIdentity(Bytes& b, char kind, const Identity& id) {
  IdentityPlaces places;
  if (GetIdentityPlaces(b.data(), b.size(), kind, &places) != S_OK || !places.reported) return false;
  if (!KeepsIdentity(places)) return kind == 'c';
  PutLe16(&b[places.vendor_id], kMakerVendorId);
  PutLe16(&b[places.product_id], id.product_id);
  PutLe16(&b[places.release], kRelease);
  if (places.version) PutBe16(&b[*places.version], id.version);
  return true;
}

// A custom sector at `address` with the device descriptor and the strings.
void PutCustomSector(Bytes& b, std::uint32_t address, const Identity& id) {
  CustomSectorDevice device;
  device.descriptor = Descriptor(kMakerVendorId, id.product_id, kRelease);
  device.manufacturer = kManufacturer;
  device.product = id.product;
  device.serial_number = id.serial;
  BuildCustomSector(&b[address], address, device);
}

Bytes Build(const ExampleCamera& c, const Identity& id) {
  Bytes b;
  switch (c.layout) {
    case Layout::kHeaderTable:
    case Layout::kV563:
      b = Code(kHeaderImageSize, c, id.version);
      PutHeaderTable(b, c, id);
      if (c.layout == Layout::kV563) Put(b, 0x0B, std::array<std::uint8_t, 4>{'V', '5', '6', '3'});
      break;
    case Layout::kPlaced: {
      // The header and its table pointer (the family reads the sub-version before the
      // table), then the descriptor and strings; the image ends with the last of them.
      const Placed placed = PlacedOf(c.kind);
      b = Code(0x10000, c, id.version);
      PutHeaderTable(b, c, id);
      if (placed.strings != 0) {
        b[placed.descriptor - 2] = 0x00;
        b[placed.descriptor - 1] = 0x12;
      }
      Put(b, placed.descriptor, Descriptor(kMakerVendorId, id.product_id, kRelease, placed.strings != 0));
      std::uint32_t end = placed.descriptor + 18;
      const std::string texts[] = {kManufacturer, id.product, id.serial};
      for (std::uint32_t x = 0; placed.strings != 0 && x < 3; ++x) end = PutStringEntry(b, placed.strings + placed.room * x, texts[x]);
      b.resize(end);
      break;
    }
    case Layout::kModeWord:
      b = Code(kHeaderImageSize, c, id.version);
      b[0] = 0x8A;
      b[1] = 0x0E;
      Put(b, kModeDescriptor, Descriptor(kMakerVendorId, id.product_id, kRelease));
      break;
    case Layout::kCodeBlock:
      b = Code(kCodeBlockSize, c, id.version);
      b[0] = 0x02;
      Put(b, kCodeHeaderMarker, std::array<std::uint8_t, 2>{'C', 'Y'});
      PutCustomSector(b, kCodeBlockCustom, id);
      break;
    case Layout::kCodeHeader:
      b = Code(kHeaderImageSize + kPrefixBlockLength, c, id.version);
      b[0] = 0x02;
      Put(b, kCodeHeaderMarker, std::array<std::uint8_t, 2>{0x95, 0x27});
      PutBe32(&b[kCodeHeaderFlagPair], 0);  // no secure flag
      PutBe16(&b[kCodeHeaderVersion], id.version);
      PutBe32(&b[kCodeHeaderCustomSector], kCodeHeaderCustom | kFlashWindow);
      PutCustomSector(b, kCodeHeaderCustom, id);
      break;
    case Layout::kModule:
      b = Code(kHeaderImageSize, c, id.version);
      b[0] = 0x89;
      b[1] = c.header;
      Put(b, kBootDescriptor, Descriptor(kMakerVendorId, kV309ProductId, kV309MinRelease, false));
      Put(b, kOwnDescriptor, Descriptor(kMakerVendorId, id.product_id, kRelease));
      break;
  }
  if (!PutIdentity(b, c.kind, id)) return {};
  // The code-header image carries its own prefix record, digest of all before it.
  if (c.layout == Layout::kCodeHeader) AttachPrefixRecord(b, kHeaderImageSize, kHeaderImageSize);
  return b;
}

// What the image model reads from an image against what was put in; empty when they agree.
std::string Check(const Bytes& b, const ExampleCamera& c, const Identity& id) {
  const char kind = ClassifyImage(b.data(), b.size());
  if (kind != c.kind) return std::string("kind ") + kind + ", not " + c.kind;
  if (!ImageKindFitsChip(b.data(), b.size(), kind, c.chip[0], KindNames::kImageModel)) {
    return std::string("kind ") + kind + " is not for chip " + c.chip;
  }
  ImageIdentity read;
  IdentityPlaces places;
  if (ReadImageIdentity(b.data(), b.size(), &read) != S_OK ||
      GetIdentityPlaces(b.data(), b.size(), kind, &places) != S_OK) {
    return "no identity";
  }
  if (KeepsIdentity(places) && (read.vendor_id != kMakerVendorId || read.product_id != id.product_id || read.release != kRelease ||
                                 (places.version && read.version != id.version))) {
    return "identity read back differs";
  }
  const std::string texts[] = {kManufacturer, id.product, id.serial};
  for (std::uint32_t type = kStringManufacturer; type <= kStringSerialNumber; ++type) {
    std::string text;
    const HRESULT hr = GetFWString(b.data(), b.size(), type, &text);
    // Kinds c, f, j, m, p and r keep no strings the image model can find.
    const bool kept = std::string_view("cfjmpr").find(kind) == std::string_view::npos;
    if (hr == S_OK ? text != texts[type - 1] : kept) return "string " + std::to_string(type) + " read back differs";
  }
  return {};
}

std::string Hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

std::string BenchText() {
  std::string text =
      "; Made by \"fwtool example-images examples\" (do not edit: the test suite makes it again\n"
      "; and compares). One camera of every chip code with a download path, each starting\n"
      "; with the older image of its chip (images/<chip>-old.bin, version 1.00); the image\n"
      "; to download is images/<chip>.bin (version 2.00). The format is described in\n"
      "; src/sim/Bench.h and examples/README.md.\n"
      "\n"
      "[Bench]\nRequestUs=1000\nByteUs=1\nRestartDelayMs=1500\n\n"
      "[Controller 0]\nPorts=16\n";
  for (std::size_t i = 0; i < std::size(kCameras); ++i) {
    const ExampleCamera& c = kCameras[i];
    const Identity id = IdentityOf(c, i, kOldVersion);
    text += std::string("\n[Camera cam-") + c.chip + "]\nHub=HCD0\nPort=" + std::to_string(i + 1) + "\nChip=" + c.chip +
            "\nVendorId=" + Hex4(kMakerVendorId) + "\nProductId=" + Hex4(c.product_id) + "\nRevision=" +
            Hex4(kRelease) + "\nManufacturer=" + kManufacturer + "\nProduct=" + id.product + "\nSerial=" + id.serial +
            "\nFlash=" + c.flash + "\nImage=images/" + c.chip + "-old.bin\n";
  }
  return text;
}

int RunExampleImages(const Args& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1) return Misuse(err, kName, "takes one folder");
  const std::string folder = args[0];
  const std::string images = JoinPath(folder, "images");
  std::string error;
  if (!IsFolder(folder)) return Failure(err, kName, folder + " is not a folder");
  if (!MakeFolder(images, &error)) return Failure(err, kName, "cannot make " + images + ": " + error);
  for (std::size_t i = 0; i < std::size(kCameras); ++i) {
    const ExampleCamera& c = kCameras[i];
    for (const std::uint16_t version : {kOldVersion, kNewVersion}) {
      const Identity id = IdentityOf(c, i, version);
      const Bytes image = Build(c, id);
      const std::string problem = image.empty() ? "no identity place" : Check(image, c, id);
      const std::string name = std::string(c.chip) + (version == kOldVersion ? "-old.bin" : ".bin");
      if (!problem.empty()) return Failure(err, kName, name + ": " + problem);
      if (const int code = WriteOutput(kName, JoinPath(images, name), image, err); code != kExitOk) return code;
      out << JoinPath(images, name) << "\n";
    }
  }
  const std::string bench = JoinPath(folder, "bench-images.ini");
  const std::string text = BenchText();
  const int code = WriteOutput(kName, bench, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, err);
  if (code == kExitOk) out << bench << "\n";
  return code;
}

}  // namespace

const Subcommand kExampleImagesCommand = {
    "example-images",
    "write the example images and the bench that starts with them",
    kUsage,
    RunExampleImages,
};

}  // namespace fw::tool
