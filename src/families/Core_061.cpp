#include "families/Core_061.h"

namespace fw {

Core_061::Core_061() : MyCoreExtBaseCustom(Family::k061) {}
Core_061::~Core_061() = default;
Core_061_Custom::~Core_061_Custom() = default;

}  // namespace fw
