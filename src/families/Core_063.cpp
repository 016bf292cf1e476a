#include "families/Core_063.h"

namespace fw {

Core_063::~Core_063() = default;
Core_063_Custom::~Core_063_Custom() = default;

}  // namespace fw
