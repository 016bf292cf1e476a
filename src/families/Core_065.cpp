#include "families/Core_065.h"

namespace fw {

Core_065::~Core_065() = default;
Core_065_Custom::~Core_065_Custom() = default;

}  // namespace fw
