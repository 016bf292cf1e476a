#include "platform/Display.h"

#include <cstdlib>
#include <initializer_list>

namespace fw {

bool DisplayAvailable() {
  for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace fw
