#!/usr/bin/env bash
# Builds the command line and the libraries under it for Windows with MinGW-w64 (Debian's
# g++-mingw-w64-x86-64-posix), so that the Windows side of the code is compiled on every test run.
# The window needs a Windows Qt, which Debian does not ship, so it is not part of this build.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${WINDOWS_BUILD_DIR:-build/windows}
# CLI11 is header-only; its Debian package points at /usr/include, which must not be mixed into a
# Windows build, so a copy of its headers stands in a folder of their own.
shim="$build/cli11"
mkdir -p "$shim/include"
cp -r /usr/include/CLI "$shim/include/"
cat >"$shim/CLI11Config.cmake" <<CMAKE
add_library(CLI11::CLI11 INTERFACE IMPORTED)
set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "$(pwd)/$shim/include")
CMAKE
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/windows/mingw-toolchain.cmake \
  -DCMAKE_BUILD_TYPE=Release -DPELMARIN_BUILD_APP=OFF -DPELMARIN_BUILD_TESTS=OFF \
  -DPELMARIN_BUILD_BENCH=OFF -DCLI11_DIR="$(pwd)/$shim" >/dev/null
cmake --build "$build" -- -j"$(nproc)" >"$build/build.log" 2>&1 || { cat "$build/build.log" >&2; exit 1; }
echo "Windows build: $build/src/cli/pelmarin-cli.exe"
