#include "families/Core_062.h"

namespace fw {

Core_062::~Core_062() = default;
Core_062_Custom::~Core_062_Custom() = default;

}  // namespace fw
