#include "flash/MyCoreExtBase.h"

namespace fw {

MyCoreExtBase::MyCoreExtBase() = default;
MyCoreExtBase::~MyCoreExtBase() = default;

}  // namespace fw
