// The device facade that the application calls. This file grows with the device
// library; so far it holds the log hooks the application installs once per process.
//
// The callback and level are remembered process-wide and handed to the trace log at
// once; facade construction and each camera initialisation hand them over again, so they
// survive a reset of the trace log (CDebugMessage::Release).
#pragma once

#include <cstdint>

#include "devlink/CDebugMessage.h"

namespace fw {

class camera {
 public:
  virtual ~camera() = default;

  static void SetLogCallback(LogCallback callback);
  static void SetLogLevel(std::uint32_t mask);

  // The remembered values (null callback and level 12 until set).
  static LogCallback RememberedLogCallback();
  static std::uint32_t RememberedLogLevel();
  // Hands the remembered callback (when not null) and level (when the application set
  // one) to the trace log again.
  static void ReapplyLogSettings();
};

}  // namespace fw
