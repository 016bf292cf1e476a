// Reading a bench file (the format is described in Bench.h).
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/Files.h"
#include "platform/Profile.h"
#include "sim/Bench.h"
#include "sim/DfuDevice.h"

namespace fw::sim {

namespace {

// ASCII lower-casing, used to compare section kinds, key names and keyword values without regard
// to case.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Strips only spaces and tabs; other whitespace is kept.
std::string Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Each separator ends a field, so "a,,b" gives "a", "", "b" and an empty text gives one empty
// field. Every field is trimmed.
std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(Trim(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// There is no sign, no blanks, and "0x" only when hex. The digit limit (8 hex, 10 decimal) keeps
// the value under 2^34, so the uint64 never overflows and callers range-check afterwards. "0x"
// alone is not stripped and then fails on 'x'. Example: "1F000" as hex gives 126976.
std::optional<std::uint64_t> ParseNumber(std::string_view text, bool hex) {
  if (hex && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.empty() || text.size() > (hex ? 8u : 10u)) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
  }
  return value;
}

// The keys of one section, read with checks; the first problem is kept in `error`.
class SectionReader {
 public:
  // keys_ keeps the names as written, in file order. values_ is keyed by the lower-cased name and
  // keeps the first value, so "port" and "Port" read the same entry.
  SectionReader(const ProfileSnapshot& profile, std::string section, std::string where)
      : section_(std::move(section)), where_(std::move(where)) {
    for (const std::string& key : profile.KeyNames(section_)) {
      keys_.push_back(key);
      if (!values_.contains(Lower(key))) values_[Lower(key)] = profile.Find(section_, key).value_or("");
    }
  }

  const std::string& Error() const { return error_; }
  bool Ok() const { return error_.empty(); }

  // Rejects keys outside `allowed` (a misspelt key would otherwise be ignored quietly).
  void AllowOnly(std::initializer_list<std::string_view> allowed) {
    for (const std::string& key : keys_) {
      const bool known = std::any_of(allowed.begin(), allowed.end(),
                                     [&](std::string_view k) { return Lower(k) == Lower(key); });
      if (!known) Problem("unknown key \"" + key + "\"");
    }
  }

  // An absent key gives nullopt. A present but blank key gives "", which callers treat as missing
  // or as an empty text, case by case.
  std::optional<std::string> Text(std::string_view key) {
    const auto it = values_.find(Lower(key));
    if (it == values_.end()) return std::nullopt;
    return Trim(it->second);
  }
  const std::vector<std::string>& Keys() const { return keys_; }
  std::string Text(std::string_view key, std::string_view def) { return Text(key).value_or(std::string(def)); }

  // An absent key gives nullopt and no problem. A malformed or out-of-range one records a problem
  // and also gives nullopt, so Hex and Dec fall back to their default while the next Ok() check
  // still fails. Example: Port=0 with min 1 gives "Port=0: expected a decimal number from 1 to
  // 255".
  std::optional<std::uint64_t> Number(std::string_view key, bool hex, std::uint64_t min, std::uint64_t max) {
    const auto text = Text(key);
    if (!text) return std::nullopt;
    const auto value = ParseNumber(*text, hex);
    if (!value || *value < min || *value > max) {
      Problem(std::string(key) + "=" + *text + ": expected a " + (hex ? "hexadecimal" : "decimal") +
              " number from " + std::to_string(min) + " to " + std::to_string(max));
      return std::nullopt;
    }
    return value;
  }
  std::uint32_t Hex(std::string_view key, std::uint32_t max, std::uint32_t def) {
    return static_cast<std::uint32_t>(Number(key, true, 0, max).value_or(def));
  }
  // Returns def when the key is absent or invalid; an invalid value has already been recorded as a
  // problem.
  std::int64_t Dec(std::string_view key, std::int64_t min, std::int64_t max, std::int64_t def) {
    const auto value = Number(key, false, static_cast<std::uint64_t>(min), static_cast<std::uint64_t>(max));
    return value ? static_cast<std::int64_t>(*value) : def;
  }

  // The fields of a colon-separated list item, each decimal or hexadecimal as `hex` says.
  std::optional<std::vector<std::uint64_t>> Fields(std::string_view key, std::string_view item,
                                                   std::initializer_list<bool> hex) {
    const std::vector<std::string> parts = Split(item, ':');
    std::vector<std::uint64_t> values;
    if (parts.size() == hex.size()) {
      auto kind = hex.begin();
      for (const std::string& part : parts) {
        const auto value = ParseNumber(part, *kind++);
        if (!value) break;
        values.push_back(*value);
      }
    }
    if (values.size() != hex.size()) {
      Problem(std::string(key) + ": \"" + std::string(item) + "\" is not a valid item");
      return std::nullopt;
    }
    return values;
  }

  // Keeps the first problem only, so later checks cannot hide the cause that came first.
  void Problem(const std::string& text) {
    if (error_.empty()) error_ = where_ + ": " + text;
  }

 private:
  std::string section_;
  std::string where_;
  std::vector<std::string> keys_;
  std::map<std::string, std::string> values_;  // by lower-case key: the first value in the file
  std::string error_;
};

// Image= and Descriptors= names that are relative are taken from the bench file's folder; absolute
// names are used as they are.
std::string ResolvePath(const std::string& folder, const std::string& name) {
  const std::filesystem::path path(name);
  return path.is_absolute() ? name : (std::filesystem::path(folder) / path).string();
}

// Reports the lower-cased text on error. The nullopt result always comes with a recorded problem,
// so callers dereference it only after Ok().
std::optional<DriverClass> ReadClass(SectionReader& r) {
  const std::string text = Lower(r.Text("Class", "imaging"));
  if (text == "imaging") return DriverClass::kImaging;
  if (text == "camera") return DriverClass::kCamera;
  r.Problem("Class=" + text + ": expected imaging or camera");
  return std::nullopt;
}

// Each key falls back to the value passed in: the struct defaults for [Bench] itself, and the
// [Bench] values for a camera.
BusTiming ReadTiming(SectionReader& r, const BusTiming& defaults) {
  BusTiming t = defaults;
  t.request_us = static_cast<std::uint32_t>(r.Dec("RequestUs", 0, 10000000, defaults.request_us));
  t.byte_us = static_cast<std::uint32_t>(r.Dec("ByteUs", 0, 1000000, defaults.byte_us));
  t.restart_delay_ms = static_cast<std::uint32_t>(r.Dec("RestartDelayMs", 0, 600000, defaults.restart_delay_ms));
  return t;
}

// Dec's minimum of 1 means a port of 0 can only come from a missing key. A malformed Port= has
// already recorded its own, more precise message.
Place ReadPlace(SectionReader& r) {
  Place place;
  const auto hub = r.Text("Hub");
  if (!hub || hub->empty()) r.Problem("Hub= is missing");
  place.hub = hub.value_or("");
  place.port = static_cast<int>(r.Dec("Port", 1, 255, 0));
  if (place.port == 0 && r.Ok()) r.Problem("Port= is missing");
  return place;
}

// The flash part of a camera section: a known part by name, with explicit values on top.
std::optional<FlashPart> ReadFlashPart(SectionReader& r) {
  // A named part is copied and explicit keys override its values. A part without a name starts
  // with no 90 or AB answers, and it needs FlashJedec=.
  FlashPart part;
  const auto name = r.Text("Flash");
  if (name && !name->empty()) {
    const FlashPart* known = FindFlashPart(*name);
    if (known == nullptr) {
      r.Problem("unknown flash part \"" + *name + "\"");
      return std::nullopt;
    }
    part = *known;
  } else {
    part.name = "custom";
    part.has_90 = false;  // an explicit part answers only what the bench gives it
    part.has_ab = false;
  }
  if (const auto jedec = r.Number("FlashJedec", true, 0, 0xFFFFFF)) {
    part.has_9f = true;
    // FlashJedec=EF3013 gives the three 9F bytes EF, 30, 13; FlashId90=EF12 below gives EF, 12.
    part.id_9f = {static_cast<std::uint8_t>(*jedec >> 16), static_cast<std::uint8_t>(*jedec >> 8),
                  static_cast<std::uint8_t>(*jedec)};
  } else if (!name || name->empty()) {
    if (r.Ok()) r.Problem("no flash part: give Flash= or FlashJedec= and FlashSize=");
    return std::nullopt;
  }
  if (const auto id90 = r.Number("FlashId90", true, 0, 0xFFFF)) {
    part.has_90 = true;
    part.id_90 = {static_cast<std::uint8_t>(*id90 >> 8), static_cast<std::uint8_t>(*id90)};
    part.reply_90.clear();
  }
  if (const auto idab = r.Number("FlashIdAB", true, 0, 0xFF)) {
    part.has_ab = true;
    part.id_ab = static_cast<std::uint8_t>(*idab);
    part.reply_ab.clear();
  }
  if (const auto size = r.Number("FlashSize", false, 4096, 0x10000000)) {
    part.size = static_cast<std::uint32_t>(*size);
  }
  // FlashSize= only checks the range, so 6000 gets through it and fails here. This check also
  // covers a named part whose own size is not a whole number of 4096-byte sectors.
  if (part.size == 0 || part.size % 4096 != 0) {
    if (r.Ok()) r.Problem("the flash size must be a non-zero multiple of 4096");
    return std::nullopt;
  }
  return part;
}

// Only keys that are present overwrite, so ROM strings start as copies of the run-time ones; a key
// given empty clears its string.
void ReadIdentityStrings(SectionReader& r, const char* prefix, UsbIdentity* identity) {
  const std::string p(prefix);
  if (auto v = r.Text(p + "Manufacturer")) identity->manufacturer = *v;
  if (auto v = r.Text(p + "Product")) identity->product = *v;
  if (auto v = r.Text(p + "Serial")) identity->serial = *v;
  if (auto v = r.Text(p + "FriendlyName")) identity->friendly_name = *v;
}

// Memory= (flash, otp or eeprom: what the "r" chip runs from) and Eeprom= (the size of
// the I2C EEPROM fitted, in bytes; none without it).
void ReadFirmwareMemories(SectionReader& r, VirtualChip& chip) {
  const auto memory = r.Text("Memory");
  const auto eeprom = r.Number("Eeprom", false, 0, I2cEeprom::kMaxBytes);
  // Either key on a chip whose code does not start with r is an error, even if the other key is
  // valid.
  if ((memory || eeprom) && !chip.HasFirmwareMemories()) {
    r.Problem("Memory= and Eeprom= need a chip whose code starts with r");
    return;
  }
  if (memory) {
    const std::string m = Lower(*memory);
    if (m == "flash" || m == "otp" || m == "eeprom") {
      // Register 0x0013 reports these modes: flash 1, otp 2, eeprom 3.
      chip.SetMemoryMode(m == "flash" ? 1 : m == "otp" ? 2 : 3);
    } else {
      r.Problem("Memory=" + *memory + ": expected flash, otp or eeprom");
    }
  }
  // Number checks only the 0 to kMaxBytes range; Fit decides the power-of-two rule, and a false
  // result is reported.
  if (eeprom && !chip.Eeprom().Fit(static_cast<std::uint32_t>(*eeprom))) {
    r.Problem("Eeprom=" + std::to_string(*eeprom) + ": expected a power of two from 128 to 65536");
  }
}

void ReadFaults(SectionReader& r, VirtualCamera& camera) {
  // A missing or empty key gives no items. Every comma-separated item is parsed on its own, so one
  // bad item does not drop the rest from being checked.
  const auto items = [&](std::string_view key) {
    const auto text = r.Text(key);
    std::vector<std::string> list;
    if (text && !text->empty()) list = Split(*text, ',');
    return list;
  };
  for (const std::string& item : items("FailRequest")) {
    // Example: 15:3:8007001F makes the third request of selector 15 fail with code 0x8007001F
    // (through MakeResult). The request number must lie from 1 to 0x7FFFFFFF to fit an int.
    if (auto f = r.Fields("FailRequest", item, {false, false, true}); f && (*f)[1] >= 1 && (*f)[1] <= 0x7FFFFFFF) {
      camera.FailRequest(static_cast<std::uint32_t>((*f)[0]), static_cast<int>((*f)[1]),
                         MakeResult(static_cast<std::uint32_t>((*f)[2])));
    } else if (f) {
      r.Problem("FailRequest: request numbers start at 1");
    }
  }
  for (const std::string& item : items("FailAlways")) {
    if (auto f = r.Fields("FailAlways", item, {false, true})) {
      camera.FailAlways(static_cast<std::uint32_t>((*f)[0]), MakeResult(static_cast<std::uint32_t>((*f)[1])));
    }
  }
  for (const std::string& item : items("NotReady")) {
    if (auto f = r.Fields("NotReady", item, {false, false}); f && (*f)[1] <= 0x7FFFFFFF) {
      camera.NotReady(static_cast<std::uint32_t>((*f)[0]), static_cast<int>((*f)[1]));
    }
  }
  for (const std::string& item : items("FlipByte")) {
    // Both fields are hex. 1000:01 makes selector-15 reads of address 0x1000 come back with bit 0
    // flipped.
    if (auto f = r.Fields("FlipByte", item, {true, true}); f && (*f)[1] <= 0xFF) {
      camera.FlipReadBack(static_cast<std::uint32_t>((*f)[0]), static_cast<std::uint8_t>((*f)[1]));
    } else if (f) {
      r.Problem("FlipByte: the mask is one byte");
    }
  }
  // VanishForMs= counts only with VanishAt=; without it the camera stays gone (kForever).
  if (const auto at = r.Number("VanishAt", false, 1, 0x7FFFFFFF)) {
    const auto back = r.Number("VanishForMs", false, 0, 0xFFFFFFFF);
    camera.VanishAtRequest(static_cast<int>(*at), back ? *back : UsbDevice::kForever);
  }
}

}  // namespace

HRESULT Bench::Load(const std::string& path, std::string* error) {
  ProfileSnapshot profile;
  if (const HRESULT hr = Profile(path).Load(&profile, error); hr != S_OK) return hr;
  // A bare file name has no parent folder, so "bench.ini" is read relative to ".".
  std::string folder = std::filesystem::path(path).parent_path().string();
  return Load(profile, path, folder.empty() ? "." : folder, error);
}

// Works in three passes: duplicate sections, then [Bench], so its defaults apply wherever it
// stands, then every section in file order, so a hub must come before what plugs into it. It stops
// at the first problem; whatever was added before that stays on the bench.
HRESULT Bench::Load(const ProfileSnapshot& profile, const std::string& path, const std::string& folder,
                    std::string* error) {
  const auto fail = [&](std::string text) {
    if (error != nullptr) *error = std::move(text);
    return E_INVALIDARG;
  };
  // Set before any section is read, because Image= and Descriptors= resolve against it.
  folder_ = folder;

  const std::vector<std::string> sections = profile.SectionNames();
  std::unordered_set<std::string> seen;
  for (const std::string& name : sections) {
    // Duplicates compare trimmed and lower-cased, so [Hub desk] and [hub DESK] clash.
    if (!seen.insert(Lower(Trim(name))).second) return fail(path + ": [" + name + "] appears twice");
  }

  BusTiming defaults;
  for (const std::string& name : sections) {
    if (Lower(Trim(name)) != "bench") continue;
    SectionReader r(profile, name, path + ": [" + name + "]");
    r.AllowOnly({"RequestUs", "ByteUs", "RestartDelayMs", "Driver"});
    defaults = ReadTiming(r, defaults);
    const std::string driver = Lower(r.Text("Driver", "ks"));
    if (driver == "uvcvideo") {
      driver_ = HostDriver::kUvcVideo;
    } else if (driver != "ks") {
      r.Problem("Driver=" + driver + ": expected ks or uvcvideo");
    }
    if (!r.Ok()) return fail(r.Error());
  }

  // The kind is the first word, lower-cased; the label is the trimmed rest with its case kept.
  // "[Camera  front ]" gives "camera" and "front".
  for (const std::string& name : sections) {
    const std::string trimmed = Trim(name);
    const std::size_t blank = trimmed.find_first_of(" \t");
    const std::string kind = Lower(trimmed.substr(0, blank));
    const std::string label = blank == std::string::npos ? std::string() : Trim(trimmed.substr(blank));
    const std::string where = path + ": [" + name + "]";
    SectionReader r(profile, name, where);
    std::string add_error;
    HRESULT hr = S_OK;

    if (kind == "bench") {
      // The [Bench] section was already read in the loop above.
      continue;
    } else if (kind == "controller") {
      r.AllowOnly({"Ports", "PciVendor", "PciDevice", "HubNumber"});
      ControllerConfig config;
      // The label must be a bare decimal 0 to 9; an empty label or a sign fails ParseNumber.
      const auto index = ParseNumber(label, false);
      if (!index || *index > 9) return fail(where + ": a controller section is [Controller n] with n 0 to 9");
      config.index = static_cast<int>(*index);
      config.ports = static_cast<int>(r.Dec("Ports", 1, 255, config.ports));
      config.pci_vendor = static_cast<std::uint16_t>(r.Hex("PciVendor", 0xFFFF, config.pci_vendor));
      config.pci_device = static_cast<std::uint16_t>(r.Hex("PciDevice", 0xFFFF, config.pci_device));
      // 0 (HubNumber= absent) lets AddController pick the next free number, so automatic numbers
      // follow file order.
      config.hub_number = static_cast<int>(r.Dec("HubNumber", 1, 9999, 0));
      if (!r.Ok()) return fail(r.Error());
      // Errors from the Add calls land in add_error and are reported with the section's name after
      // this chain.
      hr = AddController(config, &add_error);
    } else if (kind == "hub") {
      r.AllowOnly({"Hub", "Port", "Ports", "VendorId", "ProductId", "Revision", "HubNumber"});
      HubConfig config;
      config.label = label;
      const Place place = ReadPlace(r);
      config.ports = static_cast<int>(r.Dec("Ports", 1, 255, config.ports));
      config.vendor_id = static_cast<std::uint16_t>(r.Hex("VendorId", 0xFFFF, config.vendor_id));
      config.product_id = static_cast<std::uint16_t>(r.Hex("ProductId", 0xFFFF, config.product_id));
      config.revision = static_cast<std::uint16_t>(r.Hex("Revision", 0xFFFF, config.revision));
      config.hub_number = static_cast<int>(r.Dec("HubNumber", 1, 9999, 0));
      if (!r.Ok()) return fail(r.Error());
      hr = AddHub(config, place, &add_error);
    } else if (kind == "camera") {
      r.AllowOnly({"Hub", "Port", "Chip", "VendorId", "ProductId", "Revision", "Interface", "Manufacturer", "Product",
                   "Serial", "FriendlyName", "Guid", "UnitId", "Class", "VendorDriver", "Flash", "FlashJedec",
                   "FlashId90", "FlashIdAB", "FlashSize", "BlockLength", "Image", "FlashStatus", "FlashStatus2",
                   "RomVendorId", "RomProductId", "RomRevision", "RomManufacturer", "RomProduct", "RomSerial",
                   "RomFriendlyName", "RequestUs", "ByteUs", "RestartDelayMs", "FailRequest", "FailAlways",
                   "NotReady", "VanishAt", "VanishForMs", "FlipByte", "NotReadyAfterRestart", "FlashWpPin", "DfuPacket", "Secure",
                   "Memory", "Eeprom", "StringSector", "Plugged"});
      if (label.empty()) return fail(where + ": a camera needs a label ([Camera name])");
      const Place place = ReadPlace(r);
      CameraConfig config;
      const std::string chip = r.Text("Chip", "");
      if (chip.size() != 2) r.Problem("Chip= must name a two-letter chip code");
      if (chip.size() == 2) config.chip_code = {chip[0], chip[1]};
      UsbIdentity& id = config.identity;
      id.vendor_id = static_cast<std::uint16_t>(r.Hex("VendorId", 0xFFFF, id.vendor_id));
      const auto product_id = r.Number("ProductId", true, 0, 0xFFFF);
      if (!product_id && r.Ok()) r.Problem("ProductId= is missing");
      id.product_id = static_cast<std::uint16_t>(product_id.value_or(0));
      id.revision = static_cast<std::uint16_t>(r.Hex("Revision", 0xFFFF, id.revision));
      id.interface_number = static_cast<std::uint8_t>(r.Dec("Interface", 0, 30, 0));
      ReadIdentityStrings(r, "", &id);
      const std::vector<std::string>& keys = r.Keys();
      // Any key starting with "rom" switches on a separate ROM identity; each Rom key not given
      // keeps the run-time value.
      const bool rom = std::any_of(keys.begin(), keys.end(),
                                   [](const std::string& key) { return Lower(key).rfind("rom", 0) == 0; });
      if (rom) {
        UsbIdentity rom_id = id;
        rom_id.vendor_id = static_cast<std::uint16_t>(r.Hex("RomVendorId", 0xFFFF, id.vendor_id));
        rom_id.product_id = static_cast<std::uint16_t>(r.Hex("RomProductId", 0xFFFF, id.product_id));
        rom_id.revision = static_cast<std::uint16_t>(r.Hex("RomRevision", 0xFFFF, id.revision));
        ReadIdentityStrings(r, "Rom", &rom_id);
        config.rom_identity = rom_id;
      }
      config.guid_choice = static_cast<int>(r.Dec("Guid", 1, 2, 1));
      config.unit_id = static_cast<std::uint8_t>(r.Dec("UnitId", 1, 255, config.unit_id));
      // BlockLength= and DfuPacket= change the config only when given; otherwise CameraConfig's
      // own values stay.
      if (const auto length = r.Number("BlockLength", false, 1, 65536)) {
        config.block_length = static_cast<std::uint32_t>(*length);
      }
      if (const auto packet = r.Number("DfuPacket", false, 1, 4096)) {
        config.dfu_packet = static_cast<std::uint32_t>(*packet);
      }
      config.timing = ReadTiming(r, defaults);
      config.boot_not_ready = static_cast<int>(r.Dec("NotReadyAfterRestart", 0, 100000, config.boot_not_ready));
      // The pin level is inverted: 0 (held low) means asserted. It defaults to 1.
      config.wp_asserted = r.Dec("FlashWpPin", 0, 1, 1) == 0;
      config.secure = r.Dec("Secure", 0, 1, 0) == 1;
      // Example: 1F000 is sector 31 and passes; 1F800 records a problem and fails at the Ok()
      // check below.
      if (const auto sector = r.Number("StringSector", true, 0, 0xFFF000)) {
        if (*sector % 4096 != 0) r.Problem("StringSector= must be the address of a 4 KiB sector");
        config.string_sector = static_cast<std::uint32_t>(*sector);
      }
      const auto driver_class = ReadClass(r);
      const bool vendor_driver = r.Dec("VendorDriver", 0, 1, 0) == 1;
      const auto part = ReadFlashPart(r);
      const auto status1 = r.Hex("FlashStatus", 0xFF, 0);
      const auto status2 = r.Hex("FlashStatus2", 0xFF, 0);
      // ReadFlashPart and ReadClass return nullopt only after recording a problem, so passing this
      // check makes both dereferences below valid.
      if (!r.Ok()) return fail(r.Error());
      config.flash_part = *part;

      HRESULT created = S_OK;
      std::unique_ptr<VirtualCamera> camera = VirtualCamera::Create(label, config, Clock(), &created);
      // `created` is not put into the message; any Create failure is reported the same way.
      if (!camera) return fail(where + ": the camera cannot be built from these values");
      camera->SetClass(*driver_class);
      camera->SetVendorDriver(vendor_driver);
      // The image is copied before the status registers are set and before power-on, so the chip
      // starts with that content.
      if (const auto image = r.Text("Image"); image && !image->empty()) {
        const std::string file = ResolvePath(folder_, *image);
        std::string read_error;
        const HRESULT loaded = LoadFlashImage(*camera, file, &read_error);
        if (loaded == E_INVALIDARG) return fail(where + ": " + file + " is larger than the flash");
        if (loaded != S_OK) return fail(where + ": " + read_error);
      }
      camera->Flash().SetStatus(static_cast<std::uint8_t>(status1), static_cast<std::uint8_t>(status2));
      // This needs the built chip, so it runs after Create, and its problems get their own Ok()
      // check.
      ReadFirmwareMemories(r, camera->Chip());
      if (!r.Ok()) return fail(r.Error());
      // Fault injection and a requested Unplug are applied only after the camera has powered on.
      camera->PowerOn();
      ReadFaults(r, *camera);
      const bool plugged = r.Dec("Plugged", 0, 1, 1) == 1;
      if (!r.Ok()) return fail(r.Error());
      if (!plugged) camera->Unplug();
      // If the placement fails, the camera is destroyed along with the unique_ptr.
      hr = AddCamera(std::move(camera), place, &add_error);
    } else if (kind == "device") {
      r.AllowOnly({"Hub", "Port", "Descriptors", "Manufacturer", "Product", "Serial", "FriendlyName", "Class",
                   "VendorDriver"});
      if (label.empty()) return fail(where + ": a device needs a label ([Device name])");
      const Place place = ReadPlace(r);
      const auto driver_class = ReadClass(r);
      const bool vendor_driver = r.Dec("VendorDriver", 0, 1, 0) == 1;
      const std::string descriptors_name = r.Text("Descriptors", "");
      if (descriptors_name.empty() && r.Ok()) r.Problem("Descriptors= is missing");
      if (!r.Ok()) return fail(r.Error());
      const std::string file = ResolvePath(folder_, descriptors_name);
      std::vector<std::uint8_t> bytes;
      std::string read_error;
      if (ReadWholeFile(file, kDescriptorFile, &bytes, &read_error) != S_OK) return fail(where + ": " + read_error);
      const auto fields = ParseDeviceDescriptor(bytes);
      if (!fields) return fail(where + ": " + file + " does not start with a device descriptor");
      std::map<std::uint8_t, std::string> strings;
      // The string indices come from the device descriptor. Example: with iProduct 2, Product=X
      // stores "X" at index 2. Giving a text whose index is 0 is an error, and leaving a key out
      // adds no string.
      const std::pair<const char*, std::uint8_t> keys[] = {{"Manufacturer", fields->i_manufacturer},
                                                           {"Product", fields->i_product},
                                                           {"Serial", fields->i_serial_number}};
      for (const auto& [key, index] : keys) {
        const auto text = r.Text(key);
        if (!text) continue;
        if (index == 0) return fail(where + ": the device descriptor has no index for " + key);
        strings[index] = *text;
      }
      std::unique_ptr<PlainUsbDevice> device;
      if (PlainUsbDevice::Create(label, Clock(), bytes, std::move(strings), r.Text("FriendlyName", ""), &device) !=
          S_OK) {
        return fail(where + ": " + file + " holds no valid device and configuration descriptors");
      }
      device->SetClass(*driver_class);
      device->SetVendorDriver(vendor_driver);
      hr = AddDevice(std::move(device), place, &add_error);
    } else if (kind == "dfucamera") {
      r.AllowOnly({"Hub", "Port", "VendorId", "ProductId", "Revision", "DfuVendorId", "DfuProductId", "DfuRevision",
                   "Manufacturer", "Product", "Serial", "Attributes", "TransferSize", "DfuVersion", "MemorySize",
                   "DetachTimeoutMs", "BlockPollMs", "ManifestMs", "RestartDelayMs", "Mode", "Image"});
      if (label.empty()) return fail(where + ": a DFU camera needs a label ([DfuCamera name])");
      const Place place = ReadPlace(r);
      DfuDeviceConfig config;
      // The DFU-mode identity starts as a full copy of the run-time one, strings included, and
      // only its ids can be overridden.
      UsbIdentity& id = config.runtime;
      id.vendor_id = static_cast<std::uint16_t>(r.Hex("VendorId", 0xFFFF, id.vendor_id));
      const auto product_id = r.Number("ProductId", true, 0, 0xFFFF);
      if (!product_id && r.Ok()) r.Problem("ProductId= is missing");
      id.product_id = static_cast<std::uint16_t>(product_id.value_or(0));
      id.revision = static_cast<std::uint16_t>(r.Hex("Revision", 0xFFFF, id.revision));
      ReadIdentityStrings(r, "", &id);
      config.dfu_mode = id;
      config.dfu_mode.vendor_id = static_cast<std::uint16_t>(r.Hex("DfuVendorId", 0xFFFF, id.vendor_id));
      config.dfu_mode.product_id = static_cast<std::uint16_t>(r.Hex("DfuProductId", 0xFFFF, id.product_id));
      config.dfu_mode.revision = static_cast<std::uint16_t>(r.Hex("DfuRevision", 0xFFFF, id.revision));
      config.attributes = static_cast<std::uint8_t>(r.Hex("Attributes", 0x0F, config.attributes));
      config.transfer_size = static_cast<std::uint16_t>(r.Dec("TransferSize", 64, 65535, config.transfer_size));
      config.dfu_version = static_cast<std::uint16_t>(r.Hex("DfuVersion", 0xFFFF, config.dfu_version));
      // The memory size is 4096 bytes to 16 MiB (16 << 20 = 16777216).
      config.memory_size = static_cast<std::uint32_t>(r.Dec("MemorySize", 4096, 16 << 20, config.memory_size));
      config.detach_timeout_ms = static_cast<std::uint16_t>(r.Dec("DetachTimeoutMs", 0, 65535, config.detach_timeout_ms));
      config.block_poll_ms = static_cast<std::uint32_t>(r.Dec("BlockPollMs", 0, 0xFFFFFF, config.block_poll_ms));
      config.manifest_ms = static_cast<std::uint32_t>(r.Dec("ManifestMs", 0, 0xFFFFFF, config.manifest_ms));
      config.restart_ms = static_cast<std::uint32_t>(r.Dec("RestartDelayMs", 0, 600000, config.restart_ms));
      const std::string mode = Lower(r.Text("Mode", "runtime"));
      if (mode != "runtime" && mode != "dfu") r.Problem("Mode=" + mode + ": expected runtime or dfu");
      config.start_in_dfu_mode = mode == "dfu";
      if (!r.Ok()) return fail(r.Error());
      auto device = std::make_unique<DfuDevice>(label, Clock(), config);
      if (const auto image = r.Text("Image"); image && !image->empty()) {
        const std::string file = ResolvePath(folder_, *image);
        // The memory size is the file size limit; a larger image makes ReadWholeFile fail, and
        // that failure is reported.
        const FileKind memory{"the memory of this DFU camera", config.memory_size};
        std::vector<std::uint8_t> bytes;
        std::string read_error;
        if (ReadWholeFile(file, memory, &bytes, &read_error) != S_OK) return fail(where + ": " + read_error);
        device->SetMemory(bytes);
      }
      hr = AddDevice(std::move(device), place, &add_error);
    } else if (kind == "input") {
      // An input has no placement and may have an empty label; it joins the video source list in
      // file order.
      r.AllowOnly({"DevicePath", "FriendlyName", "Class"});
      VirtualInput input;
      input.label = label;
      input.device_path = r.Text("DevicePath", "");
      input.friendly_name = r.Text("FriendlyName", "");
      if (input.device_path.empty() && r.Ok()) r.Problem("DevicePath= is missing");
      const auto driver_class = ReadClass(r);
      if (!r.Ok()) return fail(r.Error());
      input.driver_class = *driver_class;
      AddVirtualInput(std::move(input));
    } else {
      return fail(where + ": unknown section kind \"" + kind +
                  "\" (expected Bench, Controller, Hub, Camera, DfuCamera, Device or Input)");
    }
    // hr is still S_OK for an input; otherwise it is the Add call's result.
    if (hr != S_OK) return fail(where + ": " + add_error);
  }
  return S_OK;
}

}  // namespace fw::sim
