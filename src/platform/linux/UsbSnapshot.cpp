#include "platform/linux/UsbSnapshot.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/ErrorText.h"
#include "platform/Files.h"
#include "platform/Paths.h"

namespace fw {

namespace {

namespace fs = std::filesystem;

constexpr HRESULT kFolderNotEmpty = HRESULT_FROM_WIN32(145);  // ERROR_DIR_NOT_EMPTY

// The attributes discovery reads.
constexpr const char* kDeviceAttributes[] = {
    "busnum",   "devnum",   "devpath",  "idVendor", "idProduct", "bcdDevice", "bDeviceClass", "maxchild",
    "bConfigurationValue", "manufacturer", "product", "serial",
};
constexpr const char* kInterfaceAttributes[] = {
    "bInterfaceNumber", "bAlternateSetting", "bInterfaceClass", "bInterfaceSubClass", "bInterfaceProtocol",
};
constexpr const char* kVideoNodeAttributes[] = {"name", "dev"};

class Copier {
 public:
  Copier(const SysfsRoot& from, const std::string& dir) : sys_(fs::path(from.sys)), out_(fs::path(dir) / "sys") {}

  // The folder a link of the source leads to, as a path below the source's sysfs root;
  // empty when it leads elsewhere or nowhere.
  fs::path Inside(const fs::path& link) const {
    std::error_code error;
    const fs::path target = fs::canonical(link, error);
    if (error) return {};
    const fs::path root = fs::canonical(sys_, error);
    if (error) return {};
    const fs::path relative = target.lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..") return {};
    return relative;
  }

  // Copies the attributes of one folder that exist.
  HRESULT CopyAttributes(const fs::path& relative, std::span<const char* const> names, bool descriptors) {
    const fs::path to = out_ / relative;
    if (const HRESULT hr = MakeFolder(to); Failed(hr)) return hr;
    for (const char* name : names) {
      std::vector<std::uint8_t> bytes;
      if (ReadWholeFile((sys_ / relative / name).string(), kAttributeFile, &bytes) != S_OK) continue;
      if (const HRESULT hr = WriteWholeFile((to / name).string(), bytes, error_); Failed(hr)) return hr;
    }
    if (descriptors) {
      std::vector<std::uint8_t> bytes;
      if (ReadWholeFile((sys_ / relative / "descriptors").string(), kDescriptorFile, &bytes) == S_OK) {
        if (const HRESULT hr = WriteWholeFile((to / "descriptors").string(), bytes, error_); Failed(hr)) return hr;
      }
    }
    return S_OK;
  }

  HRESULT MakeFolder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (!error) return S_OK;
    *error_ = "cannot create " + folder.string() + ": " + error.message();
    return ResultFromErrno(error.value());
  }

  // A relative link at `link` to the snapshot's folder `relative` (below sys).
  HRESULT Link(const fs::path& link, const fs::path& relative) {
    if (const HRESULT hr = MakeFolder(link.parent_path()); Failed(hr)) return hr;
    std::error_code error;
    fs::create_directory_symlink((out_ / relative).lexically_relative(link.parent_path()), link, error);
    if (!error) return S_OK;
    *error_ = "cannot create " + link.string() + ": " + error.message();
    return ResultFromErrno(error.value());
  }

  const fs::path& sys() const { return sys_; }
  const fs::path& out() const { return out_; }
  void set_error(std::string* error) { error_ = error; }

 private:
  fs::path sys_;
  fs::path out_;
  std::string* error_ = nullptr;
};

}  // namespace

SysfsRoot SnapshotRoot(const std::string& dir) { return {JoinPath(dir, "sys"), JoinPath(dir, "dev")}; }

HRESULT TakeUsbSnapshot(const SysfsRoot& from, const std::string& dir, SnapshotCount* count, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  SnapshotCount counted;
  std::error_code fs_error;
  if (fs::exists(dir, fs_error) && !fs::is_empty(dir, fs_error)) {
    *error = dir + " exists and is not an empty folder";
    return kFolderNotEmpty;
  }
  Copier copier(from, dir);
  copier.set_error(error);
  if (const HRESULT hr = copier.MakeFolder(fs::path(dir) / "dev"); Failed(hr)) return hr;
  if (const HRESULT hr = copier.MakeFolder(copier.out() / "bus/usb/devices"); Failed(hr)) return hr;
  if (const HRESULT hr = copier.MakeFolder(copier.out() / "class/video4linux"); Failed(hr)) return hr;

  // USB devices and interfaces, by their links in bus/usb/devices.
  const fs::path devices = copier.sys() / "bus/usb/devices";
  for (fs::directory_iterator it(devices, fs_error), end; !fs_error && it != end; it.increment(fs_error)) {
    const std::string name = it->path().filename().string();
    const fs::path relative = copier.Inside(it->path());
    if (relative.empty()) continue;  // gone since it was listed
    const bool interface = name.find(':') != std::string::npos;
    const HRESULT hr = interface ? copier.CopyAttributes(relative, kInterfaceAttributes, false)
                                 : copier.CopyAttributes(relative, kDeviceAttributes, true);
    if (Failed(hr)) return hr;
    if (const HRESULT linked = copier.Link(copier.out() / "bus/usb/devices" / name, relative); Failed(linked)) {
      return linked;
    }
    ++(interface ? counted.interfaces : counted.devices);
  }
  if (fs_error && fs_error != std::errc::no_such_file_or_directory) {
    *error = "cannot list " + devices.string() + ": " + fs_error.message();
    return ResultFromErrno(fs_error.value());
  }

  // Video nodes, by their links in class/video4linux, with the link to their parent.
  fs_error.clear();
  const fs::path nodes = copier.sys() / "class/video4linux";
  for (fs::directory_iterator it(nodes, fs_error), end; !fs_error && it != end; it.increment(fs_error)) {
    const std::string name = it->path().filename().string();
    const fs::path relative = copier.Inside(it->path());
    if (relative.empty()) continue;
    if (const HRESULT hr = copier.CopyAttributes(relative, kVideoNodeAttributes, false); Failed(hr)) return hr;
    const fs::path parent = copier.Inside(it->path() / "device");
    if (!parent.empty()) {
      if (const HRESULT hr = copier.MakeFolder(copier.out() / parent); Failed(hr)) return hr;
      if (const HRESULT hr = copier.Link(copier.out() / relative / "device", parent); Failed(hr)) return hr;
    }
    if (const HRESULT hr = copier.Link(copier.out() / "class/video4linux" / name, relative); Failed(hr)) return hr;
    ++counted.video_nodes;
  }
  if (fs_error && fs_error != std::errc::no_such_file_or_directory) {
    *error = "cannot list " + nodes.string() + ": " + fs_error.message();
    return ResultFromErrno(fs_error.value());
  }
  if (count != nullptr) *count = counted;
  return S_OK;
}

}  // namespace fw
