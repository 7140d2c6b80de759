#!/usr/bin/env bash
# A database disk that fills while CADNCM is refilled, on a real file system: the update fails and
# puts CADNCM back from its undo backup, or, when even that finds no room, says that CADNCM is empty,
# where its records are and what to do; done, both tables are as they were. Needs to mount a small tmpfs (root); skipped (77) where it cannot.
# Usage: full_disk_test.sh PELMARIN_CLI IBPT_TABLE
set -euo pipefail
cli=$(realpath "$1")
table=$(realpath "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/pelmarin-full-disk.XXXXXX")
disk="$work/disk"
mkdir -p "$disk"
cleanup() { umount "$disk" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
if ! mount -t tmpfs -o size=2m tmpfs "$disk" 2>/dev/null; then
  echo "cannot mount a tmpfs here; skipped"
  exit 77
fi
export XDG_DATA_HOME="$work/data"  # the backups, on another disk

# A database whose CADNCM holds a small table, then a disk with little room left.
"$cli" demo "$work/db" --products 30 --ibpt-lines 100 >/dev/null
"$cli" update --database "$work/db" "$work/db/ibpt-demo.csv" >/dev/null 2>&1
cp "$work/db"/* "$disk/"
dd if=/dev/zero of="$disk/filler" bs=4096 2>/dev/null || true  # until the disk is full
free=$((64 * 1024))
truncate -s "$(($(stat -c %s "$disk/filler") - free))" "$disk/filler"
dump() { "$cli" dump "$disk/CADNCM.DB" && "$cli" dump "$disk/CADPRO.DB"; }
dump >"$work/before.csv"

# The published table needs far more room than is left.
status=0
"$cli" update --database "$disk" --accept-expired "$table" >"$work/out.txt" 2>"$work/err.txt" || status=$?
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
[ "$status" -eq 1 ] || fail "exit code $status, not 1"
grep -q "No space left on device" "$work/err.txt" || fail "the disk's refusal is not named: $(cat "$work/err.txt")"
if grep -q "CADNCM.DB holds its records again as they were, from the undo backup, and no product was changed" "$work/err.txt"; then
  outcome="CADNCM put back at once"
else
  # The refill's unfinished change must be completed before anything else is written to the table,
  # and on a disk this full there is no room for it: then the message must say what was lost, where
  # the records are and what to do, and doing it must give the tables back.
  outcome="CADNCM put back by the restore the message names"
  grep -q "the table is empty or incomplete, and the products are unchanged" "$work/err.txt" ||
    fail "the message does not say that CADNCM is empty: $(cat "$work/err.txt")"
  name=$(sed -n 's/.*"pelmarin-cli restore \([^"]*\)".*/\1/p' "$work/err.txt")
  [ -n "$name" ] && [ -d "$XDG_DATA_HOME/pelmarin/backups/$name" ] || fail "the message names no backup: $(cat "$work/err.txt")"
  rm -f "$disk/filler"  # "free space"
  "$cli" restore --database "$disk" "$name" >"$work/restore.txt" 2>&1 || fail "restore: $(cat "$work/restore.txt")"
fi
dump >"$work/after.csv" || fail "the tables cannot be read"
cmp -s "$work/before.csv" "$work/after.csv" || fail "the tables are not as they were"
for t in CADNCM.DB CADPRO.DB; do "$cli" check "$disk/$t" >/dev/null || fail "$t does not check clean"; done
[ "$failures" -eq 0 ] && echo "full disk: $outcome, both tables as they were"
exit "$((failures > 0))"
