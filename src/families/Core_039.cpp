#include "families/Core_039.h"

namespace fw {

Core_039::~Core_039() = default;
Core_039_Custom::~Core_039_Custom() = default;

}  // namespace fw
