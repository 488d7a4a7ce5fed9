#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need.
# Fonts: DejaVu draws Latin, Cyrillic and Arabic; WenQuanYi Micro Hei Chinese,
# Japanese and Korean; Lohit Devanagari Hindi; FreeFont the few symbols no
# other has (the result card's copy button "⎘"); the colour emoji font the
# pages' pictographs (the key dialog's eye). Quick when all are present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libx11-dev libxrandr-dev libxext-dev libxrender-dev libxres-dev libxtst-dev
  libcurl4-openssl-dev nlohmann-json3-dev libicu-dev libfmt-dev libssl-dev
  libsecret-1-dev libpoppler-cpp-dev libpng-dev zlib1g-dev libbrotli-dev brotli
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-dejavu-core fonts-wqy-microhei fonts-lohit-deva fonts-freefont-ttf fonts-noto-color-emoji
  nodejs
  xvfb xauth openbox xdotool x11-utils x11-xserver-utils dbus dbus-x11 gnome-keyring
  xdg-utils libglib2.0-bin
  chromium webkit2gtk-driver imagemagick
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# npm may come from outside Debian (a newer one); take Debian's only when none is there.
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: missing packages: ${missing[*]} (run as root)" >&2
    exit 1
  fi
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
