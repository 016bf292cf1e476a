#include "families/Core_062C.h"

namespace fw {

Core_062C::~Core_062C() = default;
Core_062C_Custom::~Core_062C_Custom() = default;

}  // namespace fw
