#!/usr/bin/env bash
# The real program under a window manager, driven by the keyboard alone, its screenshots read back
# by OCR: the toolbar's words are in sight; Alt+A opens the Arquivo menu and S in it the dry run,
# whose question and warnings speak of a simulation; Ctrl+O updates with the published IBPT
# table, after which the status line reads the 10904 NCM stored whole and the expired table in
# its note; Ctrl+S saves the log, which starts with its header, and the status line says where it
# went; Ctrl+H lists the database's history; Ctrl+Q closes the window.
# Usage: actions_test.sh PELMARIN PELMARIN_CLI X11_WINDOW_TOOL IBPT_TABLE [SCREENSHOT_FOLDER]
set -euo pipefail
program=$(realpath "$1")
cli=$(realpath "$2")
tool=$(realpath "$3")
table=$(realpath "$4")
shots=${5:+$(realpath "$5")}

if ! tesseract --list-langs 2>/dev/null | grep -qx por; then
  echo "SKIP: tesseract with its Portuguese data is not installed (scripts/install-deps.sh)"
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/pelmarin-actions.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
"$cli" demo "$work/db" >/dev/null
printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Colbrena\\Vistrano]\n"PathServidor"="%s"\n' "$work/db" >"$work/registry.reg"
cp "$table" "$work/TabelaIBPTax_26.1.E.csv"

cat >"$work/session.sh" <<'SESSION'
set -u
program=$1 tool=$2 work=$3 shots=$4
unset QT_QPA_PLATFORM
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# Waits up to $2 seconds for a visible window named by the pattern $1; prints its id.
appear() {
  local id
  for _ in $(seq 1 $(($2 * 10))); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.1
  done
  return 1
}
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
gone() { within 10 absent "$1"; }
# The window (an id, or root) read by OCR, three times its size so that the 11-pixel font reads;
# the text, on one line, into $work/NAME.txt. Kept in the screenshot folder when one is given.
read_window() {
  "$tool" shot "$1" "$work/$2.ppm" 3 || { fail "$2: no screenshot"; return; }
  tesseract "$work/$2.ppm" "$work/$2" -l por >/dev/null 2>&1 || fail "$2: tesseract failed"
  tr '\n' ' ' <"$work/$2.txt" | tr -s ' ' >"$work/$2.line"
  if [ -n "$shots" ]; then cp "$work/$2.ppm" "$work/$2.txt" "$shots/"; fi
}
# Fails unless the OCR text of NAME holds the pattern (an extended regular expression).
reads() { grep -Eq "$2" "$work/$1.line" || fail "$1: \"$2\" not read in: $(cat "$work/$1.line")"; }
# A box titled with the application's title; its text read, then the keys given pressed.
answer_box() {
  local box
  box=$(appear '^pelmarin$' "${3:-30}")
  if [ -z "$box" ]; then fail "$1: no box"; return; fi
  sleep 0.3  # painted
  read_window "$box" "$1"
  xdotool windowactivate --sync "$box" 2>/dev/null || true
  # shellcheck disable=SC2086  # the keys are words
  xdotool key $2
  gone '^pelmarin$' || fail "$1: the box did not close"
}
# The file dialog titled $2 must come; the name typed into its name box and Return.
choose() {
  local dialog
  dialog=$(appear "$2" 20)
  if [ -z "$dialog" ]; then fail "$1: no dialog titled $2"; return; fi
  xdotool windowactivate --sync "$dialog" 2>/dev/null || true
  sleep 0.3
  xdotool key ctrl+a
  xdotool type --delay 5 "$3"
  sleep 0.5  # the name box's completer settles
  xdotool key Return
  gone "$2" || fail "$1: the dialog did not close"
}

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
xdotool windowactivate --sync "$main" 2>/dev/null || true
sleep 0.5

# 1. The toolbar's words are in sight without opening anything; those that cannot act yet (no
# backup to undo, no run to sum up) are greyed, and read once they can (step 3).
read_window "$main" 1-start
for word in Arquivo Ferramentas Atualizar Simular 'Consultar NCM'; do reads 1-start "$word"; done

# 2. Alt+A opens the menu; S in it is the dry run.
xdotool key alt+a
sleep 0.7
read_window root 2-menu
reads 2-menu 'Atualizar com um arquivo IBPT'
reads 2-menu 'Simular atuali'
reads 2-menu 'Ctrl\+O'
xdotool key s
choose dry-run '^Browse$' "$work/TabelaIBPTax_26.1.E.csv"
# The published table has expired: the question is the simulation's; Tab and Enter answer Sim.
answer_box 3-dry-run-question 'Tab Return' 120
reads 3-dry-run-question 'Simular com esta tabela assim mesmo'
answer_box 4-dry-run-warnings Return 180
reads 4-dry-run-warnings 'Simula..o encerrada, com avisos'
read_window "$main" 5-after-dry-run
reads 5-after-dry-run 'Simula..o com a tabela [0-9]{2}.{4}, nada foi alterado'
reads 5-after-dry-run 'NCM: 10[.]?904'

# 3. Ctrl+O: the update, asked about the validity, to its final box.
xdotool windowactivate --sync "$main" 2>/dev/null || true
xdotool key ctrl+o
choose update '^Browse$' "$work/TabelaIBPTax_26.1.E.csv"
answer_box 6-update-question 'Tab Return' 120
reads 6-update-question 'Atualizar os produtos com esta tabela assim mesmo'
answer_box 7-update-done Return 180
reads 7-update-done 'Processo Encerrado'
sleep 0.5
read_window "$main" 8-after-update
reads 8-after-update 'NCM gravados: 10[.]?904'
# OCR may take one digit for another: the version's shape, the counts exactly.
reads 8-after-update 'Tabela IBPT, vers.o [0-9]{2}.{4}, chave'
reads 8-after-update 'vencida h. [0-9]+ dias'
for word in Desfazer Resumo; do reads 8-after-update "$word"; done
[ -n "$shots" ] && "$tool" shot "$main" "$shots/8-after-update-1x.ppm" 1

# Ctrl+H: the database's history, the update just made in it; Esc closes it.
xdotool windowactivate --sync "$main" 2>/dev/null || true
xdotool key ctrl+h
history=$(appear '^Hist.*rico da base de dados' 20)
if [ -n "$history" ]; then
  sleep 0.3
  read_window "$history" 8-history
  reads 8-history 'atualiza..o com [0-9]{2}.{4} .178 produtos atualizados, 10[.]?904 NCM.'
  reads 8-history 'em vigor'
  xdotool key Escape
  gone '^Hist.*rico da base de dados' || fail "history: Esc did not close it"
else
  fail "history: no box"
fi

# 4. Ctrl+S saves the log; the status line says where.
xdotool windowactivate --sync "$main" 2>/dev/null || true
xdotool key ctrl+s
choose save-log '^Salvar log$' "$work/log.txt"
sleep 0.5
read_window "$main" 9-saved
reads 9-saved 'L[a-z]{2} sa[a-z]{2,3} em'
if [ -f "$work/log.txt" ]; then
  head -c 60 "$work/log.txt" | grep -q 'Pelmarin – log de atualização' ||
    fail "log: no header: $(head -c 200 "$work/log.txt")"
  grep -q 'NCM : \[' "$work/log.txt" || fail "log: no product lines"
else
  fail "log: not written"
fi

# 5. Ctrl+Q closes the window.
xdotool windowactivate --sync "$main" 2>/dev/null || true
xdotool key ctrl+q
for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  fail "Ctrl+Q did not close the window"
  kill "$pid"
fi
wait "$pid" || fail "pelmarin exit code $?"
[ "$failures" -eq 0 ] && echo "actions: toolbar, menu, dry run, update, status line and saved log read back"
exit "$((failures > 0))"
SESSION

export LSAN_OPTIONS="suppressions=$(dirname "$(realpath "$0")")/lsan_suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" PELMARIN_REGISTRY="$work/registry.reg" \
  xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/session.sh" "$program" "$tool" "$work" "$shots"
