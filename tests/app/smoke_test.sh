#!/usr/bin/env bash
# The real program in a real X server: started on a demo database, its window appears with the
# title carrying the program's version, and closing the window ends the program with exit code 0.
# Usage: smoke_test.sh PELMARIN PELMARIN_CLI X11_WINDOW_TOOL
set -euo pipefail
program=$1
cli=$2
tool=$3
title="Colbrena - Pelmarin - V.$("$cli" --version | cut -d" " -f2)"

work=$(mktemp -d "${TMPDIR:-/tmp}/pelmarin-smoke.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$cli" demo --products 5 --ibpt-lines 10 "$work/db" >/dev/null
printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Colbrena\\Vistrano]\n"PathServidor"="%s"\n' "$work/db" >"$work/registry.reg"

# Runs inside the X server that xvfb-run starts on a free display.
cat >"$work/session.sh" <<'SESSION'
set -u
program=$1 tool=$2 title=$3
unset QT_QPA_PLATFORM
"$program" &
pid=$!
if ! "$tool" wait "$title" 30; then
  kill "$pid" 2>/dev/null
  wait "$pid"
  exit 1
fi
"$tool" close "$title"
# The program must end by itself once its window is closed.
for _ in $(seq 1 300); do
  if ! kill -0 "$pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "the program did not end after its window was closed" >&2
  kill "$pid"
  wait "$pid"
  exit 1
fi
wait "$pid"
rc=$?
echo "pelmarin exit code: $rc"
exit "$rc"
SESSION

# Leak checks stay on for our code; the desktop libraries' own allocations are not ours to free.
export LSAN_OPTIONS="suppressions=$(dirname "$0")/lsan_suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
PELMARIN_REGISTRY="$work/registry.reg" xvfb-run -a -s "-screen 0 1024x768x24" \
  bash "$work/session.sh" "$program" "$tool" "$title"
