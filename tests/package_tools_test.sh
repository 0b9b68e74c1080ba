#!/usr/bin/env bash
# Without the tools for every manual page, neither an install nor the Debian
# package is made: configuring warns, and `cmake --install` and cpack stop
# before they copy anything, naming the missing tool. The source tree is
# configured afresh in a scratch folder where help2man cannot be found (only
# the compiler's own tools, Ninja and gzip are on the PATH); nothing is built.
#
#   package_tools_test.sh SOURCE_DIR CMAKE CPACK CXX_COMPILER
#
# Exits 77 (skipped) when a tool it needs is not installed.
set -euo pipefail
source_dir="$1"
cmake="$2"
cpack="$3"
cxx="$4"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin"
for tool in ninja gzip as ld ar ranlib; do
  path="$(command -v "$tool")" || { echo "SKIP: $tool is not installed"; exit 77; }
  ln -s "$path" "$scratch/bin/$tool"
done
run() { env PATH="$scratch/bin" "$@"; }

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

if ! run "$cmake" -S "$source_dir" -B "$scratch/build" -G Ninja -DRIG_BUILD_TESTS=OFF -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF >"$scratch/configure.log" 2>&1; then
  cat "$scratch/configure.log"
  echo "FAIL: configuring without help2man"
  exit 1
fi
grep -q "help2man (Debian package help2man) not found" "$scratch/configure.log" ||
  fail "configuring does not warn that help2man is missing: $(cat "$scratch/configure.log")"

if run "$cmake" --install "$scratch/build" --prefix "$scratch/root" >"$scratch/install.log" 2>&1; then
  fail "cmake --install succeeded without help2man"
fi
grep -q "help2man (Debian package help2man) not found" "$scratch/install.log" ||
  fail "cmake --install does not name help2man: $(cat "$scratch/install.log")"
[[ -e "$scratch/root" ]] && fail "cmake --install copied files: $(find "$scratch/root" -type f | head -3)"

(cd "$scratch/build" && run "$cpack" -G DEB -B "$scratch/package") >"$scratch/cpack.log" 2>&1 || true
grep -q "help2man (Debian package help2man) not found" "$scratch/cpack.log" ||
  fail "cpack does not name help2man: $(cat "$scratch/cpack.log")"
compgen -G "$scratch/package/*.deb" >/dev/null && fail "cpack made a package without help2man"

((failures)) && exit 1
echo "without help2man: configure warns, install and package stop naming it"
