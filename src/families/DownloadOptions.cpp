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

int DownloadOptionList::Remove(std::uint32_t code) {
  const auto before = items_.size();
  std::erase_if(items_, [code](const Item& item) { return item.code == code; });
  return static_cast<int>(before - items_.size());
}

DownloadOptionList MergeDownloadOptions(const DownloadOptionList* caller, const DownloadOptionList& built_in) {
  if (caller == nullptr || !caller->Valid()) return built_in;
  DownloadOptionList merged = *caller;
  for (const DownloadOptionList::Item& item : built_in.Items()) {
    // An item of the same code in the caller's list wins; a full list keeps what it has.
    const bool lacks = std::none_of(merged.Items().begin(), merged.Items().end(),
                                    [&](const DownloadOptionList::Item& own) { return own.code == item.code; });
    if (lacks) merged.Add(item.code, item.data);
  }
  return merged;
}

}  // namespace fw
