// The shared library's camera access: the facade, installed when the library is loaded
// unless the program installed its own. Cameras are found through the platform backend
// the program installed, else the one its environment names (FLASHWRIGHT_SIM or Linux).
#include "dfu/camera/FacadeCameraLibrary.h"
#include "platform/Backend.h"
#include "platform/select/BackendSelect.h"

namespace fw::dfu {
namespace {

struct InstallDefaultCamera {
  InstallDefaultCamera() {
    if (ActiveCameraLibrary() == nullptr) SetCameraLibrary(&library);
    if (ActiveBackend().inputs == nullptr) InstallBackendFromEnvironment();
  }
  FacadeCameraLibrary library;
};

InstallDefaultCamera g_default_camera;

}  // namespace
}  // namespace fw::dfu
