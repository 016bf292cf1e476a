// The concrete family behind a family object, for the common operations that call an
// operation a family may have in its own form. Included by the common operations only.
#pragma once

#include "families/Core_032.h"
#include "families/Core_032F.h"
#include "families/Core_033.h"
#include "families/Core_039.h"
#include "families/Core_056.h"
#include "families/Core_057.h"
#include "families/Core_058.h"
#include "families/Core_061.h"
#include "families/Core_062.h"
#include "families/Core_062C.h"
#include "families/Core_063.h"
#include "families/Core_065.h"
#include "families/MyCoreExtBaseCustom.h"

namespace fw {

template <class Fn>
HRESULT MyCoreExtBaseCustom::Self(Fn&& fn) {
  if (!is_family_) return E_POINTER;
  switch (family_) {
    case Family::k058: return fn(static_cast<Core_058&>(*this));
    case Family::k056: return fn(static_cast<Core_056&>(*this));
    case Family::k057: return fn(static_cast<Core_057&>(*this));
    case Family::k061: return fn(static_cast<Core_061&>(*this));
    case Family::k063: return fn(static_cast<Core_063&>(*this));
    case Family::k062: return fn(static_cast<Core_062&>(*this));
    case Family::k062C: return fn(static_cast<Core_062C&>(*this));
    case Family::k032: return fn(static_cast<Core_032&>(*this));
    case Family::k039: return fn(static_cast<Core_039&>(*this));
    case Family::k032F: return fn(static_cast<Core_032F&>(*this));
    case Family::k033: return fn(static_cast<Core_033&>(*this));
    case Family::k065: return fn(static_cast<Core_065&>(*this));
  }
  return E_POINTER;
}

}  // namespace fw
