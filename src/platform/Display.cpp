#include "platform/Display.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace fw {

namespace {

constexpr int kX11TcpBase = 6000;
constexpr int kTcpTimeoutMs = 1000;

// Closes a socket at the end of a scope.
struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

bool ConnectLocal(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const bool abstract = !path.empty() && path[0] == '@';
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  if (abstract) address.sun_path[0] = '\0';
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 0 : 1));
  Socket s{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (s.fd < 0) return false;
  return ::connect(s.fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
}

bool ConnectTcp(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  bool reached = false;
  for (addrinfo* a = found; a != nullptr && !reached; a = a->ai_next) {
    Socket s{::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol)};
    if (s.fd < 0) continue;
    if (::connect(s.fd, a->ai_addr, a->ai_addrlen) == 0) {
      reached = true;
      break;
    }
    if (errno != EINPROGRESS) continue;
    pollfd p{s.fd, POLLOUT, 0};
    if (::poll(&p, 1, kTcpTimeoutMs) != 1) continue;
    int error = 0;
    socklen_t size = sizeof error;
    reached = ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
  ::freeaddrinfo(found);
  return reached;
}

bool WaylandReachable(const DisplayProbe& probe) {
  const std::string name = probe.env("WAYLAND_DISPLAY");
  if (name.empty()) return false;
  if (name[0] == '/') return probe.local_socket(name);
  const std::string runtime = probe.env("XDG_RUNTIME_DIR");
  if (runtime.empty()) return false;
  return probe.local_socket(runtime + "/" + name);
}

bool X11Reachable(const DisplayProbe& probe) {
  const std::string display = probe.env("DISPLAY");
  const std::size_t colon = display.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = display.substr(0, colon);
  // [protocol/]host: the protocol names the transport; only the host counts here.
  if (const std::size_t slash = host.find('/'); slash != std::string::npos) host = host.substr(slash + 1);
  const std::string rest = display.substr(colon + 1);
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0 || digits > 5) return false;
  const int number = std::atoi(rest.substr(0, digits).c_str());
  if (host.empty() || host == "unix") {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    return probe.local_socket("@" + path) || probe.local_socket(path);
  }
  return probe.tcp(host, kX11TcpBase + number);
}

}  // namespace

DisplayProbe SystemDisplayProbe() {
  DisplayProbe probe;
  probe.env = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value != nullptr ? value : "");
  };
  probe.local_socket = ConnectLocal;
  probe.tcp = ConnectTcp;
  return probe;
}

bool DisplayAvailable(const DisplayProbe& probe) {
  const std::string platforms = probe.env("QT_QPA_PLATFORM");
  if (platforms.empty()) return WaylandReachable(probe) || X11Reachable(probe);
  std::string_view rest = platforms;
  while (!rest.empty()) {
    const std::size_t end = rest.find(';');
    std::string_view entry = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    entry = entry.substr(0, entry.find(':'));  // "xcb:option" names the platform xcb
    if (entry.empty()) continue;
    if (entry == "xcb") {
      if (X11Reachable(probe)) return true;
    } else if (entry.substr(0, 7) == "wayland") {
      if (WaylandReachable(probe)) return true;
    } else {
      return true;
    }
  }
  return false;
}

bool DisplayAvailable() { return DisplayAvailable(SystemDisplayProbe()); }

std::string QtPlatformsToTry(const DisplayProbe& probe) {
  std::string platforms = probe.env("QT_QPA_PLATFORM");
  if (!platforms.empty()) return platforms;
  if (WaylandReachable(probe)) platforms = "wayland";
  if (X11Reachable(probe)) platforms += platforms.empty() ? "xcb" : ";xcb";
  return platforms;
}

}  // namespace fw
