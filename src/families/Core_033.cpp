#include "families/Core_033.h"

namespace fw {

Core_033::~Core_033() = default;
Core_033_Custom::~Core_033_Custom() = default;

}  // namespace fw
