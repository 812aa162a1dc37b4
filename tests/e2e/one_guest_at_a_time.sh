#!/usr/bin/env bash
# Commands on one guest take turns, and a command ended by a signal cleans up after itself.
source "$(dirname "$0")/lib.sh"
printf '%s\n' "$KEY_TEXT" >"$T/k.pub"
REAL_QEMU_IMG=$(command -v qemu-img)

# A qemu-img that holds the overlay step open until $T/release appears.
holding_qemu_img() {
  stand_in qemu-img <<SH
#!/bin/sh
if [ "\$1" = create ]; then
  touch "$T/holding"
  while [ ! -e "$T/release" ]; do sleep 0.05; done
fi
exec "$REAL_QEMU_IMG" "\$@"
SH
}
# A QEMU that daemonises, then holds its launch open until $T/release appears.
holding_qemu() {
  daemonising_qemu hook="touch $T/holding; while [ ! -e $T/release ]; do sleep 0.05; done"
}
# A stand-in for tool $1 that records its pid in $T/tool.pid and sleeps, for a signal to find.
sleeping_tool() {
  stand_in "$1" <<SH
#!/bin/sh
echo \$\$ >"$T/tool.pid"
exec sleep 30
SH
}
release() { touch "$T/release"; }
reset_hold() { rm -f "$T/holding" "$T/release"; }

# Every case: the bridge, a cached debian image, no hold.
turns_case() {
  add_bridge
  cache_image debian
  reset_hold
}

# flock needs nothing but a readable descriptor: another local user holding one on what anyone
# may read (the guest's directory, the image cache) holds up no command, and the files the
# locks are taken on are root's alone.
case_another_user_holds_no_lock() {
  add_bridge
  daemonising_qemu
  make_guest g
  kv start g
  expect_rc 0
  mkdir -m 1777 "$T/nobody"
  local path
  for path in "$VMS/g" "$VMS" "$IMAGES"; do
    # The shell opens it, flock locks that open file, and the sleep that the shell becomes
    # holds it: the pid recorded is the holder's.
    setpriv --reuid=65534 --regid=65534 --clear-groups \
      sh -c 'exec 9<"$0" && flock 9 && touch "$1" && exec sleep 600' "$path" "$T/nobody/${path//\//_}" &
    echo $! >>"$T/started.pids"
    await_file "$T/nobody/${path//\//_}"
  done
  KV_PREFIX="timeout 20" kv stop g
  expect_rc 0; expect_out 'VM stopped: g\n'; expect_err ''
  # The download's lock too: the create gets as far as the download (there is no network).
  KV_PREFIX="timeout 60" kv create w --os alpine --pubkey-path "$T/k.pub" --ip 192.168.86.22
  grep -q 'Waiting' "$T/err" && fail "create waited: $(cat "$T/err")"
  expect_mode /run/korvel-se 700
  expect_mode /run/korvel-se/locks 700
  for path in /run/korvel-se/locks/*; do
    expect_mode "$path" 600
    ! setpriv --reuid=65534 --regid=65534 --clear-groups cat "$path" 2>/dev/null || fail "another user opened $path"
  done
  [ -e /run/korvel-se/locks/image-alpine-3.22.qcow2 ] || fail "no image lock: $(ls /run/korvel-se/locks)"
}

# create/create of one new name: the second waits, then finds the guest made.
case_create_and_create_of_one_name() {
  turns_case
  holding_qemu_img
  "$KORVEL_BIN" create twin --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.20 >"$T/first.out" 2>&1 &
  first=$!
  await_file "$T/holding"
  "$KORVEL_BIN" create twin --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.21 >"$T/second.out" 2>"$T/second.err" &
  second=$!
  await_line "$T/second.err" 'Waiting for another korvel-se command on twin...'
  release
  wait "$first" || fail "first create failed: $(cat "$T/first.out")"
  rc=0; wait "$second" || rc=$?
  expect_eq "$rc" 2 "second create's status"
  grep -q 'panic: VM already exists: twin' "$T/second.err" || fail "second create: $(cat "$T/second.err")"
  expect_file "$VMS/twin/vm.ip" 192.168.86.20
}

# delete during a start: the delete waits, then stops the guest that start launched.
case_delete_during_a_start() {
  turns_case
  make_guest twin
  holding_qemu
  "$KORVEL_BIN" start twin >"$T/start.out" 2>&1 &
  starting=$!
  await_file "$T/holding"
  printf 'YES\n' >"$T/yes"
  "$KORVEL_BIN" delete twin <"$T/yes" >"$T/delete.out" 2>"$T/delete.err" &
  deleting=$!
  await_line "$T/delete.err" 'Waiting for another korvel-se command on twin...'
  guest=$(tr -d '\n' <"$VMS/twin/vm.pid")
  release
  wait "$starting" || fail "start failed: $(cat "$T/start.out")"
  wait "$deleting" || fail "delete failed: $(cat "$T/delete.out" "$T/delete.err")"
  grep -q 'VM deleted: twin' "$T/delete.out" || fail "delete: $(cat "$T/delete.out")"
  process_gone "$guest" || fail "a QEMU that nothing tracks was left"
  expect_absent "$VMS/twin"
}

# A clone holds its source to the end: a start of the source while the clone's seed is made
# (after the disk copy) waits for the clone.
case_a_clone_holds_its_source_to_its_end() {
  turns_case
  kv create src --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.20
  expect_rc 0
  local real_iso
  real_iso=$(command -v genisoimage)
  stand_in genisoimage <<SH
#!/bin/sh
touch "$T/holding"
while [ ! -e "$T/release" ]; do sleep 0.05; done
exec "$real_iso" "\$@"
SH
  daemonising_qemu
  "$KORVEL_BIN" clone src dst --ip 192.168.86.21 >"$T/clone.out" 2>&1 &
  local cloning=$! starting
  await_file "$T/holding"
  "$KORVEL_BIN" start src >"$T/start.out" 2>"$T/start.err" &
  starting=$!
  await_line "$T/start.err" 'Waiting for another korvel-se command on src...'
  release
  wait "$cloning" || fail "clone failed: $(cat "$T/clone.out")"
  wait "$starting" || fail "start failed: $(cat "$T/start.out" "$T/start.err")"
  grep -qx 'VM started: src' "$T/start.out" || fail "start: $(cat "$T/start.out")"
  kv stop src
  expect_rc 0
}

# stop during a start: the stop waits, then stops the guest.
case_stop_during_a_start() {
  turns_case
  holding_qemu
  make_guest pair
  "$KORVEL_BIN" start pair >"$T/start.out" 2>&1 &
  starting=$!
  await_file "$T/holding"
  "$KORVEL_BIN" stop pair >"$T/stop.out" 2>"$T/stop.err" &
  stopping=$!
  await_line "$T/stop.err" 'Waiting for another korvel-se command on pair...'
  guest=$(tr -d '\n' <"$VMS/pair/vm.pid")
  release
  wait "$starting" || fail "start failed"
  wait "$stopping" || fail "stop failed: $(cat "$T/stop.err")"
  grep -qx 'VM stopped: pair' "$T/stop.out" || fail "stop: $(cat "$T/stop.out")"
  process_gone "$guest" || fail "stop returned with the guest running"
  expect_absent "$VMS/pair/vm.pid"
}

# list never waits, also while a command holds the guest.
case_list_never_waits() {
  turns_case
  make_guest pair
  holding_qemu
  "$KORVEL_BIN" start pair >/dev/null 2>&1 &
  starting=$!
  await_file "$T/holding"
  KV_PREFIX="timeout 5" kv list
  expect_rc 0
  release
  wait "$starting"
  kv stop pair
}

# What a careless caller leaves does not reach QEMU: SIGCHLD ignored, SIGTERM blocked, an extra
# descriptor open.
# The stand-in looks before it opens anything (a shell would show its own pipes and its blocked
# mask while it waits for a child).
case_a_careless_callers_state_does_not_reach_qemu() {
  turns_case
  make_guest pair
  stand_in qemu-system-x86_64 <<PY
#!/usr/bin/python3
import os
fds = []
for fd in range(256):
    try:
        os.fstat(fd)
        fds.append(fd)
    except OSError:
        pass
with open("/proc/self/status") as status:
    kept = [line for line in status if line.startswith(("SigIgn:", "SigBlk:"))]
with open("$T/child.status", "w") as out:
    out.writelines(kept)
with open("$T/child.fds", "w") as out:
    out.write(" ".join(map(str, fds)) + " ")
PY
  python3 - "$KORVEL_BIN" <<'PY'
import os, signal, sys
signal.signal(signal.SIGCHLD, signal.SIG_IGN)
signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})
fd = os.open("/dev/null", os.O_RDONLY)
os.dup2(fd, 3)
os.set_inheritable(3, True)
os.execv(sys.argv[1], [sys.argv[1], "start", "pair"])
PY
  grep -qx $'SigBlk:\t0000000000000000' "$T/child.status" || fail "mask reached QEMU: $(cat "$T/child.status")"
  ignored=$(sed -n 's/^SigIgn:\t//p' "$T/child.status")
  (( (0x$ignored & (1 << 14)) == 0 && (0x$ignored & (1 << 16)) == 0 )) || fail "ignored signals reached QEMU: $ignored"
  [[ $(cat "$T/child.fds") == "0 1 2 " ]] || fail "QEMU's descriptors: $(cat "$T/child.fds")"
}

# nohup's promise holds through the tools: signals the caller ignored stay ignored in what a
# command runs (a hang-up no longer ends genisoimage), while QEMU starts with every signal at
# its default, so that stop and shutdown reach it.
case_signals_the_caller_ignored_stay_ignored_in_its_tools() {
  turns_case
  local real
  real=$(command -v genisoimage)
  stand_in genisoimage <<SH
#!/bin/sh
grep '^SigIgn:' /proc/\$\$/status >>"$T/tool.status"
exec "$real" "\$@"
SH
  daemonising_qemu hook="grep '^SigIgn:' /proc/\$PPID/status >'$T/qemu.status'"
  python3 - "$KORVEL_BIN" "$T/k.pub" <<'PY'
import os, signal, subprocess, sys
for sig in (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM):
    signal.signal(sig, signal.SIG_IGN)
for words in (["create", "quiet", "--os", "debian", "--pubkey-path", sys.argv[2], "--ip", "192.168.86.20"], ["start", "quiet"]):
    done = subprocess.run([sys.argv[1]] + words, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("%s: %s" % (words[0], done.stderr))
PY
  local mask
  while read -r _ mask; do
    # SIGHUP, SIGINT, SIGQUIT and SIGTERM are bits 0, 1, 2 and 14.
    (( (0x$mask & 0x4007) == 0x4007 )) || fail "genisoimage lost the caller's ignored signals: $mask"
  done <"$T/tool.status"
  [ -s "$T/tool.status" ] || fail "genisoimage never ran"
  read -r _ mask <"$T/qemu.status"
  (( (0x$mask & 0x4007) == 0 )) || fail "QEMU started with signals ignored: $mask"
}

# SIGINT and SIGTERM while a tool runs: passed on, the tool gone, no staging directory and no
# half-made guest left, exit status 128 + the signal.
case_a_signal_during_a_tool_ends_the_command_cleanly() {
  turns_case
  for tool in qemu-img genisoimage; do
    for sig in INT TERM; do
      rm -rf "${VMS:?}"/sig
      sleeping_tool "$tool"
      rm -f "$T/tool.pid"
      with_default_signals "$KORVEL_BIN" create sig --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.20 >/dev/null 2>&1 &
      cmd=$!
      await_file "$T/tool.pid"
      kill -"$sig" "$cmd"
      rc=0; wait "$cmd" || rc=$?
      want=$((128 + $(kill -l "$sig")))
      expect_eq "$rc" "$want" "exit status after SIG$sig during $tool"
      process_gone "$(cat "$T/tool.pid")" || fail "$tool left running after SIG$sig"
      expect_eq "$(names_in "$TMPDIR")" "" "staging directories after SIG$sig during $tool"
      expect_absent "$VMS/sig"
      rm -f "$T/bin/genisoimage" "$T/bin/qemu-img"
    done
  done
  # A directory that was there before the create is left: only what the run made goes.
  mkdir "$VMS/sig"
  : >"$VMS/sig/notes"
  stand_in genisoimage <<SH
#!/bin/sh
exit 1
SH
  kv create sig --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.20
  expect_rc 2
  [ -e "$VMS/sig/notes" ] || fail "a directory that was there before was removed"
  grep -q 'was removed' "$T/err" && fail "claims a removal: $(cat "$T/err")"
  # A directory left by an older run, with a disk: a later create is told how to clean up.
  kv create sig --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.20
  expect_rc 2
  grep -q 'korvel-se delete sig` removes it' "$T/err" || fail "no clean-up hint: $(cat "$T/err")"
}

run_cases
echo "all one-guest-at-a-time checks passed"
