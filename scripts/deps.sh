#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test Corvala. Every way it can stop
# says why in one line on standard error.
set -Eeuo pipefail
trap 'echo "deps.sh: stopped: \"$BASH_COMMAND\" failed (exit status $?, line $LINENO)" >&2' ERR
cd "$(dirname "$0")/.."

stop() {
  trap - ERR
  echo "deps.sh: $*" >&2
  exit 1
}

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates python3
  libgtk-3-dev libwebkit2gtk-4.1-dev bubblewrap xdg-dbus-proxy
  libsqlite3-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libtomlplusplus-dev
  libmodest-dev libbrotli-dev
  libspng-dev libturbojpeg0-dev libgif-dev libwebp-dev libtiff-dev libstb-dev libqoi-dev libtinyexr-dev
  librsvg2-bin desktop-file-utils
  libgtest-dev libgmock-dev libcpp-httplib-dev libbenchmark-dev
  fonts-noto-color-emoji # emoji in answers and the greeting: a minimal system has no font for them
  webkit2gtk-driver xvfb xauth dbus-x11 fonts-dejavu-core xclip x11-apps x11-utils xdotool clang-format clang-tidy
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
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || stop "missing packages and no sudo to install them as root: ${missing[*]}"
    sudo="sudo"
  fi
  echo "Installing: ${missing[*]}"
  $sudo apt-get update || stop "apt-get update failed; the packages above could not be installed"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}" ||
    stop "apt-get could not install: ${missing[*]}"
fi
command -v node >/dev/null 2>&1 || stop "no node on PATH after installing Debian's nodejs"
command -v npm >/dev/null 2>&1 || stop "no npm on PATH after installing Debian's npm"

# The node the web build runs: the system's when it fits, else the pinned one in tools/node
# (npm installs the package of this machine's architecture only). Prints nothing when there is
# none yet.
pinned_node() {
  local n
  for n in "$PWD"/tools/node/node_modules/node-linux-*/bin/node; do
    if [ -x "$n" ]; then
      echo "$n"
      return 0
    fi
  done
  return 0
}
if node tools/node/fits.cjs 2>/dev/null; then
  echo "Building the web interface with the system's Node.js $(node --version)"
else
  build_node=$(pinned_node)
  if [ -z "$build_node" ] || ! "$build_node" tools/node/fits.cjs; then
    echo "The system's Node.js $(node --version) is too old for the web build;" \
      "installing the pinned Node.js into tools/node"
    (cd tools/node && npm ci --no-audit --no-fund) ||
      stop "npm could not install the pinned Node.js into tools/node (see: cd tools/node && npm ci --loglevel verbose)"
    # npm skips an optional package it cannot fetch or that does not fit this machine.
    build_node=$(pinned_node)
    [ -n "$build_node" ] ||
      stop "npm installed no pinned Node.js for $(uname -m) (its download failed, or the registry has none for" \
        "this machine: cd tools/node && npm ci --loglevel verbose); or install Node.js 20.19, 22.12 or newer"
    "$build_node" tools/node/fits.cjs || stop "the pinned Node.js in tools/node does not run here"
  fi
  echo "Building the web interface with the pinned Node.js $("$build_node" --version)"
  PATH="$(dirname "$build_node"):$PATH"
  export PATH
fi

# The web interface's packages, exactly as locked; again after an install that broke off or a
# changed lock file (npm writes its own copy of the lock last).
if [ -f web/package-lock.json ] && { [ ! -f web/node_modules/.package-lock.json ] ||
  [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; }; then
  (cd web && npm ci --no-audit --no-fund) || stop "npm could not install the web interface's packages (cd web && npm ci)"
fi
