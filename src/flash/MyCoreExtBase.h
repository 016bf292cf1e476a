// The common base of the chip families: the flash catalogue, image model and
// sector-transfer state, and the links to the owning device record.
#pragma once

#include "devlink/core.h"

namespace fw {

class CoreInterface;

class MyCoreExtBase : public core {
 public:
  MyCoreExtBase();
  ~MyCoreExtBase() override;

  // The owning record's shared state and the record itself (null for a stand-alone
  // object).
  core* shared = nullptr;
  CoreInterface* owner = nullptr;
};

// The customisation layer every family derives from; adds no data.
class MyCoreExtBaseCustom : public MyCoreExtBase {
 public:
  ~MyCoreExtBaseCustom() override;
};

}  // namespace fw
