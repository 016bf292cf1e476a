// Whether a graphical session is there to show a window in.
#pragma once

#include <functional>
#include <string>

namespace fw {

// What the decision reads: the environment and two connection probes. The real ones read
// the process environment and connect for real; tests give fakes.
struct DisplayProbe {
  // The value of an environment variable; empty when unset.
  std::function<std::string(const char* name)> env;
  // Whether a stream socket listens at this local path ("@name": Linux's abstract
  // namespace, where X servers listen as well).
  std::function<bool(const std::string& path)> local_socket;
  // Whether a TCP connection to host:port can be made (briefly, with a time-out).
  std::function<bool(const std::string& host, int port)> tcp;
};

// The probe of this process: its environment, real connections.
DisplayProbe SystemDisplayProbe();

// True when a display named by the environment can be reached, so that Qt will not abort
// the process when it connects to it:
//   - QT_QPA_PLATFORM names the platform(s) to use ("xcb", "wayland;xcb", "offscreen"):
//     xcb counts when the X11 display can be reached, wayland when the Wayland socket
//     can, any other platform (offscreen, minimal, eglfs, vnc) needs no session;
//   - otherwise a reachable Wayland or X11 display.
// Wayland: the socket $WAYLAND_DISPLAY under $XDG_RUNTIME_DIR, or its absolute path. X11:
// DISPLAY as [host]:n[.screen]; without a host (or "unix") the server's local socket
// /tmp/.X11-unix/X<n> (abstract or in the file system), with one TCP port 6000 + n.
// Empty values count as unset. Nothing is sent over a connection made.
bool DisplayAvailable(const DisplayProbe& probe);
bool DisplayAvailable();

// The Qt platforms to try, in order, for the session found: QT_QPA_PLATFORM when it is
// set (the user's choice), else those of the reachable displays, Wayland before X11
// ("wayland;xcb", "wayland", "xcb"; empty when none). Qt's own default would try X11
// alone on a Wayland session without an X server, and abort.
std::string QtPlatformsToTry(const DisplayProbe& probe);

}  // namespace fw
