#include "families/Core_057.h"

namespace fw {

Core_057::~Core_057() = default;
Core_057_Custom::~Core_057_Custom() = default;

}  // namespace fw
