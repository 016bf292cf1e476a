#include "families/Core_032.h"

namespace fw {

Core_032::~Core_032() = default;
Core_032_Custom::~Core_032_Custom() = default;

}  // namespace fw
