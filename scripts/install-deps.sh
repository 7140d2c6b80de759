#!/usr/bin/env bash
# Installs every package the build, the tests and the benchmarks need, from Debian's archive.
# Idempotent and quiet: when everything is already installed it asks apt nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-translations-l10n libgl-dev fonts-dejavu-core fonts-liberation
  libcli11-dev libgtest-dev libgmock-dev libbenchmark-dev
  pxlib-dev
  libgcrypt20-dev libgcrypt-mingw-w64-dev
  clang libclang-rt-14-dev clang-format
  g++-mingw-w64-x86-64-posix
  xvfb xauth libx11-dev xdotool openbox
  # The window's texts read back from its screenshots (tests/app/actions_test.sh).
  tesseract-ocr tesseract-ocr-por
  time
  # localedef and the pt_BR sources: the tests make a Brazilian locale of their own (LOCPATH).
  locales
  sqlite3
  # The SMB share of the lock-reach test: a Samba server and smbnetfs, a FUSE client of it, with
  # fusermount.
  samba smbnetfs fuse3
  # The summary sheet read back as text by the tests (pdftotext).
  poppler-utils
  # The share benchmark (bench/share_bench.sh): our FUSE delay layer, strace for the call counts.
  python3-fusepy strace
  # The Windows build under Wine (scripts/windows-test.sh): Wine, keyboard and window tools,
  # screenshots, the clipboard, and Python to read the screenshots.
  wine64 xdotool x11-apps xclip python3
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "install-deps: installing ${missing[*]} failed" >&2
  exit 1
fi
