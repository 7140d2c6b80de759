#!/usr/bin/env bash
# Runs the Windows command line under Wine: creates a demo database and runs a whole update on it,
# then checks the tables it wrote with the Linux build. Not part of the test command (Wine is a large
# install); run it after scripts/windows-build.sh when the Windows side changes.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! [ -x /usr/lib/wine/wine64 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends wine64 >/dev/null
fi
bash scripts/windows-build.sh >/dev/null
exe=$(pwd)/build/windows/src/cli/pelmarin-cli.exe
work=$(mktemp -d "${TMPDIR:-/tmp}/pelmarin-wine.XXXXXX")
export WINEDEBUG=-all WINEPREFIX="$work/prefix"
# The MinGW runtime DLLs the program links against.
export WINEPATH='Z:\usr\lib\gcc\x86_64-w64-mingw32\12-posix;Z:\usr\x86_64-w64-mingw32\lib'
db="Z:${work//\//\\}\\db"
/usr/lib/wine/wine64 "$exe" demo "$db" >/dev/null 2>&1
/usr/lib/wine/wine64 "$exe" update --database "$db" "$db\\ibpt-demo.csv" | tail -n 1
bash scripts/build.sh release >/dev/null
for table in CADNCM.DB CADPRO.DB; do
  build/release/src/cli/pelmarin-cli check "$work/db/$table"
done
echo "Windows build under Wine: demo and update ran, tables check clean ($work/db)"
