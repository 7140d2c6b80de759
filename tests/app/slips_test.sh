#!/usr/bin/env bash
# The real program under a window manager, driven as an operator would slip: the first dialog
# accepted at once with Enter, a PNG chosen, a file typed into the field and the dialog cancelled.
# Enter must leave the dialog open; the PNG ends in an error box, the cancelled dialog in a question
# whose default answer, No, runs nothing; a table of another state than the last one applied in a
# question whose No changes nothing and whose Yes runs the update. After each,
# CADNCM and CADPRO dump as before, no backup was written and the database folder holds no new file.
# Then Alt+F4 while an update runs: the window keeps answering the window manager's ping (it is
# never marked "Not Responding"), the update goes to its end, and the window closes once the
# update's last box is closed.
# Usage: slips_test.sh PELMARIN PELMARIN_CLI [SCREENSHOT_FOLDER]
set -euo pipefail
program=$(realpath "$1")
cli=$(realpath "$2")
shots=${3:+$(realpath "$3")}

work=$(mktemp -d "${TMPDIR:-/tmp}/pelmarin-slips.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
# Enough products for an update to outlast the window manager's ping timeout.
"$cli" demo --products 20000 --ibpt-lines 2000 "$work/db" >/dev/null
# CADNCM holds rates that a slip could lose.
"$cli" update --database "$work/db" --backup-dir "$work/first-backup" "$work/db/ibpt-demo.csv" >"$work/update.log" 2>&1 ||
  { cat "$work/update.log" >&2; exit 1; }
printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Colbrena\\Vistrano]\n"PathServidor"="%s"\n' "$work/db" >"$work/registry.reg"
printf '\211PNG\r\n\032\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\10\6\0\0\0\37\25\304\211' >"$work/imagem.png"

# Runs inside the X server that xvfb-run starts on a free display.
cat >"$work/session.sh" <<'SESSION'
set -u
program=$1 cli=$2 work=$3 shots=$4
unset QT_QPA_PLATFORM
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Waits up to $2 seconds for a visible window named by the pattern $1; prints its id.
appear() { timeout "$2" xdotool search --sync --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
# Runs the command every tenth of a second until it succeeds, for up to $1 seconds.
within() {
  local tries=$(($1 * 10))
  shift
  for _ in $(seq 1 "$tries"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
absent() { ! xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }
# Waits up to 10 seconds until no visible window is named by the pattern.
gone() { within 10 absent "$1"; }
focused() { [ "$(xdotool getwindowfocus -f 2>/dev/null)" = "$1" ]; }
shot() { if [ -n "$shots" ] && command -v import >/dev/null; then import -window root "$shots/$1.png"; fi; }
dump() { "$cli" dump "$work/db/CADNCM.DB" && "$cli" dump "$work/db/CADPRO.DB"; }
unchanged() {
  dump >"$work/after.csv" 2>&1 || fail "$1: dump failed: $(cat "$work/after.csv")"
  cmp -s "$work/before.csv" "$work/after.csv" || fail "$1: the tables changed"
  # The database's own history folder of ours is the one thing besides the tables.
  ls -A "$work/db" | grep -vx Pelmarin >"$work/files-after.txt"
  cmp -s "$work/files-before.txt" "$work/files-after.txt" || fail "$1: the database folder changed"
}
# Puts the keyboard focus into the file field (below the menu bar and the toolbar) and opens its
# dialog with Alt+Down.
open_dialog() {
  xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main"
  xdotool mousemove --window "$main" 300 68 click 1
  xdotool key alt+Down
  dialog=$(appear '^Browse$' 20)
  [ -n "$dialog" ] || fail "$1: no dialog"
}
# A box (titled with the application's title) must come within $2 seconds (default 20), and its OK
# closes it.
expect_box() {
  box=$(appear '^pelmarin$' "${2:-20}")
  if [ -z "$box" ]; then fail "$1: no error box"; return; fi
  shot "$1"
  # Real key presses (XTEST) go where the window manager put the focus: on the modal box.
  xdotool windowactivate --sync "$box" 2>/dev/null || true
  xdotool key Return
  gone '^pelmarin$' || fail "$1: the error box did not close"
}

dump >"$work/before.csv" || exit 1
ls -A "$work/db" | grep -vx Pelmarin >"$work/files-before.txt"

# Without the window manager there is no Alt+F4 and no ping: the run would test nothing, so it
# waits for the manager generously (it starts slowly on a loaded machine) and stops without it.
openbox --sm-disable >"$work/openbox.log" 2>&1 &
if ! within 60 xdotool get_num_desktops >/dev/null 2>&1; then
  echo "the window manager did not start: $(cat "$work/openbox.log")" >&2
  exit 1
fi

"$program" &
pid=$!
main=$(appear '^Colbrena - Pelmarin' 30)
if [ -z "$main" ]; then
  echo "the window did not appear" >&2
  kill "$pid"
  exit 1
fi

# 1. Enter at once in the first dialog: it stays open, with nothing in its name box to accept.
open_dialog enter
xdotool key Return
sleep 1  # time for a wrong accept to show; nothing comes to wait for
xdotool search --onlyvisible --name '^Browse$' >/dev/null || fail "enter: the dialog closed"
! xdotool search --onlyvisible --name '^pelmarin$' >/dev/null || fail "enter: a box appeared"
shot 1-enter
xdotool key Escape
gone '^Browse$' || fail "enter: Esc did not close the dialog"
! xdotool search --onlyvisible --name '^pelmarin$' >/dev/null || fail "enter: a box appeared after Esc"
unchanged enter
[ ! -e "$work/data/pelmarin" ] || fail "enter: a backup was written"

# A file named in the field and the dialog closed with a key: an error box, the tables as they were
# and no backup. Usage: refused NAME SHOT FILE KEY
refused() {
  xdotool mousemove --window "$main" 300 68 click 1 key ctrl+a type "$3"
  open_dialog "$1"
  xdotool key "$4"
  gone '^Browse$' || fail "$1: the dialog did not close"
  expect_box "$2"
  unchanged "$1"
  [ ! -e "$work/data/pelmarin" ] || fail "$1: a backup was written"
}

# 2. A PNG: named in the field, so the dialog's name box holds it, and accepted.
refused png 2-png "$work/imagem.png" Return

# 3. A file typed into the field, then the dialog cancelled: the window asks before it runs the
# field's file again, and Enter takes No, its default: no further box, nothing changed.
xdotool mousemove --window "$main" 300 68 click 1 key ctrl+a type "$work/db/ibpt-demo.csv"
open_dialog cancelled
xdotool key Escape
gone '^Browse$' || fail "cancelled: the dialog did not close"
expect_box 3-cancel-question
sleep 1  # time for an update to start, which it must not
absent '^pelmarin$' || fail "cancelled: a box followed the question answered No"
unchanged cancelled
[ ! -e "$work/data/pelmarin" ] || fail "cancelled: a backup was written"

# 4. A table of another state than the last one applied: the window asks, naming both, and Enter
# takes No, its default: nothing changed and no backup. The last update applied the same rates
# from a table named as São Paulo's, so that only the state differs.
backups() { ls -A "$work/db/Pelmarin/backups" 2>/dev/null | grep -c . || true; }
cp "$work/db/ibpt-demo.csv" "$work/TabelaIBPTaxSP27.1.A.csv"
cp "$work/db/ibpt-demo.csv" "$work/TabelaIBPTaxMG27.1.A.csv"
"$cli" update --database "$work/db" "$work/TabelaIBPTaxSP27.1.A.csv" \
  >"$work/sp.log" 2>&1 || fail "other state: the command line's update failed: $(cat "$work/sp.log")"
dump >"$work/before.csv" || fail "other state: dump failed"
applied=$(backups)
xdotool mousemove --window "$main" 300 68 click 1 key ctrl+a type "$work/TabelaIBPTaxMG27.1.A.csv"
open_dialog other-state
xdotool key Return
gone '^Browse$' || fail "other state: the dialog did not close"
expect_box 5-other-state-question
sleep 1  # time for an update to start, which it must not
absent '^pelmarin$' || fail "other state: a box followed the question answered No"
unchanged other-state
[ "$(backups)" = "$applied" ] || fail "other state: No wrote a backup"

# 5. The same question answered Yes (Tab moves to Sim): the update runs to its final box, with a
# backup of its own.
xdotool mousemove --window "$main" 300 68 click 1 key ctrl+a type "$work/TabelaIBPTaxMG27.1.A.csv"
open_dialog other-state-yes
xdotool key Return
gone '^Browse$' || fail "other state, Yes: the dialog did not close"
question=$(appear '^pelmarin$' 20)
if [ -n "$question" ]; then
  shot 6-other-state-yes
  xdotool windowactivate --sync "$question" 2>/dev/null || true
  xdotool key Tab Return
  gone '^pelmarin$' || fail "other state, Yes: the question did not close"
  expect_box 6-other-state-done 180
else
  fail "other state, Yes: no question"
fi
[ "$(backups)" -gt "$applied" ] || fail "other state, Yes: the update wrote no backup"
unchanged other-state-yes  # the same rates as before, from the same lines

# 6. Alt+F4 as soon as an update on the file the tables were made from has started. Alt+F4 is the
# window manager's: it asks the window to close and pings it; a window that does not answer the
# ping within a few seconds gets "[Not Responding]" in the name the manager shows.
xdotool mousemove --window "$main" 300 68 click 1 key ctrl+a type "$work/db/ibpt-demo.csv"
open_dialog during
xdotool key Return
gone '^Browse$' || fail "during: the dialog did not close"
# The window manager closes the window that holds the input focus, and a window takes the focus
# only when it answers the manager's offer: activation alone is not enough, and with the dialog
# only just gone Alt+F4 could otherwise fall on no window at all.
xdotool windowactivate --sync "$main" 2>/dev/null || true
within 10 focused "$main" || fail "during: the window did not take the focus while the update ran"
absent '^pelmarin$' || fail "during: the update ended before Alt+F4 could be pressed"
xdotool key alt+F4
xdotool windowmove "$main" 20 20  # the window manager moves it; the window repaints where it lands
shot 4-during-moved
for _ in $(seq 1 1800); do
  if xprop -id "$main" _NET_WM_VISIBLE_NAME 2>/dev/null | grep -q 'Not Responding'; then
    shot 4-not-responding
    fail "during: the window manager marked the window as not responding"
    break
  fi
  xdotool search --onlyvisible --name '^pelmarin$' >/dev/null 2>&1 && break
  sleep 0.1
done
expect_box 4-during 180
# The close request was kept for the end of the update. Ending takes a while under the leak check.
for _ in $(seq 1 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  fail "during: the window did not close once the update had ended"
  kill "$pid"
fi
wait "$pid" || fail "pelmarin exit code $?"
# The same file gives the same tables: an update cut short would not.
unchanged during
[ -n "$(ls -A "$work/db/Pelmarin/backups" 2>/dev/null)" ] || fail "during: no backup was written"
[ "$failures" -eq 0 ] && echo "slips: tables unchanged, a box each time, the window answering during an update"
exit "$((failures > 0))"
SESSION

# Leak checks stay on for our code; the desktop libraries' own allocations are not ours to free.
export LSAN_OPTIONS="suppressions=$(dirname "$(realpath "$0")")/lsan_suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" PELMARIN_REGISTRY="$work/registry.reg" \
  xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/session.sh" "$program" "$cli" "$work" "$shots"
