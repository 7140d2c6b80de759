#!/usr/bin/env bash
# Builds the programs (window and command line) and the libraries' tests for Windows with MinGW-w64
# (Debian's g++-mingw-w64-x86-64-posix), so that the Windows side of the code is compiled on every
# test run. Debian has no Windows Qt: the window uses the Qt SDK cross-built from Debian's own qt6-base
# source (PELMARIN_QT_MINGW, default ../shared/toolchains/qt6.4.2-mingw64.tar.xz), unpacked into the
# build folder. GoogleTest is built for Windows from Debian's source package (/usr/src/googletest).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${WINDOWS_BUILD_DIR:-build/windows}
qt_archive=${PELMARIN_QT_MINGW:-$(cd .. && pwd)/shared/toolchains/qt6.4.2-mingw64.tar.xz}
toolchain=$(pwd)/cmake/windows/mingw-toolchain.cmake
mkdir -p "$build"
build=$(cd "$build" && pwd)

if ! [ -f "$qt_archive" ]; then
  echo "windows-build: the Windows Qt SDK $qt_archive is missing (see README, Windows)" >&2
  exit 1
fi
# Unpacked again only when the archive changed.
qt="$build/qt"
stamp="$qt/.archive"
if ! [ -f "$stamp" ] || [ "$(cat "$stamp")" != "$(stat -c '%s %Y' "$qt_archive")" ]; then
  rm -rf "$qt"
  mkdir -p "$qt"
  tar -xJf "$qt_archive" -C "$qt"
  stat -c '%s %Y' "$qt_archive" >"$stamp"
fi

# GoogleTest for Windows, static, installed into the build folder once.
gtest="$build/googletest"
if ! [ -f "$gtest/install/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$gtest/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest/install" -DBUILD_SHARED_LIBS=OFF \
    -Dgtest_disable_pthreads=OFF >"$gtest.log" 2>&1 &&
    cmake --build "$gtest/build" --target install -- -j"$(nproc)" >>"$gtest.log" 2>&1 ||
    { cat "$gtest.log" >&2; exit 1; }
fi

# CLI11 is header-only; its Debian package points at /usr/include, which must not be mixed into a
# Windows build, so a copy of its headers stands in a folder of their own.
shim="$build/cli11"
# Copied once: a fresh copy would rebuild everything that includes it.
if ! [ -d "$shim/include/CLI" ]; then
  mkdir -p "$shim/include"
  cp -r /usr/include/CLI "$shim/include/"
fi
cat >"$shim/CLI11Config.cmake.new" <<CMAKE
add_library(CLI11::CLI11 INTERFACE IMPORTED)
set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "$shim/include")
CMAKE
cmp -s "$shim/CLI11Config.cmake.new" "$shim/CLI11Config.cmake" || mv "$shim/CLI11Config.cmake.new" "$shim/CLI11Config.cmake"
rm -f "$shim/CLI11Config.cmake.new"

# The Qt SDK's CMake packages find their host tools (moc, rcc, uic) in Debian's own Qt.
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DPELMARIN_BUILD_APP=ON -DPELMARIN_BUILD_TESTS=ON \
  -DPELMARIN_BUILD_BENCH=OFF -DCLI11_DIR="$shim" \
  -DCMAKE_PREFIX_PATH="$qt/prefix;$gtest/install" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" -- -j"$(nproc)" >"$build/build.log" 2>&1 || { tail -n 60 "$build/build.log" >&2; exit 1; }
# The retail system's stand-in for the Wine session (tests/windows/hold_table.c): plain C, static.
mkdir -p "$build/tests/windows"
x86_64-w64-mingw32-gcc-posix -O2 -Wall -static -o "$build/tests/windows/hold_table.exe" tests/windows/hold_table.c
echo "Windows build: $build/src/app/pelmarin.exe, $build/src/cli/pelmarin-cli.exe"
