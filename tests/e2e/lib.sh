# shellcheck shell=bash
# Shared set-up for the end-to-end cases: sourced first by every case script.
#
# The case re-runs itself inside a private mount and network namespace (and pid namespace when
# it sets KORVEL_PID_NS=1). There /var/lib is a
# tmpfs (the host's entries reachable through links), /var/lib/stavra a fresh tmpfs of its own,
# /sys shows the namespace's network devices and $T is the case's scratch directory. Stand-in
# tools go into $T/bin, which is first on PATH. Nothing the case does reaches the host's state;
# the outer run checks that /var/lib/stavra on the host is as it was.
set -Eeuo pipefail
: "${KORVEL_BIN:?KORVEL_BIN must name the korvel-se binary}"

if [ "${KORVEL_IN_NS:-}" != 1 ] && [ "$(id -u)" != 0 ]; then
  echo "skipped: the end-to-end cases need root for their namespace"
  exit 77
fi
source "$(dirname "${BASH_SOURCE[0]}")/../helpers/namespace.sh"
enter_private_namespace "$@"

# Ends the case's own processes (by pid, from $T/started.pids) and waits, at most 5 s each,
# until they are gone, so that none still holds a file below a mount about to be unmounted.
cleanup() {
  local pid home
  if [ -f "$T/gpg-homes" ]; then
    while read -r home; do gpgconf --homedir "$home" --kill gpg-agent 2>/dev/null || true; done <"$T/gpg-homes"
  fi
  [ -f "$T/started.pids" ] || return 0
  while read -r pid; do
    [ -n "$pid" ] && /bin/kill -9 "$pid" 2>/dev/null || true
  done <"$T/started.pids"
  while read -r pid; do
    [ -n "$pid" ] || continue
    for _ in $(seq 100); do
      process_gone "$pid" && break
      sleep 0.05
    done
    wait "$pid" 2>/dev/null || true
  done <"$T/started.pids"
  rm -f "$T/started.pids"
}
trap cleanup EXIT
trap 'echo "FAILED at ${BASH_SOURCE[0]}:$LINENO: $BASH_COMMAND" >&2; exit 1' ERR

setup_private_namespace
mkdir -p "$T/bin" "$T/home"
export PATH="$T/bin:$PATH"
export TMPDIR="$T/tmp"
mkdir -p "$TMPDIR"
umask 022
VMS=/var/lib/stavra/vms
IMAGES=/var/lib/stavra/images
KEY_TEXT='ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHq1x2d3cHNzbCB0ZXN0IGtleSBmb3IgdGVzdHM= admin@host'

HELPERS=$(cd "$(dirname "${BASH_SOURCE[0]}")/helpers" && pwd)
# The real QEMU under emulation in place of KVM (see the script).
EMULATED_QEMU=$(cd "$(dirname "${BASH_SOURCE[0]}")/../helpers" && pwd)/emulated_qemu.sh

# A base image at the cache path of OS $1 (default debian) whose disk boots the serial test
# guest (tests/guest/serial_guest.S): under the real QEMU it prints a line on its serial
# console, echoes what the console sends and powers off on the ACPI power button, in a second;
# with $2 = ignores-acpi it takes no notice of the button.
serial_guest_image() {
  local file=${1:-debian} defs=()
  [ "${2:-}" = ignores-acpi ] && defs=(--defsym IGNORE_ACPI=1)
  case $file in
    ubuntu) file=ubuntu-24.04.qcow2 ;; debian) file=debian-13.qcow2 ;;
    fedora) file=fedora-43.qcow2 ;; alpine) file=alpine-3.22.qcow2 ;;
  esac
  as --32 "${defs[@]}" -o "$T/serial_guest.o" "$HELPERS/../../guest/serial_guest.S"
  ld -m elf_i386 -Ttext 0x7c00 --oformat binary -o "$T/serial_guest.bin" "$T/serial_guest.o"
  truncate -s 1M "$T/serial_guest.raw"
  dd if="$T/serial_guest.bin" of="$T/serial_guest.raw" conv=notrunc status=none
  mkdir -p "$IMAGES"
  qemu-img convert -f raw -O qcow2 "$T/serial_guest.raw" "$IMAGES/$file"
}

# Guest $1's control directory, where start has QEMU put its sockets: named by the device and
# inode of the guest's directory.
control_dir() { printf '/run/korvel-se/%x-%x' "$(stat -c %d "$VMS/$1")" "$(stat -c %i "$VMS/$1")"; }

# Creates the host bridge br0 inside the namespace.
add_bridge() { ip link add br0 type bridge; }

# Writes a stand-in tool $T/bin/NAME from standard input (a script) and makes it executable.
stand_in() { cat >"$T/bin/$1"; chmod 755 "$T/bin/$1"; }

# Runs korvel-se with the given words, after the words of $KV_PREFIX when set (env PATH=...,
# timeout 5); standard input from $KV_STDIN (default /dev/null).
# Leaves standard output in $T/out, standard error in $T/err and the exit status in $RC.
kv() {
  RC=0
  ${KV_PREFIX:-} "$KORVEL_BIN" "$@" <"${KV_STDIN:-/dev/null}" >"$T/out" 2>"$T/err" || RC=$?
}

# Like kv, with the text of the first argument (printf format is not applied) on standard input.
kv_in() {
  local input=$1
  shift
  printf '%s' "$input" >"$T/stdin"
  KV_STDIN="$T/stdin" kv "$@"
}

fail() {
  echo "FAILED: $*" >&2
  echo "--- stdout:" >&2; cat "$T/out" >&2 2>/dev/null || true
  echo "--- stderr:" >&2; cat "$T/err" >&2 2>/dev/null || true
  exit 1
}

expect_rc() { [ "$RC" = "$1" ] || fail "exit status $RC, expected $1"; }
# Exact comparisons of the captured streams with printf-style expected text.
expect_out() { local want; want=$(printf "$@"; echo x); [ "$(cat "$T/out"; echo x)" = "$want" ] || fail "standard output differs from: $(printf "$@")"; }
# A panic ends with a blank line and "raised at src/FILE:LINE": expect_err compares what comes
# before it.
expect_err() {
  local want got
  want=$(printf "$@"; echo x)
  got=$(without_trace "$T/err"; echo x)
  [ "$got" = "$want" ] || fail "standard error differs from: $(printf "$@")"
}
# The text of file $1 without a panic's trailing trace.
without_trace() {
  local text
  text=$(cat "$1"; echo x)
  text=${text%x}
  if [[ $text =~ ^(.*)$'\n'$'\n''raised at '[^$'\n']*:[0-9]+$'\n'$ ]]; then text=${BASH_REMATCH[1]}$'\n'; fi
  printf '%s' "$text"
}
# grep -q for the end of a pipeline: it reads all its input, so that under pipefail a writer
# that is still writing when the line is found is not ended by SIGPIPE and taken for a failure.
holds() { grep "$@" >/dev/null; }
expect_eq() { [ "$1" = "$2" ] || fail "${3:-value}: got [$1], expected [$2]"; }
expect_file() { [ -e "$1" ] || fail "missing $1"; [ "$(cat "$1"; echo x)" = "$2x" ] || fail "$1 holds [$(cat "$1")], expected [$2]"; }
expect_absent() { [ ! -e "$1" ] && [ ! -L "$1" ] || fail "$1 should not exist"; }
expect_mode() { local m; m=$(stat -c %a "$1"); [ "$m" = "$2" ] || fail "$1 has mode $m, expected $2"; }

# The file tree below $1: one "mode size name" line per entry, sorted, relative names.
file_tree() { (cd "$1" && find . -mindepth 1 -printf '%M %s %P\n' | sort -k3); }
# The names below $1, sorted, space separated.
names_in() { (cd "$1" && find . -mindepth 1 -printf '%P\n' | sort | tr '\n' ' ' | sed 's/ $//'); }

# Starts a long-lived process of the case's own and prints its pid; it is killed at the end.
start_sleeper() {
  setsid sleep 600 </dev/null >/dev/null 2>&1 &
  echo $! >>"$T/started.pids"
  echo $!
}

# Starts a process of the case's own that holds a POSIX record lock on file $1, as a running
# QEMU holds its pid file's, having written text $2 there (default: its own pid); prints its
# pid once the lock is held. It is killed at the end.
hold_pid_file() {
  python3 - "$1" "${2-}" >"$T/holder.pid" <<'PY' &
import fcntl, os, signal, sys
fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o644)
fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
os.ftruncate(fd, 0)
os.write(fd, (sys.argv[2] if len(sys.argv) > 2 and sys.argv[2] else str(os.getpid())).encode())
print(os.getpid(), flush=True)
os.close(1)
while True:
    signal.pause()
PY
  # Recorded at once: on a busy host the holder may be slow to start, and must still be ended.
  echo "$!" >>"$T/started.pids"
  for _ in $(seq 600); do [ -s "$T/holder.pid" ] && break; sleep 0.05; done
  [ -s "$T/holder.pid" ] || fail "the holder of $1 did not take its lock within 30 s"
  cat "$T/holder.pid"
}

# Runs the command with SIGINT and SIGQUIT at their defaults: a script's background job starts
# with both ignored, and korvel-se keeps a signal its caller ignored.
with_default_signals() {
  exec python3 -c 'import os, signal, sys
for s in (signal.SIGINT, signal.SIGQUIT): signal.signal(s, signal.SIG_DFL)
os.execvp(sys.argv[1], sys.argv[1:])' "$@"
}

# A guest directory holding the state files a create leaves, without running create.
make_guest() {
  local name=$1 os=${2:-debian} ip=${3:-192.168.86.20}
  mkdir -p "$VMS/$name"
  printf '%s' "$os" >"$VMS/$name/os.name"
  printf '%s' "$ip" >"$VMS/$name/vm.ip"
  printf '%s' "0a:1b:2c:3d:4e:5f" >"$VMS/$name/vm.mac"
  printf '%s\n' "$KEY_TEXT" >"$VMS/$name/pubkey.pub"
}

# A small qcow2 image at the cache path of OS $1, so create needs no download.
# Checks the JSON document on standard input against schema doc/$1 and prints it, keys sorted.
valid_json() {
  python3 -c 'import json, sys, jsonschema
doc = json.load(sys.stdin)
jsonschema.validate(doc, json.load(open(sys.argv[1])), format_checker=jsonschema.FormatChecker())
print(json.dumps(doc, sort_keys=True))' "$KORVEL_SOURCE_DIR/doc/$1"
}

# Makes directory $2 show what directory $1 holds, in this namespace only. $2 need not exist: it
# is then made inside a private overlay of its nearest existing ancestor, so that nothing is
# created on the host.
bind_private_dir() {
  local src=$1 dst=$2 top=$2
  while [ ! -d "$top" ]; do top=$(dirname "$top"); done
  if [ "$top" != "$dst" ]; then
    mkdir -p "$T/overlay/upper" "$T/overlay/work"
    mount -t overlay overlay -o "lowerdir=$top,upperdir=$T/overlay/upper,workdir=$T/overlay/work" "$top"
    mkdir -p "$dst"
  fi
  mount --bind "$src" "$dst"
}

cache_image() {
  local file
  case $1 in
    ubuntu) file=ubuntu-24.04.qcow2 ;; debian) file=debian-13.qcow2 ;;
    fedora) file=fedora-43.qcow2 ;; alpine) file=alpine-3.22.qcow2 ;;
  esac
  mkdir -p "$IMAGES"
  qemu-img create -q -f qcow2 "$IMAGES/$file" 64M
}

# A stand-in for qemu-system-x86_64 that daemonises as QEMU does: it records its arguments in
# $T/qemu.args (one a line) and starts a detached process that takes a POSIX record lock on the
# -pidfile path, writes its pid there, and on SIGTERM removes that path and exits. The launcher
# returns 0 once the pid file is written and the daemon has let go of the output streams.
# Options: ignore-term (the daemon ignores SIGTERM); hook=CMD (the launcher runs CMD, through
# sh, after the pid file is written; it may block, as a slow launch would).
daemonising_qemu() {
  local ignore=0 hook='' opt
  for opt in "$@"; do
    case $opt in ignore-term) ignore=1 ;; hook=*) hook=${opt#hook=} ;; esac
  done
  stand_in qemu-system-x86_64 <<PY
#!/usr/bin/python3
import fcntl, os, signal, subprocess, sys
args = sys.argv[1:]
with open("$T/qemu.args", "w") as f:
    f.write("".join(a + "\\n" for a in args))
pidfile = args[args.index("-pidfile") + 1]
ready_r, ready_w = os.pipe()
if os.fork() == 0:
    os.setsid()
    try:
        fd = os.open(pidfile, os.O_RDWR | os.O_CREAT, 0o644)
        fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        os.ftruncate(fd, 0)
        os.write(fd, b"%d\\n" % os.getpid())
    except OSError as e:
        sys.stderr.write("qemu-system-x86_64: cannot create PID file: %s\\n" % e.strerror)
        os._exit(1)
    with open("$T/started.pids", "a") as f:
        f.write("%d\\n" % os.getpid())
    null = os.open("/dev/null", os.O_RDWR)
    for std in (0, 1, 2):
        os.dup2(null, std)
    def end(sig, frame):
        try:
            os.unlink(pidfile)
        except OSError:
            pass
        os._exit(0)
    signal.signal(signal.SIGTERM, signal.SIG_IGN if $ignore else end)
    os.write(ready_w, b"x")
    while True:
        signal.pause()
os.close(ready_w)
if not os.read(ready_r, 1):
    sys.exit(1)
hook = """$hook"""
if hook:
    subprocess.run(["sh", "-c", hook], check=False)
PY
}

# Waits until the file $1 exists (at most 30 s: only a fault, not a busy host, reaches the bound).
await_file() {
  for _ in $(seq 600); do [ -e "$1" ] && return 0; sleep 0.05; done
  fail "$1 did not appear"
}

# Waits until file $1 holds the line $2 exactly (at most $3 seconds, 30 unless given); fails
# naming what it holds.
await_line() {
  for _ in $(seq $((${3:-30} * 20))); do grep -qxF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.05; done
  fail "$1 never held the line [$2]: $(cat "$1" 2>/dev/null)"
}

# Gone: no entry, or one that has exited and waits for its reaper (Z) or is being reaped (X),
# which a busy host shows for a moment after the exit was reported.
process_gone() {
  [ ! -d "/proc/$1" ] && return 0
  case $(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null) in Z | X | '') return 0 ;; *) return 1 ;; esac
}

# Lets the real QEMU's bridge helper attach guests to br0: /etc becomes a tmpfs whose entries
# link to the host's, with an /etc/qemu/bridge.conf of the case's own; then br0 is made and up.
# Once per script: later calls (a case of run_cases) only make br0 again.
allow_bridge() {
  local entry
  if [ -d "$T/hostetc" ]; then
    add_bridge
    ip link set br0 up
    return 0
  fi
  mkdir "$T/hostetc"
  mount --bind /etc "$T/hostetc"
  mount -t tmpfs -o mode=0755 tmpfs /etc
  for entry in "$T"/hostetc/* "$T"/hostetc/.[!.]*; do
    [ -e "$entry" ] && ln -s "$entry" "/etc/${entry##*/}"
  done
  rm -f /etc/qemu
  mkdir /etc/qemu
  echo "allow br0" >/etc/qemu/bridge.conf
  add_bridge
  ip link set br0 up
}

# Puts a qemu-system-x86_64 first on PATH that runs the real one under QEMU's emulation (TCG)
# with the same arguments, so that the real launch runs on machines without a usable KVM.
# With hold-port-once, its first run first listens on the VNC port it was given, as another
# process taking the port between the probe and QEMU's bind would.
tcg_qemu() {
  local real
  real=$(command -v qemu-system-x86_64) || fail "qemu-system-x86_64 is not installed"
  stand_in qemu-system-x86_64 <<SH
#!/bin/bash
if [ "${1:-}" = hold-port-once ] && mkdir "$T/port-held" 2>/dev/null; then
  display=\$(printf '%s\n' "\$@" | sed -n 's/^vnc=0.0.0.0://p')
  port=\$((5900 + display))
  python3 -c 'import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("0.0.0.0", int(sys.argv[1]))); s.listen(1)
open(sys.argv[2], "w").write(sys.argv[1]); time.sleep(30)' "\$port" "$T/held.port" &
  echo \$! >>"$T/started.pids"
  for i in \$(seq 100); do [ -s "$T/held.port" ] && break; sleep 0.05; done
fi
exec "$EMULATED_QEMU" "$real" -- "\$@"
SH
}

# Makes the case run the real QEMU: under KVM where /dev/kvm opens, else under QEMU's
# emulation through tcg_qemu. Without QEMU installed the case cannot run (see missing_tool).
need_real_qemu() {
  command -v qemu-system-x86_64 >/dev/null || missing_tool "qemu-system-x86_64 is not installed"
  if { exec 9<>/dev/kvm; } 2>/dev/null; then
    exec 9>&-
  else
    echo "/dev/kvm cannot be opened here: the real QEMU runs under emulation (TCG)"
    tcg_qemu
  fi
}

# Prints the pid of the process holding a POSIX write lock on file $1, as this pid namespace
# sees it, or 0 when nobody holds one (fcntl F_GETLK).
lock_holder() {
  python3 - "$1" <<'PY'
import fcntl, os, struct, sys
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NOFOLLOW)
query = struct.pack("hhqqixxxx", fcntl.F_RDLCK, os.SEEK_SET, 0, 0, 0)
l_type, _, _, _, pid = struct.unpack("hhqqixxxx", fcntl.fcntl(fd, fcntl.F_GETLK, query))
print(0 if l_type == fcntl.F_UNLCK else pid)
PY
}
# Both serve child shells too (bash -c), such as one in a pid namespace of its own.
export -f lock_holder process_gone

# A stand-in kill that records each call's arguments, one call a line, in $T/kill.log.
recording_kill() {
  stand_in kill <<SH
#!/bin/sh
printf '[%s]\n' "\$*" >>"$T/kill.log"
SH
}

skip() { echo "skipped: $*"; exit 77; }
# A case that needs a real tool this machine lacks: skipped on a developer's machine, but a
# failure under CI (CI=true), where a skip would pass for a test that never ran.
missing_tool() {
  if [ "${CI:-}" = true ]; then
    echo "FAILED: $* (a case that needs a real tool cannot be skipped under CI)" >&2
    exit 1
  fi
  skip "$@"
}

# Cases with fresh state. A script defines one function per behaviour, named case_<what>, and
# ends with run_cases. Each case runs in a shell of its own, so a failure ends that case only,
# on an empty /var/lib/stavra and no korvel-se control or lock files, with no stand-in tools, no bridge (the case adds one when it
# wants one), the kernel's default port range and the processes of the case before ended. All
# cases run; the script fails after them when any failed.
fresh_state() {
  cleanup
  rm -f "$T/started.pids" "$T/out" "$T/err" "$T/kill.log" "$T/qemu.args"
  umount -R /var/lib/stavra
  mount -t tmpfs -o mode=0755 tmpfs /var/lib/stavra
  rm -rf "${T:?}"/bin/* "${TMPDIR:?}"/* /run/korvel-se /run/korvel-se-hosts
  ip link del br0 2>/dev/null || true
  sysctl -q -w net.ipv4.ip_local_port_range="32768 60999"
}
run_cases() {
  local c failed=() ran=0
  # Case names are plain identifiers: splitting grep's output on white space is safe.
  # shellcheck disable=SC2013
  for c in $(grep -o '^case_[a-z0-9_]*' "$0"); do
    # KORVEL_CASE=PATTERN (an extended regular expression) runs only the cases it matches.
    [[ -z ${KORVEL_CASE:-} || ${c#case_} =~ $KORVEL_CASE ]] || continue
    fresh_state
    ran=$((ran + 1))
    # In the background, not as a condition, so that set -e and the ERR trap hold inside.
    ("$c") &
    if wait $!; then echo "ok: ${c#case_}"; else echo "FAILED case: ${c#case_}" >&2; failed+=("${c#case_}"); fi
  done
  fresh_state
  [ "$ran" -gt 0 ] || { echo "FAILED: KORVEL_CASE=${KORVEL_CASE:-} matches no case of $0" >&2; exit 1; }
  [ ${#failed[@]} -eq 0 ] || { echo "FAILED: ${#failed[@]} case(s): ${failed[*]}" >&2; exit 1; }
}
