#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test Corvala.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates python3
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libsqlite3-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libtomlplusplus-dev
  libmodest-dev libbrotli-dev
  libspng-dev libturbojpeg0-dev libgif-dev libwebp-dev libtiff-dev libstb-dev libqoi-dev libtinyexr-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev libbenchmark-dev
  webkit2gtk-driver xvfb xauth dbus-x11 fonts-dejavu-core python3 xclip clang-format
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# Node.js with npm for the web build; Debian's packages when there is none at all. A node too old
# for the toolchain is kept for the system and a pinned newer one is installed below.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The node the web build runs: the system's when it fits, else the pinned one in tools/node
# (npm installs the package of this machine's architecture only).
pinned_node() {
  local n
  for n in "$PWD"/tools/node/node_modules/node-linux-*/bin/node; do
    [ -x "$n" ] && { echo "$n"; return; }
  done
}
if ! node tools/node/fits.cjs 2>/dev/null; then
  build_node=$(pinned_node)
  if [ -z "$build_node" ] || ! "$build_node" tools/node/fits.cjs; then
    echo "Installing the pinned Node.js for the web build into tools/node"
    (cd tools/node && npm ci --no-audit --no-fund)
    # npm skips an optional package it cannot fetch or that does not fit this machine.
    build_node=$(pinned_node)
    if [ -z "$build_node" ]; then
      echo "Could not install Node.js for $(uname -m) from the npm registry into tools/node" >&2
      echo "(see: cd tools/node && npm ci --loglevel verbose)" >&2
      exit 1
    fi
    "$build_node" tools/node/fits.cjs
  fi
  PATH="$(dirname "$build_node"):$PATH"
  export PATH
fi

# The web interface's packages, exactly as locked.
if [ -f web/package-lock.json ] && [ ! -d web/node_modules ]; then
  (cd web && npm ci --no-audit --no-fund)
fi
