#!/usr/bin/env bash
# One database folder, several workstations: each is a user profile of its own (HOME,
# XDG_DATA_HOME) over the same folder, as a shop's workstations share only the file server. What
# one of them did is the history of the others; records left by an earlier version in a user's
# own folder still count, and are offered once for moving; a history that cannot be read is said,
# naming the file, and changes nothing.
# Usage: history_test.sh PELMARIN_CLI
set -euo pipefail
cli=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/pelmarin-history.XXXXXX")
ro_mount=""
cleanup() { [ -n "$ro_mount" ] && umount "$ro_mount" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# Runs the command line as workstation $1 (a, b, c...): its own home and data folders.
as() {
  local who=$1
  shift
  mkdir -p "$work/$who/home" "$work/$who/data"
  HOME="$work/$who/home" XDG_DATA_HOME="$work/$who/data" LANG=C LC_ALL= "$cli" "$@"
}
dump() { "$cli" dump "$1/CADNCM.DB" && "$cli" dump "$1/CADPRO.DB"; }
has() { grep -qF -- "$2" "$1" || fail "$3: \"$2\" not in $(cat "$1")"; }
hasnt() { ! grep -qF -- "$2" "$1" || fail "$3: \"$2\" in $(cat "$1")"; }

db="$work/db"
"$cli" demo "$db" --products 30 --ibpt-lines 100 >/dev/null
cp "$db/ibpt-demo.csv" "$work/TabelaIBPTaxSP27.1.A.csv"
cp "$db/ibpt-demo.csv" "$work/TabelaIBPTaxMG27.1.A.csv"
dump "$db" >"$work/before.csv"

# 1. Workstation a updates; workstation b sees it all.
as a update --database "$db" "$work/TabelaIBPTaxSP27.1.A.csv" >/dev/null 2>"$work/a.err" ||
  fail "a's update: $(cat "$work/a.err")"
has "$work/a.err" "Undo backup: $db/Pelmarin/backups/" "a's backup is in the database's history"
[ -z "$(ls -A "$work/a/data" 2>/dev/null)" ] || fail "a's own data folder got something: $(ls -R "$work/a/data")"
dump "$db" >"$work/after-a.csv"
user=$(id -un)
host=$(hostname)
as b status --database "$db" >"$work/b-status.out" 2>"$work/b-status.err" || fail "b's status: $(cat "$work/b-status.err")"
has "$work/b-status.out" "state SP, version 27.1.A" "b's status names a's table"
has "$work/b-status.out" "by $user on $host" "b's status names who made it"
as b backups --database "$db" >"$work/b-backups.out" 2>&1 || fail "b's backups"
[ "$(grep -c "^  $db/Pelmarin/backups/" "$work/b-backups.out")" -eq 1 ] || fail "b lists not one backup: $(cat "$work/b-backups.out")"
status=0
as b update --database "$db" "$work/TabelaIBPTaxMG27.1.A.csv" >/dev/null 2>"$work/b-mg.err" || status=$?
[ "$status" -eq 1 ] || fail "b's update with another state's table: exit $status"
has "$work/b-mg.err" "--accept-other-state" "b is told how to accept the other state"
dump "$db" | cmp -s - "$work/after-a.csv" || fail "the refused update changed the tables"
as b restore --database "$db" >"$work/b-restore.out" 2>"$work/b-restore.err" || fail "b's restore: $(cat "$work/b-restore.err")"
dump "$db" | cmp -s - "$work/before.csv" || fail "b's restore did not give the tables back"
as a status --database "$db" >"$work/a-status.out" 2>&1 || true
has "$work/a-status.out" "Last update: none recorded" "a sees b's restore"

# 2. An earlier version's backup in c's own folder: listed, restorable, offered once, moved whole.
legacy="$work/c/data/pelmarin/backups"
sleep 1  # run folders are named by the second; a name taken in the history stays where it is
as c update --database "$db" --backup-dir "$legacy" "$work/TabelaIBPTaxSP27.1.A.csv" >/dev/null 2>&1 ||
  fail "c's update into its own folder"
name=$(ls "$legacy")
as c backups --database "$db" >"$work/c1.out" 2>"$work/c1.err" || fail "c's backups"
has "$work/c1.out" "$legacy/$name" "c's own backup is listed"
has "$work/c1.err" "backups --move-local" "the move is offered"
as c status --database "$db" >/dev/null 2>"$work/c2.err" || true
hasnt "$work/c2.err" "backups --move-local" "the move is offered once only"
as c backups --database "$db" --move-local >/dev/null 2>"$work/c3.err" || fail "the move: $(cat "$work/c3.err")"
has "$work/c3.err" "1 run(s) moved" "the move says what it did"
[ -f "$db/Pelmarin/backups/$name/manifest.txt" ] && [ ! -e "$legacy/$name" ] || fail "the backup was not moved whole"
as b restore --database "$db" "$name" >/dev/null 2>"$work/b-restore2.err" || fail "b restores c's moved backup: $(cat "$work/b-restore2.err")"
dump "$db" | cmp -s - "$work/before.csv" || fail "the moved backup did not give the tables back"

# 3. Records that cannot be used are said, naming the file; the rest still counts.
as a update --database "$db" --accept-other-state "$work/TabelaIBPTaxMG27.1.A.csv" >/dev/null 2>&1 || fail "a's MG update"
newest=$(ls "$db/Pelmarin/backups" | sort | tail -1)
cp -r "$db/Pelmarin/backups/$newest" "$db/Pelmarin/backups/0000-00-00_00-00-01"
sed -i 's/^products=.*/products=999/' "$db/Pelmarin/backups/0000-00-00_00-00-01/manifest.txt"
mkdir "$db/Pelmarin/backups/0000-00-00_00-00-02"
printf 'Pelmarin undo backup, format 7\r\ndatabase=%s\r\n' "$db" >"$db/Pelmarin/backups/0000-00-00_00-00-02/manifest.txt"
as b status --database "$db" >"$work/b-bad.out" 2>"$work/b-bad.err" || fail "status with bad records: $(cat "$work/b-bad.err")"
has "$work/b-bad.err" "0000-00-00_00-00-01/manifest.txt\" cannot be used" "a hand-edited manifest is named"
has "$work/b-bad.err" "0000-00-00_00-00-02/manifest.txt\" was written by a newer version" "a newer record is named"
has "$work/b-bad.out" "state MG" "the other records still count"
[ "$(grep -c 'products=999' "$db/Pelmarin/backups/0000-00-00_00-00-01/manifest.txt")" -eq 1 ] || fail "a bad record was changed"

# 4. A history "folder" that is a file, or a loop of links: the update is refused, nothing changed.
for kind in file loop; do
  other="$work/db-$kind"
  "$cli" demo "$other" --products 5 --ibpt-lines 20 >/dev/null
  if [ "$kind" = file ]; then echo x >"$other/Pelmarin"; else ln -s Pelmarin "$other/Pelmarin"; fi
  dump "$other" >"$work/$kind-before.csv"
  status=0
  as a update --database "$other" "$other/ibpt-demo.csv" >/dev/null 2>"$work/$kind.err" || status=$?
  [ "$status" -eq 1 ] || fail "$kind: exit $status"
  has "$work/$kind.err" "The history folder \"$other/Pelmarin\" cannot be used" "$kind: the message names it"
  dump "$other" | cmp -s - "$work/$kind-before.csv" || fail "$kind: the tables changed"
done

# 5. A database folder that takes no folder of ours (a read-only history, as a share may give):
# the run says so, names the user's folder it uses instead, and goes on. Needs a mount (root).
ro="$work/db-ro"
"$cli" demo "$ro" --products 5 --ibpt-lines 20 >/dev/null
mkdir "$ro/Pelmarin"
if mount -t tmpfs -o ro,size=64k tmpfs "$ro/Pelmarin" 2>/dev/null; then
  ro_mount="$ro/Pelmarin"
  as d update --database "$ro" "$ro/ibpt-demo.csv" >/dev/null 2>"$work/ro.err" || fail "read-only history: $(cat "$work/ro.err")"
  has "$work/ro.err" "cannot take the history folder" "the fallback is said"
  has "$work/ro.err" "$work/d/data/pelmarin/backups" "the fallback names the local folder"
  [ -n "$(ls "$work/d/data/pelmarin/backups")" ] || fail "no backup in the local folder"
  as d status --database "$ro" >"$work/ro-status.out" 2>&1 || fail "status after the fallback"
  has "$work/ro-status.out" "Last update: " "the local run is the database's history here"
else
  echo "read-only history: cannot mount here, passed over"
fi

[ "$failures" -eq 0 ] && echo "history: one history for every workstation"
exit "$((failures > 0))"
