#include "families/Core_032F.h"

namespace fw {

Core_032F::~Core_032F() = default;
Core_032F_Custom::~Core_032F_Custom() = default;

}  // namespace fw
