#include "families/Core_056.h"

namespace fw {

Core_056::~Core_056() = default;
Core_056_Custom::~Core_056_Custom() = default;

}  // namespace fw
