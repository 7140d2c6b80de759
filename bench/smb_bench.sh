#!/usr/bin/env bash
# The update on a real SMB share over loopback: Debian's samba (smbd bound to 127.0.0.1, port 445,
# a configuration of its own in a scratch folder, one guest share) mounted through smbnetfs. Takes
# turns as bench/share_bench.sh does (the floor, the build before when PELMARIN_CLI_BEFORE names
# one, ours; a first and a second update each, on fresh copies), ROUNDS=5 times, and prints
# medians and ranges. Both servers are started and stopped here, by their process ids, under
# `flock /tmp/pelmarin-smb.lock` (other sessions of this machine may use the port); a busy port or
# a machine without /dev/fuse, smbd or smbnetfs skips with the reason.
#
#   bash bench/smb_bench.sh [PRODUCTS]          (default 20000)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${PELMARIN_SMB_LOCKED:-0}" != 1 ]; then
  exec env PELMARIN_SMB_LOCKED=1 flock /tmp/pelmarin-smb.lock bash "$0" "$@"
fi
root=$PWD
cli=$(realpath "${PELMARIN_CLI:-build/release/src/cli/pelmarin-cli}")
before=${PELMARIN_CLI_BEFORE:+$(realpath "$PELMARIN_CLI_BEFORE")}
table=$(realpath "${PELMARIN_IBPT_TABLE:-../shared/fixtures/ibpt/TabelaIBPTax_26.1.E.csv}")
cache=${PELMARIN_BENCH_CACHE:-${TMPDIR:-/tmp}/pelmarin-bench}
products=${1:-20000}
rounds=${ROUNDS:-5}
. bench/demo_master.sh
. bench/share_turns.sh
# smbnetfs keeps file locks on this computer, which the update refuses unless told that nothing
# else runs: here nothing else does.
update_options=(--retail-system-closed)

for tool in smbd smbnetfs fusermount3; do
  command -v "$tool" >/dev/null || { echo "smb_bench: skipped, $tool is missing" >&2; exit 0; }
done
[ -e /dev/fuse ] || { echo "smb_bench: skipped, this machine has no /dev/fuse" >&2; exit 0; }
if ss -ltn 2>/dev/null | grep -q '127.0.0.1:445 \|\*:445 \|0.0.0.0:445 '; then
  echo "smb_bench: skipped, port 445 is busy" >&2; exit 0
fi
[ -x "$cli" ] || bash scripts/build.sh release
mkdir -p "$cache"
master=$(demo_master "$cli" "$cache" "$products")
work=$(mktemp -d "$cache/smb.XXXXXX")
mkdir -p "$work"/{share,priv,lock,state,cache,pid,log,mnt,home/.smb}
cat >"$work/smb.conf" <<EOF
[global]
  server role = standalone server
  smb ports = 445
  interfaces = 127.0.0.1
  bind interfaces only = yes
  private dir = $work/priv
  lock directory = $work/lock
  state directory = $work/state
  cache directory = $work/cache
  pid directory = $work/pid
  log file = $work/log/log.%m
  map to guest = Bad User
  guest account = $(id -un)
  disable netbios = yes
  load printers = no
  printing = bsd
  printcap name = /dev/null
  disable spoolss = yes
[db]
  path = $work/share
  guest ok = yes
  guest only = yes
  read only = no
EOF
printf '[global]\n  client min protocol = SMB2\n' >"$work/home/.smb/smb.conf"
printf 'include "smb.conf"\nauth "guest" ""\n' >"$work/home/.smb/smbnetfs.conf"

smbd_pid="" netfs_pid=""
stop_servers() {
  if [ -n "$netfs_pid" ]; then
    fusermount3 -u "$work/mnt" 2>/dev/null || true
    kill "$netfs_pid" 2>/dev/null || true
    wait "$netfs_pid" 2>/dev/null || true
    netfs_pid=""
  fi
  if [ -n "$smbd_pid" ]; then
    kill "$smbd_pid" 2>/dev/null || true
    wait "$smbd_pid" 2>/dev/null || true
    smbd_pid=""
  fi
}
trap 'stop_servers; rm -rf "$work"' EXIT

smbd --foreground --no-process-group -s "$work/smb.conf" >"$work/log/smbd.out" 2>&1 &
smbd_pid=$!
for _ in $(seq 100); do ss -ltn | grep -q '127.0.0.1:445 ' && break; sleep 0.05; done
HOME="$work/home" smbnetfs "$work/mnt" -f -o config="$work/home/.smb/smbnetfs.conf" \
  >"$work/log/netfs.out" 2>&1 &
netfs_pid=$!
share="$work/mnt/127.0.0.1/db"
for _ in $(seq 200); do [ -d "$share" ] && break; sleep 0.05; done
[ -d "$share" ] || { echo "smb_bench: the share did not mount" >&2; cat "$work/log/netfs.out" >&2; exit 1; }

fresh_copy() { rm -f "$work/share"/*; cp "$master"/*.* "$work/share"/; sync; }
echo "SMB share (samba over loopback, smbnetfs): $products products, $rounds rounds"
take_turns "$share"
stop_servers
exit 0
