#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test Corvala.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates python3
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libsqlite3-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libtomlplusplus-dev
  libmodest-dev libbrotli-dev
  libspng-dev libturbojpeg0-dev libgif-dev libwebp-dev libtiff-dev libstb-dev libqoi-dev libtinyexr-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev libbenchmark-dev
  webkit2gtk-driver xvfb xauth dbus-x11 fonts-dejavu-core python3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# Node.js 20 or newer with npm (the web build's toolchain needs it); Debian's packages only
# when no node is installed at all.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The web interface's packages, exactly as locked.
if [ -f web/package-lock.json ] && [ ! -d web/node_modules ]; then
  (cd web && npm ci --no-audit --no-fund)
fi
