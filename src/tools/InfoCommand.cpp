// fwtool info: what the image model sees in a firmware image file.
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "image/ImageLayout.h"
#include "image/ImageProtection.h"
#include "image/ImageStrings.h"
#include "tools/ToolCommand.h"

namespace fw::tool {

namespace {

constexpr const char* kName = "info";

constexpr const char* kUsage =
    "usage: fwtool info <image>\n"
    "\n"
    "Prints what the tool recognises in a plain firmware image (an enciphered container\n"
    "must be deciphered first with fwtool decrypt): the image kind (a letter c to u, u\n"
    "unknown), its form (kinds k, q, s, t), the code offset, the custom sector, the prefix\n"
    "attribute address, the USB identity the image carries (vendor id, product id,\n"
    "release, version word) and its manufacturer, product and serial-number strings.\n"
    "A field the image does not carry shows \"-\" with the lookup's result code.\n";

std::string Hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

std::string Absent(HRESULT hr) { return "- [" + Hex(static_cast<std::uint32_t>(hr), 8) + "]"; }

std::string FormText(char kind, std::uint8_t form) {
  if (kind == 'k') return std::string(1, static_cast<char>(form));
  return Hex(form, 2);
}

int RunInfo(const Args& args, std::ostream& out, std::ostream& err) {
  if (args.size() == 1 && IsHelpSwitch(args[0])) {
    out << kUsage;
    return kExitOk;
  }
  if (args.size() != 1) return Misuse(err, kName, "takes one image file");
  std::vector<std::uint8_t> image;
  if (const int code = ReadInput(kName, args[0], kImageFile, err, &image); code != kExitOk) return code;
  const std::uint8_t* data = image.data();  // never null: an empty file was refused
  const std::size_t size = image.size();

  std::vector<std::vector<std::string>> rows;
  const char kind = ClassifyImage(data, size);
  rows.push_back({"kind", std::string(1, kind)});
  rows.push_back({"size", Hex(static_cast<std::uint32_t>(size), 8)});
  std::uint8_t form = 0;
  HRESULT hr = GetFWType(data, &form, size, kind);
  rows.push_back({"form", hr == E_NOTIMPL ? "-" : Succeeded(hr) ? FormText(kind, form) : FormText(kind, form) + " " + Absent(hr)});
  std::uint32_t value = 0;
  hr = GetFWCodeOffset(data, size, &value);
  rows.push_back({"code offset", Succeeded(hr) ? Hex(value, 8) : Absent(hr)});
  hr = GetFWCustomSector(data, size, &value);
  rows.push_back({"custom sector", Succeeded(hr) ? Hex(value, 8) : Absent(hr)});
  hr = GetFWPrefixAttrAddr(data, size, &value);
  rows.push_back({"prefix attribute", Succeeded(hr) ? Hex(value, 8) : Absent(hr)});
  ImageIdentity id;
  hr = ReadImageIdentity(data, size, &id);
  if (Succeeded(hr)) {
    rows.push_back({"vendor id", Hex(id.vendor_id, 4)});
    rows.push_back({"product id", Hex(id.product_id, 4)});
    rows.push_back({"release", Hex(id.release, 4)});
    rows.push_back({"version", Hex(id.version, 4)});
  } else {
    rows.push_back({"identity", Absent(hr)});
  }
  const char* names[] = {"manufacturer", "product", "serial number"};
  for (std::uint32_t type = kStringManufacturer; type <= kStringSerialNumber; ++type) {
    std::string text;
    hr = GetFWString(data, size, type, &text);
    rows.push_back({names[type - 1], hr == S_OK ? "\"" + text + "\"" : Absent(hr)});
  }
  PrintTable(rows, out);
  return kExitOk;
}

}  // namespace

const Subcommand kInfoCommand = {
    kName,
    "show kind, layout, identity and strings of a firmware image",
    kUsage,
    RunInfo,
};

}  // namespace fw::tool
