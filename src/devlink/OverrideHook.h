// The override hook: every operation of the device facade first offers itself, by its
// qualified name ("camera::Download_FW") and its arguments, to an optional override
// library. The answer kNotOverridden (55688) lets the built-in code run; any other answer
// is the operation's result.
//
// The product itself never loads such a library, so by default every question is
// answered kNotOverridden. A library is an object with one entry per overridable name;
// InstallOverride hands one to the hook (tests do), UnloadOverride drops it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "platform/Result.h"

namespace fw {

// One argument handed to an override: a number, a text, or the address of a value the
// override fills in (an out argument) or reads (a buffer).
using OverrideArg = std::variant<std::int64_t, std::string_view, void*, const void*>;
using OverrideEntry = std::function<HRESULT(std::span<const OverrideArg>)>;

struct OverrideLibrary {
  // Entries by key (the part of the name after "::"); a missing key has no entry.
  std::map<std::string, OverrideEntry, std::less<>> entries;
  // The library's un-initialisation entry, if it has one (called with 0).
  std::function<void(int)> uninit;
};

// The overridable keys, in table order.
std::span<const std::string_view> OverridableNames();

HRESULT OverrideHook(std::string_view qualified_name, std::span<const OverrideArg> args = {});
// What every facade operation calls first: asks the hook and traces the answer at level
// 64 ("[PATCH] run %s (0x%X)\r\n"); the caller returns any answer but kNotOverridden.
HRESULT OfferOverride(std::string_view qualified_name, std::span<const OverrideArg> args = {});
// The same for the initialisation operations, which trace "[PATCH_INIT] %s (0x%X)\r\n"
// and carry on with their own work whatever the answer.
HRESULT OfferInitOverride(std::string_view qualified_name, std::span<const OverrideArg> args = {});

void InstallOverride(std::unique_ptr<OverrideLibrary> library);
void UnloadOverride();
bool OverrideLoaded();

}  // namespace fw
