#!/usr/bin/env bash
# Makes build/windows/pelmarin-windows-x64.zip from the Windows build (scripts/windows-build.sh): a
# folder that runs as it is unzipped, with the programs, the Qt libraries and plugins they load, the
# MinGW runtime and LEIA-ME.txt. Binaries are stripped.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${WINDOWS_BUILD_DIR:-build/windows}" && pwd)
qt="$build/qt/prefix"
runtime=(/usr/lib/gcc/x86_64-w64-mingw32/12-posix/libstdc++-6.dll
         /usr/lib/gcc/x86_64-w64-mingw32/12-posix/libgcc_s_seh-1.dll
         /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll)
# libgcrypt (the backups' checksums) and the error library it needs, from Debian's MinGW packages.
gcrypt=(/usr/x86_64-w64-mingw32/bin/libgcrypt-20.dll /usr/x86_64-w64-mingw32/bin/libgpg-error-0.dll)
licences=${PELMARIN_QT_LICENSES:-$(cd .. && pwd)/shared/toolchains/qt-mingw/LICENSES}

stage="$build/package"
folder="$stage/pelmarin"
rm -rf "$stage"
mkdir -p "$folder/platforms" "$folder/styles" "$folder/translations"
cp "$build/src/app/pelmarin.exe" "$build/src/cli/pelmarin-cli.exe" "$folder/"
cp "$qt/bin/Qt6Core.dll" "$qt/bin/Qt6Gui.dll" "$qt/bin/Qt6Widgets.dll" "${runtime[@]}" "${gcrypt[@]}" "$folder/"
# Qt looks for its plugins in these folders beside the program. The command line's summary sheet
# (update --pdf) is drawn on qwindows.dll too, with the system's fonts.
cp "$qt/plugins/platforms/qwindows.dll" "$folder/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$folder/styles/"
# Qt's own texts in Portuguese (the buttons of the boxes, the file dialog): the same file on every
# system, from Debian's qt6-translations-l10n.
cp /usr/share/qt6/translations/qtbase_pt_BR.qm "$folder/translations/"
find "$folder" -name '*.exe' -o -name '*.dll' | xargs x86_64-w64-mingw32-strip --strip-unneeded
# Notepad reads UTF-8 with its byte-order mark on every Windows version the shops run.
{ printf '\xEF\xBB\xBF'; sed 's/$/\r/' scripts/windows/LEIA-ME.txt; } >"$folder/LEIA-ME.txt"
if [ -d "$licences" ]; then cp -r "$licences" "$folder/LICENSES"; fi
# libgcrypt and libgpg-error are LGPL-2.1-or-later: their terms travel with their libraries.
mkdir -p "$folder/LICENSES"
cp /usr/share/doc/libgcrypt-mingw-w64-dev/copyright "$folder/LICENSES/libgcrypt.txt"
cp /usr/share/doc/libgpg-error-mingw-w64-dev/copyright "$folder/LICENSES/libgpg-error.txt"
cp /usr/share/common-licenses/LGPL-2.1 "$folder/LICENSES/LGPL-2.1.txt"

zip="$build/pelmarin-windows-x64.zip"
rm -f "$zip"
(cd "$stage" && cmake -E tar cf "$zip" --format=zip pelmarin)
echo "Windows package: $zip"
