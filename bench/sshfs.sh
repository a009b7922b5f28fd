#!/usr/bin/env bash
# The network folder case: a tree of small files copied for the first time into an empty folder
# on a local sshfs mount (an sshd started here on 127.0.0.1, with keys of its own, ended by its
# process id), then compared again with nothing to do, by kestrand's automatic run and by
# rsync (-au both ways, as the other cases run it), each on a fresh mount; then one more first
# copy of each under strace -c, with the SFTP requests that reached the server, per file.
# Needs root (it mounts) and a build (bench/run.sh makes one).
# Usage: bench/sshfs.sh [--files N] [--runs N] [--work DIR] [--program FILE]
#   --program   another build's kestrand in place of build/program/kestrand
set -euo pipefail
cd "$(dirname "$0")/.."

files=5000
runs=3
work=/var/tmp/kestrand-bench-sshfs
program=build/program/kestrand
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --program) program=$2; shift 2 ;;
    *) echo "sshfs.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
if [ "$(id -u)" != 0 ]; then
  echo "sshfs case: not run (it mounts, which needs root)"
  exit 0
fi
for tool in /usr/sbin/sshd /usr/bin/sshfs /usr/bin/rsync /usr/bin/strace build/bench/bench_tree \
            "$program"; do
  if [ ! -x "$tool" ]; then
    echo "sshfs case: not run ($tool is missing; scripts/setup.sh installs the packages)"
    exit 0
  fi
done

rm -rf "$work"
mkdir -p "$work"/{keys,server,mnt,prog/LOG}
sshd_pid=""
sshfs_pid=""
cleanup() {
  if mountpoint -q "$work/mnt"; then fusermount -u "$work/mnt" || umount -l "$work/mnt"; fi
  if [ -n "$sshd_pid" ]; then kill "$sshd_pid" 2>/dev/null || true; wait "$sshd_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

ssh-keygen -q -t ed25519 -N '' -f "$work/keys/host"
ssh-keygen -q -t ed25519 -N '' -f "$work/keys/user"
cp "$work/keys/user.pub" "$work/keys/authorized_keys"
mkdir -p /run/sshd

# Starts the sshd on a free port.
start_sshd() {
  for _ in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 40000))
    cat > "$work/keys/sshd_config" <<EOF
Port $port
ListenAddress 127.0.0.1
HostKey $work/keys/host
AuthorizedKeysFile $work/keys/authorized_keys
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PermitRootLogin prohibit-password
PidFile none
Subsystem sftp internal-sftp
EOF
    : > "$work/keys/log"
    /usr/sbin/sshd -D -e -f "$work/keys/sshd_config" 2>> "$work/keys/log" &
    sshd_pid=$!
    for _ in $(seq 100); do
      grep -q "Server listening" "$work/keys/log" && return 0
      kill -0 "$sshd_pid" 2>/dev/null || break
      sleep 0.05
    done
    kill "$sshd_pid" 2>/dev/null || true
    wait "$sshd_pid" 2>/dev/null || true
    sshd_pid=""
  done
  echo "sshfs case: the sshd did not start: $(tail -3 "$work/keys/log")" >&2
  exit 1
}

# A fresh mount of the server's folder, whose B is empty: nothing of a run before is cached.
# With "counted", sshfs writes every SFTP request it makes into $work/requests.
mount_fresh() {
  if mountpoint -q "$work/mnt"; then fusermount -u "$work/mnt"; fi
  rm -rf "$work/server/B"
  mkdir -p "$work/server/B"
  local options=(-p "$port" -o "IdentityFile=$work/keys/user,StrictHostKeyChecking=no"
                 -o UserKnownHostsFile=/dev/null,BatchMode=yes)
  local remote="$(id -un)@127.0.0.1:$work/server"
  if [ "${1:-}" = counted ]; then
    sshfs -f -o sshfs_debug "${options[@]}" "$remote" "$work/mnt" 2> "$work/requests" &
    sshfs_pid=$!
    for _ in $(seq 200); do mountpoint -q "$work/mnt" && return 0; sleep 0.05; done
    echo "sshfs case: sshfs did not mount" >&2
    exit 1
  fi
  sshfs "${options[@]}" "$remote" "$work/mnt"
}

# A record file's record: a 16-bit length, the text, padding to 128 bytes.
record() {
  printf "\\x$(printf %02x ${#1})\\x00%s" "$1"
  head -c $((126 - ${#1})) /dev/zero
}
cp "$program" "$work/prog/kestrand"
{ for r in TRUE TRUE TRUE TRUE 0 FALSE TRUE; do record "$r"; done; } > "$work/prog/options.dat"
{ record "$work/home"; record "$work/mnt/B"; } > "$work/prog/comp.dat"
: > "$work/prog/skip.dat"
build/bench/bench_tree tree "$work/home" "$files" > /dev/null

seconds() {
  local start
  start=$(date +%s.%N)
  "$@" > /dev/null 2>&1
  awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f\n", b - a }'
}
kestrand_run() { QT_QPA_PLATFORM=offscreen "$work/prog/kestrand"; }
rsync_run() { rsync -au "$work/home/" "$work/mnt/B/" && rsync -au "$work/mnt/B/" "$work/home/"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

start_sshd
declare -A times
for tool in kestrand rsync; do
  first=()
  again=()
  for _ in $(seq "$runs"); do
    mount_fresh
    first+=("$(seconds ${tool}_run)")
    again+=("$(seconds ${tool}_run)")
  done
  times[$tool-first]=$(printf '%s\n' "${first[@]}" | median)
  times[$tool-again]=$(printf '%s\n' "${again[@]}" | median)
done

echo
echo "Case n: $files small files, on sshfs to an sshd on 127.0.0.1 (median of $runs runs, each on a fresh mount)."
echo
echo "| case | tool | median s | × rsync |"
echo "|---|---|---:|---:|"
for what in first again; do
  label="first copy into an empty folder"
  [ "$what" = again ] && label="nothing to do, just after"
  for tool in kestrand rsync; do
    name="kestrand automatic update (process)"
    [ "$tool" = rsync ] && name="rsync -au A/ B/ + B/ A/"
    ratio=$(awk -v a="${times[$tool-$what]}" -v b="${times[rsync-$what]}" \
      'BEGIN { printf "%.2f", a / b }')
    printf '| n: %s files on sshfs, %s | %s | %.3f | %s |\n' "$files" "$label" "$name" \
      "${times[$tool-$what]}" "$ratio"
  done
done

# One more first copy of each, its system calls counted and its SFTP requests written down.
echo
echo "Per file of a first copy on sshfs: the process's system calls (strace -c -f; those made"
echo "at least once a file), and the SFTP requests that sshfs made for them."
for tool in kestrand rsync; do
  mount_fresh counted
  strace -f -c -o "$work/strace-$tool.txt" \
    bash -c "$(declare -f "${tool}_run"); work=$work ${tool}_run" > /dev/null 2>&1
  fusermount -u "$work/mnt"
  wait "$sshfs_pid"
  echo
  echo "$tool:"
  # strace -c: % time, seconds, usecs/call, calls, [errors,] syscall.
  awk -v n="$files" '$1 ~ /^[0-9.]+$/ && $NF != "total" && $4 / n >= 1 {
      printf "  %-16s %6.2f a file\n", $NF, $4 / n }' "$work/strace-$tool.txt"
  awk -v n="$files" '/^\[[0-9]+\] [A-Z_]+/ { count[$2]++ }
      END { for (r in count) if (count[r] / n >= 0.05) printf "  SFTP %-10s %6.2f a file\n", r, count[r] / n }' \
    "$work/requests" | sort -k3 -rn
done
