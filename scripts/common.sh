# Shared by run-example and run-tests: where the project is and how to make
# sure the Debian packages it builds with are installed.
# shellcheck shell=bash

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="$ROOT/build"

# Debian packages the build needs (OpenMP's runtime, libgomp1, comes with g++).
REQUIRED_PACKAGES=(cmake ninja-build g++ libgtest-dev libbenchmark-dev)

package_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# ensure_packages [extra packages...]: installs REQUIRED_PACKAGES and the
# extra ones that are missing.
ensure_packages() {
  local missing=()
  local pkg
  local wanted=("${REQUIRED_PACKAGES[@]}" "$@")
  if ! command -v dpkg-query >/dev/null 2>&1; then
    for pkg in cmake ninja g++; do
      command -v "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
    done
    if ((${#missing[@]})); then
      echo "error: missing tools: ${missing[*]}; this script installs them only on Debian-based systems." >&2
      exit 1
    fi
    return 0
  fi
  for pkg in "${wanted[@]}"; do
    package_installed "$pkg" || missing+=("$pkg")
  done
  ((${#missing[@]})) || return 0
  if [[ $(id -u) -ne 0 ]]; then
    echo "error: missing Debian packages: ${missing[*]}" >&2
    echo "Install them as root, e.g.: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing missing packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
}

# Configures build/ (Ninja, Release unless the cache already says otherwise)
# with any extra cache options given.
configure_build() {
  if [[ -f "$BUILD_DIR/CMakeCache.txt" ]] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$BUILD_DIR/CMakeCache.txt"; then
    echo "error: $BUILD_DIR was configured with another generator; remove it and run again." >&2
    exit 1
  fi
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
}

build_jobs() {
  nproc 2>/dev/null || echo 2
}
