#!/usr/bin/env bash
# The Windows build under Wine, inside an X server (run by scripts/windows-test.sh through xvfb-run):
#   1. the libraries' tests built for Windows, less the cases of wine-skips.txt;
#   2. the command line from the package: demo database, whole update, tables checked on Linux; a
#      file name outside Windows-1252 read whole; its language on a Portuguese Windows with no locale
#      variable set;
#   3. the window from the package, driven by the keyboard: a whole update through the file dialog
#      ends with "Processo Encerrado !!", both tables pass the check and hold what the Linux command
#      line writes from the same data; a capital "I" is drawn in the lists (screenshot);
#   4. a second window while the first keeps CADNCM open: the update stops with the error box
#      naming the table, and the tables stay as they were;
#   5. the undo backup the window's update left in the database's history, seen and restored by
#      pelmarin-cli.exe from a second prefix (another workstation): both tables as before the update;
#   6. the retail system's stand-in (hold_table.exe) holding CADPRO.DB open for writing, as its
#      engine does: the command line's and the window's updates refuse, naming the table, and the
#      tables stay as they were; once it lets go both succeed; while the window's update holds the
#      products (its validity question on screen), the stand-in's own open for writing is refused.
# Passes or fails on window titles, exit codes, the boxes' texts and table contents.
# Usage: wine_session.sh BUILD PACKAGE_FOLDER LINUX_CLI WORK
set -uo pipefail
build=$1 package=$2 linux_cli=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)
wine=/usr/lib/wine/wine64
unset QT_QPA_PLATFORM  # the Windows programs use their own platform plugin
# The Linux command line keeps its undo backups under here, not in the home folder.
export XDG_DATA_HOME="$work/data-home"
failures=0 passes=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; passes=$((passes + 1)); }

echo "--- Wine prefix ($SECONDS s)"
"$wine" wineboot -i >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log" >&2; exit 1; }

echo "--- Library tests ($SECONDS s)"
filter=$(grep -v '^#' "$here/wine-skips.txt" | grep . | cut -d: -f1 | paste -sd: -)
grep -v '^#' "$here/wine-skips.txt" | grep . | sed 's/^\([^:]*\): /skipped under Wine: \1 (/; s/$/)/'
for test in tables/tables_tests paradox/paradox_read_test paradox/paradox_write_test; do
  name=$(basename "$test")
  # The tests are not packaged: the MinGW runtime comes from the cross-compiler's folders.
  if WINEPATH='Z:\usr\lib\gcc\x86_64-w64-mingw32\12-posix;Z:\usr\x86_64-w64-mingw32\lib' \
     timeout 600 "$wine" "$build/tests/$test.exe" --gtest_filter="-$filter" >"$work/$name.log" 2>&1; then
    tr -d '\r' <"$work/$name.log" >"$work/$name.txt"
    pass "$name: $(grep -E '^\[  PASSED  \]' "$work/$name.txt" | sed 's/^\[  PASSED  \] //')"
    # Each case the test itself skipped, with the reason it gave.
    awk '/: Skipped$/ { getline reason; next_is_reason = reason }
         /^\[  SKIPPED \] .* \([0-9]+ ms\)$/ { print "  skipped on Windows: " $4 " (" next_is_reason ")" }' "$work/$name.txt"
  else
    grep -E '^\[  FAILED  \]|Failure|exception' "$work/$name.log" >&2
    fail "$name under Wine (log: $work/$name.log)"
  fi
done

# The database folder is drive P: of the prefix, so that the paths typed into the dialog are short
# and the same wherever the build folder is.
mkdir -p "$work/p"
ln -sfn "$work/p" "$WINEPREFIX/dosdevices/p:"

echo "--- Command line ($SECONDS s)"
if "$wine" "$package/pelmarin-cli.exe" demo --products 300 --ibpt-lines 500 'P:\CLI' >/dev/null 2>"$work/cli.log" &&
   "$wine" "$package/pelmarin-cli.exe" update --database 'P:\CLI' 'P:\CLI\ibpt-demo.csv' >"$work/cli-update.log" 2>>"$work/cli.log" &&
   [ "$(tail -n 1 "$work/cli-update.log" | tr -d '\r')" = "Processo Encerrado !!" ] &&
   "$linux_cli" check "$work/p/CLI/CADNCM.DB" >/dev/null && "$linux_cli" check "$work/p/CLI/CADPRO.DB" >/dev/null; then
  pass "pelmarin-cli.exe demo and update; both tables check clean"
else
  cat "$work/cli.log" >&2
  fail "pelmarin-cli.exe under Wine"
fi
# The summary sheet is drawn on the Windows platform plugin with the system's fonts: its text must
# read back.
if "$wine" "$package/pelmarin-cli.exe" update --dry-run --database 'P:\CLI' --pdf 'P:\resumo.pdf' \
     'P:\CLI\ibpt-demo.csv' >/dev/null 2>"$work/cli-pdf.log" &&
   pdftotext -layout "$work/p/resumo.pdf" "$work/resumo.txt" &&
   grep -q 'SIMULAÇÃO: nada foi alterado' "$work/resumo.txt"; then
  pass "pelmarin-cli.exe update --dry-run --pdf: the sheet's text reads back"
else
  cat "$work/cli-pdf.log" >&2
  fail "pelmarin-cli.exe update --pdf under Wine"
fi

# A file name outside Windows-1252 (Greek, Chinese) reaches the system whole from the command line,
# which the runtime's 8-bit words would have turned into question marks: the dry run reads it and
# its JSON summary names it as given.
odd_name='ibpt-Ωμέγα-中文.csv'
cp "$work/p/CLI/ibpt-demo.csv" "$work/p/CLI/$odd_name"
if "$wine" "$package/pelmarin-cli.exe" update --dry-run --database 'P:\CLI' --json 'P:\odd.json' \
     "P:\\CLI\\$odd_name" >/dev/null 2>"$work/cli-odd.log" &&
   grep -qF "\"file\": \"P:\\\\CLI\\\\$odd_name\"" "$work/p/odd.json"; then
  pass "pelmarin-cli.exe update: a file name outside Windows-1252 opens"
else
  cat "$work/cli-odd.log" "$work/p/odd.json" >&2
  fail "pelmarin-cli.exe update with a file name outside Windows-1252"
fi

echo "--- The command line's language ($SECONDS s)"
# A Brazilian Windows sets none of the locale's variables, so the user's display language decides.
# Wine takes it from the Unix locale it starts under (a pt_BR made here: the machine needs none);
# cmd then clears every locale variable inside Windows before the program starts.
cli_win="Z:$(printf '%s' "$package/pelmarin-cli.exe" | tr / '\\')"
mkdir -p "$work/locales"
if localedef -i pt_BR -f UTF-8 "$work/locales/pt_BR.UTF-8" >/dev/null 2>&1; then
  in_portuguese_windows() {
    LOCPATH="$work/locales" LC_ALL=pt_BR.UTF-8 "$wine" cmd /c "set LC_ALL=& set LC_MESSAGES=& set LANG=& $1" 2>&1 | tr -d '\r'
  }
  # Each text whole before it is looked at: under pipefail, grep -q ending the pipe early fails it.
  help_pt=$(in_portuguese_windows "$cli_win status --help")
  unknown=$(in_portuguese_windows "$cli_win frobnicate")
  help_en=$(in_portuguese_windows "$cli_win --language en status --help")
  help_lang=$(in_portuguese_windows "set LANG=C& $cli_win status --help")
  if grep -q '^Uso: ' <<<"$help_pt" && grep -q '^Comando desconhecido: "frobnicate"' <<<"$unknown" &&
     grep -q '^Usage: ' <<<"$help_en" && grep -q '^Usage: ' <<<"$help_lang"; then
    pass "pelmarin-cli.exe speaks Portuguese on a Portuguese Windows with no locale variable; --language and LANG still win"
  else
    printf '%s\n' "$help_pt" "$unknown" "$help_en" "$help_lang" >&2
    fail "pelmarin-cli.exe's language on a Portuguese Windows"
  fi
else
  echo "skipped: the command line's language on a Portuguese Windows (localedef cannot make pt_BR here)"
fi

echo "--- The window ($SECONDS s)"
# The last product in description order is made of capital I's: the progress list ends on it.
capitals=$(printf 'I%.0s' $(seq 1 60))
printf 'Codigo,Descricao,ClassFiscalExtenso\n7890000000017,ARROZ BRANCO TIPO 1 5KG,10063021\n7890000000024,FEIJAO CARIOCA TIPO 1 1KG,07133319\n7890000000031,%s,09012100\n7890000000048,BISCOITO SEM NCM,\n' \
  "$capitals" >"$work/products.csv"
"$linux_cli" demo --products-csv "$work/products.csv" --ibpt-lines 500 "$work/p/DADOS" >/dev/null
cp -r "$work/p/DADOS" "$work/linux"
cp -r "$work/p/DADOS" "$work/original"
"$linux_cli" update --database "$work/linux" "$work/linux/ibpt-demo.csv" >/dev/null 2>&1
# The retail system writes its key in the 32-bit view; both views hold it here.
for key in 'HKLM\SOFTWARE\Colbrena\Vistrano' 'HKLM\SOFTWARE\WOW6432Node\Colbrena\Vistrano'; do
  "$wine" reg add "$key" /v PathServidor /t REG_SZ /d 'P:\DADOS' /f /reg:64 >/dev/null 2>&1 || fail "reg add $key"
done

title='^Colbrena - Pelmarin - V\.4\.20\.25\.0$'
box='^pelmarin$'  # the application's title: the program file's name
# The first window with this title that appears, not one of those given after it.
new_window() {
  local pattern=$1 seconds=$2 id
  shift 2
  local deadline=$((SECONDS + seconds))
  while [ $SECONDS -lt $deadline ]; do
    for id in $(xdotool search --onlyvisible --name "$pattern" 2>/dev/null); do
      case " $* " in *" $id "*) ;; *) echo "$id"; return 0 ;; esac
    done
    xdotool sleep 0.2
  done
  return 1
}
focus() { timeout 10 xdotool windowfocus --sync "$1" >/dev/null 2>&1 || xdotool windowfocus "$1"; }
# Opens the dialog with Alt+Down in the file field, types the path, Enter; then waits for the box
# the update ends with and prints its text (Ctrl+C copies a message box's text), then closes it.
run_update() {
  local window=$1 path=$2 dialog message
  focus "$window"
  xdotool key alt+Down
  dialog=$(new_window '^Browse$' 30) || { echo "no file dialog"; return 1; }
  focus "$dialog"
  # Wine's dialog ignores Ctrl+A in its name box.
  xdotool key End shift+Home BackSpace
  xdotool type --delay 10 "$path"
  xdotool key Return
  message=$(new_window "$box" 120) || { echo "no box at the end of the update"; return 1; }
  # A marker first, so that an earlier box's text is never taken for this one's.
  printf 'pending' | xclip -selection clipboard -i
  focus "$message"
  xdotool key ctrl+c
  local text=pending deadline=$((SECONDS + 20))
  while { [ "$text" = pending ] || [ -z "$text" ]; } && [ $SECONDS -lt $deadline ]; do
    xdotool sleep 0.2
    text=$(xclip -selection clipboard -o 2>/dev/null | tr -d '\r')
  done
  printf '%s\n' "$text" >"$work/last-box.txt"
  printf '%s\n' "$text" | grep -v -e '^-*$' -e '^pelmarin$' -e '^OK *$' -e '^Yes *No *$' -e '^&\?Sim *&\?N.*o *$'
  # While the box is up, what the caller wants done meanwhile (the update still holds its tables).
  if [ -n "${3:-}" ]; then eval "$3"; fi
  focus "$message"
  xdotool key Return
}
close_and_wait() {  # WINDOW PID: Alt+F4, then the program's exit code
  focus "$1"
  xdotool key alt+F4
  timeout 30 tail --pid="$2" -f /dev/null || { kill "$2"; return 124; }
  wait "$2"
}

"$wine" "$package/pelmarin.exe" >"$work/first.log" 2>&1 &
first_pid=$!
if first=$(new_window "$title" 60); then
  pass "window titled with the version"
  text=$(run_update "$first" 'P:\DADOS\ibpt-demo.csv')
  if [ "$text" = "Processo Encerrado !!" ]; then pass "update through the file dialog ends with \"$text\""
  else fail "end of the update: \"$text\""; fi

  # The lists are repainted once the box is gone: screenshots until both show their selected line.
  deadline=$((SECONDS + 30)) strokes=""
  while [ $SECONDS -lt $deadline ]; do
    xwd -id "$first" -silent >"$work/window.xwd"
    mapfile -t bands < <(python3 "$here/screen.py" strokes "$work/window.xwd")
    if [ ${#bands[@]} -ge 2 ]; then strokes=$(echo "${bands[0]}" | cut -d' ' -f3); break; fi
    xdotool sleep 0.5
  done
  python3 "$here/screen.py" png "$work/window.xwd" "$work/window.png"
  # The progress list's line is the last product's description: 60 capital I's, each a stroke.
  if [ -n "$strokes" ] && [ "$strokes" -ge 55 ]; then pass "capital I drawn in the progress list ($strokes strokes; $work/window.png)"
  else fail "capital I in the progress list: ${strokes:-no selected line} strokes for 60 (see $work/window.png)"; fi

  for table in CADNCM CADPRO; do
    if "$linux_cli" check "$work/p/DADOS/$table.DB" >"$work/check-$table.log" 2>&1 &&
       cmp -s <("$linux_cli" dump "$work/p/DADOS/$table.DB") <("$linux_cli" dump "$work/linux/$table.DB"); then
      pass "$table.DB checks clean and holds what the Linux command line writes"
    else
      cat "$work/check-$table.log" >&2
      fail "$table.DB after the window's update differs from the Linux command line's"
    fi
  done

  echo "--- A second window while the first keeps CADNCM open ($SECONDS s)"
  before=$("$linux_cli" dump "$work/p/DADOS/CADPRO.DB"; "$linux_cli" dump "$work/p/DADOS/CADNCM.DB")
  "$wine" "$package/pelmarin.exe" >"$work/second.log" 2>&1 &
  second_pid=$!
  if second=$(new_window "$title" 60 "$first"); then
    text=$(run_update "$second" 'P:\DADOS\ibpt-demo.csv')
    case $text in
      *CADNCM*"em uso"*) pass "error box in Portuguese: \"$text\"" ;;
      *) fail "second update: \"$text\" where a Portuguese error naming CADNCM in use was due" ;;
    esac
    after=$("$linux_cli" dump "$work/p/DADOS/CADPRO.DB"; "$linux_cli" dump "$work/p/DADOS/CADNCM.DB")
    if [ "$before" = "$after" ]; then pass "tables unchanged by the refused update"
    else fail "the refused update changed the tables"; fi
    close_and_wait "$second" "$second_pid" && pass "second window closed, exit code 0" || fail "second window: exit code $?"
  else
    fail "no second window"
    kill "$second_pid"
  fi
  close_and_wait "$first" "$first_pid" && pass "first window closed, exit code 0" || fail "first window: exit code $?"
else
  fail "no window titled $title"
  kill "$first_pid"
fi

echo "--- Undo from a second workstation ($SECONDS s)"
# The window's update left its undo backup in the database's history, Pelmarin\backups on the share.
# A second prefix is another workstation: its own user profile, nothing shared but drive P:. It
# names the first one's update and undoes it.
second_prefix="$work/prefix-2"
WINEPREFIX="$second_prefix" "$wine" wineboot -i >"$work/wineboot-2.log" 2>&1 || fail "second prefix: wineboot"
ln -sfn "$work/p" "$second_prefix/dosdevices/p:"
if WINEPREFIX="$second_prefix" "$wine" "$package/pelmarin-cli.exe" status --database 'P:\DADOS' \
     >"$work/status-2.log" 2>&1 && grep -Eq '(Last update|atualiza).* (by|por) ' "$work/status-2.log"; then
  pass "the second workstation's status names the first one's update"
else
  cat "$work/status-2.log" >&2
  fail "the second workstation's status does not name the first one's update"
fi
if [ -n "$(find "$work/p/DADOS/Pelmarin/backups" -mindepth 1 -maxdepth 1 -print -quit 2>/dev/null)" ] &&
   WINEPREFIX="$second_prefix" "$wine" "$package/pelmarin-cli.exe" restore --database 'P:\DADOS' >"$work/restore.log" 2>&1; then
  for table in CADNCM CADPRO; do
    if cmp -s <("$linux_cli" dump "$work/p/DADOS/$table.DB") <("$linux_cli" dump "$work/original/$table.DB"); then
      pass "pelmarin-cli.exe restore: $table.DB as before the update"
    else
      fail "pelmarin-cli.exe restore: $table.DB differs from before the update"
    fi
  done
else
  cat "$work/restore.log" >&2
  fail "no undo backup in the database's history, or pelmarin-cli.exe restore failed"
fi

WINEPREFIX="$second_prefix" /usr/lib/wine/wineserver -k 2>/dev/null

echo "--- The retail system holds CADPRO.DB ($SECONDS s)"
hold="$build/tests/windows/hold_table.exe"
"$linux_cli" demo --products 300 --ibpt-lines 500 "$work/p/RETAIL" >/dev/null
tables_now() { "$linux_cli" dump "$work/p/RETAIL/CADPRO.DB"; "$linux_cli" dump "$work/p/RETAIL/CADNCM.DB"; }
for key in 'HKLM\SOFTWARE\Colbrena\Vistrano' 'HKLM\SOFTWARE\WOW6432Node\Colbrena\Vistrano'; do
  "$wine" reg add "$key" /v PathServidor /t REG_SZ /d 'P:\RETAIL' /f /reg:64 >/dev/null 2>&1 || fail "reg add $key"
done
rm -f "$work/p/release"
"$wine" "$hold" hold 'P:\RETAIL\CADPRO.DB' 'P:\release' >"$work/hold.log" 2>&1 &
hold_pid=$!
deadline=$((SECONDS + 30))
until grep -q held "$work/hold.log" 2>/dev/null || [ $SECONDS -ge $deadline ]; do sleep 0.2; done
if grep -q held "$work/hold.log"; then
  before=$(tables_now)
  "$wine" "$package/pelmarin-cli.exe" update --database 'P:\RETAIL' 'P:\RETAIL\ibpt-demo.csv' >"$work/retail-cli.log" 2>&1
  code=$?
  if [ $code -eq 3 ] && grep -q 'retail system has the table CADPRO.DB open' "$work/retail-cli.log"; then
    pass "pelmarin-cli.exe update refused: $(grep CADPRO "$work/retail-cli.log" | tr -d '\r' | head -n 1)"
  else
    cat "$work/retail-cli.log" >&2
    fail "pelmarin-cli.exe update beside the retail system: exit code $code"
  fi
  "$wine" "$package/pelmarin.exe" >"$work/retail-window.log" 2>&1 &
  window_pid=$!
  if window=$(new_window "$title" 60); then
    text=$(run_update "$window" 'P:\RETAIL\ibpt-demo.csv')
    case $text in
      *"CADPRO.DB est"*"sistema de retaguarda"*) pass "window refused: \"$text\"" ;;
      *) fail "window beside the retail system: \"$text\"" ;;
    esac
    [ "$before" = "$(tables_now)" ] && pass "tables unchanged by both refused updates" || fail "a refused update changed the tables"
    touch "$work/p/release"
    timeout 30 tail --pid="$hold_pid" -f /dev/null
    text=$(run_update "$window" 'P:\RETAIL\ibpt-demo.csv')
    [ "$text" = "Processo Encerrado !!" ] && pass "window's update once the retail system let go" || fail "window after the retail system let go: \"$text\""
    # An expired table: the question holds the update, the products held, while the stand-in tries.
    sed -E 's#;[0-9]{2}/[0-9]{2}/[0-9]{4};[0-9]{2}/[0-9]{2}/[0-9]{4};#;01/01/2020;31/01/2020;#' \
      "$work/p/RETAIL/ibpt-demo.csv" >"$work/p/RETAIL/ibpt-expired.csv"
    text=$(run_update "$window" 'P:\RETAIL\ibpt-expired.csv' \
      '"$wine" "$hold" try-write "P:\\RETAIL\\CADPRO.DB" >"$work/try-write.log" 2>&1; echo $? >"$work/try-write.code"')
    case "$text $(cat "$work/try-write.code" 2>/dev/null)" in
      *vencida*" 3") pass "the retail system's open for writing refused while the update holds CADPRO.DB" ;;
      *) fail "open for writing during the update: \"$text\", exit code $(cat "$work/try-write.code" 2>/dev/null) ($(tr -d '\r' <"$work/try-write.log"))" ;;
    esac
    # Qt's own texts come in Portuguese: the question's buttons.
    if grep -q '^&\?Sim *&\?N.*o *$' "$work/last-box.txt"; then
      pass "the question's buttons read \"Sim\" and \"Não\""
    else
      fail "the question's buttons: $(tr '\n' '|' <"$work/last-box.txt")"
    fi
    close_and_wait "$window" "$window_pid" || fail "retail window: exit code $?"
  else
    fail "no window for the retail folder"
    kill "$window_pid"
  fi
  # stdout ends with the final line; the summary follows it on stderr.
  if "$wine" "$package/pelmarin-cli.exe" update --database 'P:\RETAIL' 'P:\RETAIL\ibpt-demo.csv' >"$work/retail-cli2.log" 2>"$work/retail-cli2.err" &&
     [ "$(tail -n 1 "$work/retail-cli2.log" | tr -d '\r')" = "Processo Encerrado !!" ]; then
    pass "pelmarin-cli.exe update once the retail system let go"
  else
    cat "$work/retail-cli2.log" "$work/retail-cli2.err" >&2
    fail "pelmarin-cli.exe update after the retail system let go"
  fi
else
  cat "$work/hold.log" >&2
  fail "hold_table.exe could not hold CADPRO.DB"
fi
touch "$work/p/release"

/usr/lib/wine/wineserver -k 2>/dev/null
echo "Windows under Wine: $passes checks passed, $failures failed"
[ "$failures" -eq 0 ]
