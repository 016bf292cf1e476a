// Whether a graphical session is there to show a window in.
#pragma once

namespace fw {

// True when the environment names a display: a Wayland or X11 session (WAYLAND_DISPLAY,
// DISPLAY) or a chosen Qt platform (QT_QPA_PLATFORM, e.g. offscreen). Empty values count
// as unset. Only the environment is read; no connection is made.
bool DisplayAvailable();

}  // namespace fw
