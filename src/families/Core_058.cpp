#include "families/Core_058.h"

namespace fw {

Core_058::Core_058() : MyCoreExtBaseCustom(Family::k058) {}
Core_058::~Core_058() = default;
Core_058_Custom::~Core_058_Custom() = default;

}  // namespace fw
