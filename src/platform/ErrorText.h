// The system's text for a result code, as shown in trace and status lines
// ("[0x%X] %s\r\n"). Codes the device library uses have the texts the operator knows
// from the Windows tool; errno-carrying codes give strerror; anything else a generic text.
#pragma once

#include <string>

#include "platform/Result.h"

namespace fw {

std::string SystemText(HRESULT code);

// The system's text of an errno (strerror, safe on any thread).
std::string ErrnoText(int err);

}  // namespace fw
