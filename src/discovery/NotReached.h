// The maker's cameras that an enumeration saw but could not list: USB video functions
// whose device carries a vendor extension unit (as the hub walk reads its configuration)
// and that are not in the camera list, because their control could not be opened (no
// access to the node, a camera that is gone) or their chip did not answer. Tools and the
// application show them with the reason, so that a camera the user can see is never
// silently missing from a listing.
#pragma once

#include <string>
#include <vector>

#include "discovery/Discovery.h"
#include "platform/Result.h"

namespace fw {

struct CameraNotReached {
  std::string device_path;
  OSDeviceInfo info;  // as Get_information_OS_By_DevicePath gives it, with the input's name
  // Why it is not listed: the failure of opening its control, or S_OK when the control
  // opened and so its chip did not answer the identification.
  HRESULT open_result = S_OK;
};

// Looks at the video inputs of the active backend that the camera list of the last
// enumeration (m_cam_finder::Howmany_Quorvan_Camera) does not hold, in the system's order.
// Makes no request to a camera. Fails with the failure of the input listing.
HRESULT CamerasNotReached(std::vector<CameraNotReached>* cameras);

}  // namespace fw
