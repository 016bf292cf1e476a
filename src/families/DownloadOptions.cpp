#include "families/DownloadOptions.h"

#include <algorithm>

namespace fw {

int DownloadOptionList::Add(std::uint32_t code, std::vector<std::uint8_t> data) {
  if (code == 0 || items_.size() >= kCapacity) return -1;
  items_.push_back({code, std::move(data)});
  return static_cast<int>(items_.size() - 1);
}

const DownloadOptionList::Item* DownloadOptionList::Find(std::uint32_t code) const {
  const auto it = std::find_if(items_.begin(), items_.end(), [code](const Item& item) {
    return code != 0 && (item.code & code) == code;
  });
  return it == items_.end() ? nullptr : &*it;
}

bool DownloadOptionList::Has(std::uint32_t code) const { return Find(code) != nullptr; }

}  // namespace fw
