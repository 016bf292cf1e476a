// Loading the image a camera is to receive: the file found by the program folder rule,
// read whole, identified by the camera library, its checksums logged.
#pragma once

#include <string>

#include "app/AppContext.h"
#include "app/Target.h"

namespace fw::app {

// Loads `path` into the target's image. Resolves it (the program folder's file, the name
// as given, else the settings file's folder), reads it and identifies it with
// camera::Get_information_BIN (on the target's camera, or a camera object of its own
// when it has none). False, with the target's result 9 when the identification failed,
// and the log lines of the window.
bool LoadImageFile(AppContext& app, const std::string& path, Target* target);

}  // namespace fw::app
