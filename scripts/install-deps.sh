#!/usr/bin/env bash
# Installs every Debian package Flashwright needs to build, test and run.
# Idempotent; runs as root on a fresh Debian 12 machine (uses sudo when not root).
set -euo pipefail

packages=(
  build-essential   # g++, make
  cmake
  pkg-config
  libgtest-dev      # GoogleTest
  libgmock-dev      # GoogleMock
  libssl-dev        # OpenSSL libcrypto: AES-192-CBC, SHA-256
  openssl           # the command line, used by tests to check file interoperability
  linux-libc-dev    # linux/videodev2.h, linux/uvcvideo.h
  zlib1g-dev        # crc32: the DFU file suffix
  libusb-1.0-0-dev  # libusb-1.0: camera requests over usbfs, USB DFU transfers
  libudev-dev       # libudev: camera arrival and removal notifications for the window
  qt6-base-dev      # Qt 6 Widgets: the operator's window (its tests run on the offscreen platform)
  qt6-qpa-plugins   # Qt's platform plugins for a desktop session (X11)
  qt6-wayland       # Qt's platform plugin for a Wayland session without an X server
  fonts-dejavu-core # a font for the windows where the desktop brings none (offscreen rendering, screenshots)
  qt6-multimedia-dev  # Qt Multimedia: the camera preview window streams the camera through the system's capture stack
  gstreamer1.0-plugins-good  # v4l2src, through which Qt Multimedia's GStreamer backend streams a real camera
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then as_root=(sudo); fi
echo "Installing: ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
