#!/usr/bin/env bash
# The update on a real SMB share reached through smbnetfs, a FUSE client that keeps file locks on
# this computer, so that no other workstation meets them: the update is refused, saying why, with
# nothing changed; a dry run only notes it; with --retail-system-closed it runs, and the tables end
# byte for byte as a local update of the same database and IBPT table leaves them. A restore is
# refused and allowed alike, and gives the tables back byte for byte.
# Starts its own smbd (127.0.0.1, port 445, a configuration of its own in a scratch folder, a
# throwaway local user) and smbnetfs (mounted on a scratch folder), and stops both by their process
# ids. Other tests may use the port too: the whole use of the share holds /tmp/pelmarin-smb.lock.
# Skipped (77), saying why, where the machine cannot: not root, a tool missing, no /dev/fuse, port
# 445 in use, FUSE mounts refused.
# The window's questions on the same share come from its own test case (APP_TESTS
# localLocksAreAskedAbout), given a database there.
# Usage: smb_share_test.sh PELMARIN_CLI IBPT_TABLE APP_TESTS
set -euo pipefail
cli=$(realpath "$1")
table=$(realpath "$2")
app_tests=$(realpath "$3")
export PATH="$PATH:/usr/sbin:/sbin"

skip() {
  echo "skipped: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root, for a throwaway local user that owns the share"
for tool in smbd smbpasswd smbnetfs fusermount mountpoint useradd userdel flock; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps.sh installs it)"
done
[ -c /dev/fuse ] || skip "/dev/fuse is missing, so nothing can mount a FUSE file system here"

exec 9>>/tmp/pelmarin-smb.lock
flock -w 300 9 || { echo "FAIL: /tmp/pelmarin-smb.lock stayed taken for 5 minutes" >&2; exit 1; }
if (exec 3<>/dev/tcp/127.0.0.1/445) 2>/dev/null; then
  skip "port 445 on 127.0.0.1 is in use by another program"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/pelmarin-smb.XXXXXX")
chmod 711 "$work"  # the share's user must pass through to the share
user="pmsmb$$"
smbd_pid=""
smbnetfs_pid=""
user_added=""
mnt="$work/mnt"
cleanup() {
  set +e
  if [ -n "$smbnetfs_pid" ]; then
    mountpoint -q "$mnt" && fusermount -u "$mnt"
    kill "$smbnetfs_pid" 2>/dev/null
    wait "$smbnetfs_pid" 2>/dev/null
    mountpoint -q "$mnt" && umount -l "$mnt"
  fi
  if [ -n "$smbd_pid" ]; then
    # smbd ends the processes it started (one per connection, in its own process group) itself.
    kill "$smbd_pid" 2>/dev/null
    wait "$smbd_pid" 2>/dev/null
  fi
  if [ -n "$user_added" ]; then
    local pid
    for _ in $(seq 50); do
      userdel "$user" 2>/dev/null && break
      # A connection's process, running as the share's user, that has not ended yet.
      for pid in $(pgrep -u "$user"); do kill "$pid" 2>/dev/null; done
      sleep 0.1
    done
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

mkdir -p "$work"/{private,lock,state,cache,pid,ncalrpc,share,home/.smb,mnt,data-share,data-local}
useradd -M -s /usr/sbin/nologin "$user"
user_added=1
chown "$user" "$work/share"
password="P$(head -c 18 /dev/urandom | base64 | tr -d '/+=')"
cat >"$work/smb.conf" <<EOF
[global]
  server role = standalone server
  interfaces = 127.0.0.1
  bind interfaces only = yes
  smb ports = 445
  disable netbios = yes
  private dir = $work/private
  binddns dir = $work/private
  lock directory = $work/lock
  state directory = $work/state
  cache directory = $work/cache
  pid directory = $work/pid
  ncalrpc dir = $work/ncalrpc
  passdb backend = tdbsam:$work/private/passdb.tdb
  rpc start on demand helpers = no
  load printers = no
  printing = bsd
  printcap name = /dev/null
  disable spoolss = yes
  map to guest = never
[pelmarin]
  path = $work/share
  read only = no
  valid users = $user
EOF
printf '%s\n%s\n' "$password" "$password" | smbpasswd -c "$work/smb.conf" -s -a "$user" >/dev/null
# In a process group of its own: smbd ends its whole group when it stops.
smbd --foreground --debug-stdout -d 1 -s "$work/smb.conf" \
  >"$work/smbd.log" 2>&1 9>&- &
smbd_pid=$!
for _ in $(seq 100); do
  (exec 3<>/dev/tcp/127.0.0.1/445) 2>/dev/null && break
  kill -0 "$smbd_pid" 2>/dev/null || { echo "FAIL: smbd stopped:" >&2; cat "$work/smbd.log" >&2; exit 1; }
  sleep 0.1
done

# smbnetfs reads its own configuration and libsmbclient's from $HOME/.smb.
cat >"$work/home/.smb/smbnetfs.conf" <<EOF
auth "127.0.0.1" "$user" "$password"
smb_query_browsers "false"
use_libsecret "false"
EOF
printf '[global]\n  client min protocol = SMB2\n' >"$work/home/.smb/smb.conf"
chmod 600 "$work/home/.smb/smbnetfs.conf"
HOME="$work/home" smbnetfs "$mnt" -f -o config="$work/home/.smb/smbnetfs.conf" \
  >"$work/smbnetfs.log" 2>&1 9>&- &
smbnetfs_pid=$!
db="$mnt/127.0.0.1/pelmarin"
for _ in $(seq 100); do
  mountpoint -q "$mnt" && [ -d "$db" ] && break
  kill -0 "$smbnetfs_pid" 2>/dev/null || skip "smbnetfs could not mount here: $(cat "$work/smbnetfs.log")"
  sleep 0.2
done
[ -d "$db" ] || { echo "FAIL: the share is not reached through $mnt" >&2; exit 1; }

# One demo database, copied to the share and to a local folder.
"$cli" demo "$work/pristine" >/dev/null
cp "$work/pristine"/* "$work/share/"
chown -R "$user" "$work/share"
cp -r "$work/pristine" "$work/local"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
tables_as() {  # the tables of the share's folder, on the server's side, against those of folder $1
  local name
  for name in $(cd "$1" && ls CADNCM.* CADPRO.*); do
    cmp -s "$1/$name" "$work/share/$name" || return 1
  done
  # Besides the tables, only the database's history folder of ours may appear.
  [ "$(cd "$1" && ls | grep -vx Pelmarin)" = "$(cd "$work/share" && ls | grep -vx Pelmarin)" ]
}

status=0
XDG_DATA_HOME="$work/data-share" LC_ALL=C "$cli" update --database "$db" --accept-expired "$table" \
  >"$work/out.txt" 2>"$work/err.txt" || status=$?
[ "$status" -eq 3 ] || fail "refused: exit code $status, not 3 (refused under the retail system)"
for words in "lies on the mount $mnt (type fuse.smbnetfs, from smbnetfs)" \
  "keeps file locks on this computer" "Close the retail system on every workstation" \
  "no other copy of this program is running" "nothing was changed" "--retail-system-closed"; do
  grep -qF -- "$words" "$work/err.txt" || fail "the refusal does not say \"$words\": $(cat "$work/err.txt")"
done
tables_as "$work/pristine" || fail "the refused update changed the share's folder"
[ -z "$(ls -A "$work/data-share")" ] || fail "the refused update wrote $(ls -A "$work/data-share")"

status=0
XDG_DATA_HOME="$work/data-share" LC_ALL=pt_BR.UTF-8 "$cli" update --database "$db" --accept-expired \
  "$table" >"$work/out.txt" 2>"$work/err.txt" || status=$?
[ "$status" -eq 3 ] || fail "refused in Portuguese: exit code $status, not 3"
grep -qF "mantém os bloqueios de arquivo neste computador" "$work/err.txt" ||
  fail "the Portuguese refusal does not say why: $(cat "$work/err.txt")"

status=0
XDG_DATA_HOME="$work/data-share" LC_ALL=C "$cli" update --database "$db" --accept-expired --dry-run \
  "$table" >"$work/out.txt" 2>"$work/err.txt" || status=$?
[ "$status" -eq 0 ] || fail "dry run: exit code $status: $(cat "$work/err.txt")"
grep -qF "Note: The database folder \"$db\" lies on the mount $mnt" "$work/err.txt" ||
  fail "the dry run does not note where the locks stay: $(cat "$work/err.txt")"
tables_as "$work/pristine" || fail "the dry run changed the share's folder"

status=0
XDG_DATA_HOME="$work/data-share" LC_ALL=C "$cli" update --database "$db" --accept-expired \
  --retail-system-closed "$table" >"$work/out.txt" 2>"$work/err.txt" || status=$?
[ "$status" -eq 0 ] || fail "with --retail-system-closed: exit code $status: $(cat "$work/err.txt")"
status=0
XDG_DATA_HOME="$work/data-local" LC_ALL=C "$cli" update --database "$work/local" --accept-expired \
  "$table" >"$work/local-out.txt" 2>"$work/local-err.txt" || status=$?
[ "$status" -eq 0 ] || fail "the local update: exit code $status: $(cat "$work/local-err.txt")"
tables_as "$work/pristine" && fail "the update on the share changed nothing"
tables_as "$work/local" || fail "the share's tables differ from the local update's"
for name in CADNCM.DB CADPRO.DB; do
  "$cli" check "$db/$name" >/dev/null || fail "$name on the share does not check clean"
done

# A restore writes the tables too: refused on the same terms, then run on the operator's word.
status=0
XDG_DATA_HOME="$work/data-share" LC_ALL=C "$cli" restore --database "$db" >"$work/out.txt" \
  2>"$work/err.txt" || status=$?
[ "$status" -eq 3 ] || fail "restore refused: exit code $status, not 3"
for words in "keeps file locks on this computer" "--retail-system-closed"; do
  grep -qF -- "$words" "$work/err.txt" ||
    fail "the restore's refusal does not say \"$words\": $(cat "$work/err.txt")"
done
tables_as "$work/local" || fail "the refused restore changed the share's tables"
status=0
XDG_DATA_HOME="$work/data-share" LC_ALL=C "$cli" restore --database "$db" --retail-system-closed \
  >"$work/out.txt" 2>"$work/err.txt" || status=$?
[ "$status" -eq 0 ] || fail "restore with --retail-system-closed: exit code $status: $(cat "$work/err.txt")"
tables_as "$work/pristine" || fail "the restore did not give back the demo's tables byte for byte"

# The window, on a demo database of its own on the share.
mkdir "$work/share/window"
cp "$work/pristine"/* "$work/share/window/"
chown -R "$user" "$work/share/window"
status=0
PELMARIN_LOCAL_LOCKS_DATABASE="$db/window" QT_QPA_PLATFORM=offscreen "$app_tests" \
  localLocksAreAskedAbout >"$work/window.txt" 2>&1 || status=$?
[ "$status" -eq 0 ] && grep -q "^PASS   : WindowTest::localLocksAreAskedAbout()" "$work/window.txt" ||
  fail "the window's questions on the share: $(cat "$work/window.txt")"

[ "$failures" -eq 0 ] && echo "smb share: update and restore refused with their reason, noted by a" \
  "dry run, and with --retail-system-closed the tables of a local update, then the demo's again;" \
  "the window asks"
exit "$((failures > 0))"
