#!/usr/bin/env bash
# Runs the Windows build (scripts/windows-build.sh) under Wine in a virtual X server: the libraries'
# tests, the command line and the window, both from the package that scripts/windows-package.sh
# makes, unzipped into a fresh Wine prefix in the build folder (tests/windows/wine_session.sh says
# what is checked). Needs a Linux pelmarin-cli to check and compare the tables (default: the asan
# build's). Usage: scripts/windows-test.sh [LINUX_PELMARIN_CLI]
set -euo pipefail
cd "$(dirname "$0")/.."
linux_cli=${1:-build/asan/src/cli/pelmarin-cli}
if ! [ -x "$linux_cli" ]; then
  echo "windows-test: no Linux pelmarin-cli at $linux_cli (build the asan preset, or name one)" >&2
  exit 1
fi
linux_cli=$(realpath "$linux_cli")
build=$(cd "${WINDOWS_BUILD_DIR:-build/windows}" && pwd)
started=$SECONDS
bash scripts/windows-package.sh >/dev/null

work="$build/wine"
if [ -d "$work/prefix" ]; then WINEPREFIX="$work/prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true; fi
rm -rf "$work"
mkdir -p "$work/unzipped"
(cd "$work/unzipped" && cmake -E tar xf "$build/pelmarin-windows-x64.zip")

export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and their install prompts would wait for a click.
export WINEDLLOVERRIDES="mscoree,mshtml="
status=0
xvfb-run -a -s "-screen 0 1024x768x24" \
  bash tests/windows/wine_session.sh "$build" "$work/unzipped/pelmarin" "$linux_cli" "$work" || status=$?
echo "Windows under Wine: $((SECONDS - started)) s"
exit "$status"
