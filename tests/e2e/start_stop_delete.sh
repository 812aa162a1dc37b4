#!/usr/bin/env bash
# start, stop and delete with a daemonising QEMU stand-in and a recording kill, one behaviour a
# case, each on fresh state.
source "$(dirname "$0")/lib.sh"
set_ports() { sysctl -q -w net.ipv4.ip_local_port_range="$1 $2"; }
PROMPT='\nWARNING: Permanently delete VM "%s"?\nType YES to confirm: '

# Guest $1 made and started through the stand-in, with the bridge; its pid in $guest.
running_guest() {
  add_bridge
  daemonising_qemu
  make_guest "$1"
  kv start "$1"
  expect_rc 0
  guest=$(tr -d '\n' <"$VMS/$1/vm.pid")
}

# A protected guest: delete refuses it before anything (it keeps running, no question is
# asked), restore refuses to overwrite its disk, info shows the mark; off lifts it.
case_a_protected_guest_is_neither_deleted_nor_restored() {
  running_guest p1
  kv protect p1 on
  expect_rc 0; expect_out 'VM protected: p1\n'
  kv_in $'YES\n' delete p1
  expect_rc 2; expect_out ''
  expect_err 'panic: VM is protected: p1 cannot be deleted\n\t`korvel-se protect p1 off` lifts the protection.\n'
  kill -0 "$guest" || fail "delete stopped a protected guest"
  kv delete p1 --yes
  expect_rc 2
  kv info p1
  grep -qx 'protected: yes' "$T/out" || fail "info: $(cat "$T/out")"
  kv stop p1 --force
  qemu-img create -q -f qcow2 "$VMS/p1/disk.qcow2" 1M
  qemu-img snapshot -c before "$VMS/p1/disk.qcow2"
  kv restore p1 before
  expect_rc 2; grep -q '^panic: VM is protected: p1 cannot be restored' "$T/err" || fail "restore: $(cat "$T/err")"
  kv protect p1 maybe
  expect_rc 1; grep -q '^usage: korvel-se protect' "$T/out" || fail "usage: $(cat "$T/out")"
  kv protect nobody on
  expect_rc 2; expect_err 'panic: VM does not exist: nobody\n'
  kv protect p1 off
  expect_rc 0; expect_out 'VM unprotected: p1\n'
  kv info p1 --json
  grep -q '"protected": false' "$T/out" || fail "info --json: $(cat "$T/out")"
  kv delete p1 --yes
  expect_rc 0; expect_absent "$VMS/p1"
}

case_bridge_missing_comes_first() {
  daemonising_qemu
  make_guest vm1
  kv start vm1
  expect_rc 2; expect_err 'panic: bridge not found: br0 (expected at /sys/class/net/br0)\n'
  expect_absent "$VMS/vm1/vm.pid"
}

case_start_launches_with_every_argument() {
  add_bridge
  daemonising_qemu
  make_guest vm1 debian 192.168.86.20
  set_ports 6001 6001
  kv start vm1
  expect_rc 0; expect_err ''
  expect_out 'VM started: vm1\nSSH: ssh debian@192.168.86.20\nVNC: vnc://0.0.0.0:6001\nNET: bridge=br0 mac=0a:1b:2c:3d:4e:5f ip=192.168.86.20\n'
  local control
  control=$(control_dir vm1)
  expect_eq "$(cat "$T/qemu.args"; echo x)" "$(printf '%s\n' -enable-kvm -machine q35 -cpu host -m 1024 \
    -smp 1 -vga virtio -display vnc=0.0.0.0:101 -drive "file=$VMS/vm1/disk.qcow2,if=virtio,format=qcow2" \
    -drive "file=$VMS/vm1/seed.iso,if=virtio,format=raw,readonly=on" -netdev bridge,id=net0,br=br0 \
    -device virtio-net-pci,netdev=net0,mac=0a:1b:2c:3d:4e:5f -pidfile "$VMS/vm1/vm.pid" -daemonize \
    -nodefaults -chardev "socket,id=console,path=$control/console,server=on,wait=off,logfile=$VMS/vm1/console.log,logappend=on" \
    -serial chardev:console -qmp "unix:$control/qmp,server=on,wait=off"; echo x)" "launch arguments"
  expect_mode "$control" 700
  expect_file "$VMS/vm1/console.log" ""
  expect_mode "$VMS/vm1/console.log" 600
  expect_file "$VMS/vm1/vnc.port" 6001
  expect_mode "$VMS/vm1/vnc.port" 644
  qemu_pid=$(tr -d '\n' <"$VMS/vm1/vm.pid")
  [ -d "/proc/$qemu_pid" ] || fail "pid file names no live process"
}

case_start_of_a_running_guest_is_refused() {
  set_ports 6001 6001
  running_guest vm1
  tree=$(file_tree "$VMS/vm1")
  kv start vm1
  expect_rc 2; expect_err 'panic: VM already running\n'
  expect_eq "$(file_tree "$VMS/vm1")" "$tree" "guest after a refused start"
  kv list
  grep -q '│ vm1  │ running │ debian │ 192.168.86.20 │ 0.0.0.0:6001 │ br0    │' "$T/out" || fail "list row: $(cat "$T/out")"
}

# kill gets the pid (a recording kill that passes it on to the real one), the process is gone,
# the pid file goes, vnc.port stays.
case_stop_ends_the_live_guest() {
  set_ports 6001 6001
  running_guest vm1
  stand_in kill <<SH
#!/bin/sh
printf '[%s]\n' "\$*" >>"$T/kill.log"
exec /bin/kill "\$@"
SH
  kv stop vm1
  expect_rc 0; expect_out 'VM stopped: vm1\n'
  expect_eq "$(cat "$T/kill.log")" "[$guest]" "kill calls"
  process_gone "$guest" || fail "stop returned before the guest was gone"
  expect_absent "$VMS/vm1/vm.pid"; expect_file "$VMS/vm1/vnc.port" 6001
}

# Port 5900 gives display 0; a port below 5900 is refused before any state file is read.
case_vnc_port_edges() {
  add_bridge
  daemonising_qemu
  make_guest vm1
  set_ports 5900 5900
  kv start vm1
  expect_rc 0
  grep -qx 'vnc=0.0.0.0:0' "$T/qemu.args" || fail "display for port 5900"
  grep -qx 'VNC: vnc://0.0.0.0:5900' "$T/out" || fail "VNC line for port 5900"
  set_ports 5899 5899
  mkdir "$VMS/empty"
  kv start empty
  expect_rc 2; expect_err 'panic: invalid VNC port\n'
}

case_a_stale_pid_file_is_replaced() {
  add_bridge
  daemonising_qemu
  make_guest vm1
  printf '999999999' >"$VMS/vm1/vm.pid"
  kv start vm1
  expect_rc 0
  [ "$(cat "$VMS/vm1/vm.pid")" != 999999999 ] || fail "stale pid file kept"
}

# Running means a process holds the pid file's lock, whatever the file says.
case_a_locked_pid_file_counts_as_running() {
  add_bridge
  daemonising_qemu
  make_guest vm1
  hold_pid_file "$VMS/vm1/vm.pid" ' ' >/dev/null
  kv start vm1
  expect_rc 2; expect_err 'panic: VM already running\n'
  [ ! -e "$T/qemu.args" ] || fail "QEMU launched"
}

# A pid file naming a live process that holds no lock (a number reused after a reboot) is no
# running guest for any command, and that process is never signalled.
case_a_reused_pid_is_a_stopped_guest_for_every_command() {
  add_bridge
  daemonising_qemu
  cache_image debian
  printf '%s\n' "$KEY_TEXT" >"$T/k.pub"
  local sleeper
  sleeper=$(start_sleeper)
  make_guest vm1
  printf '%s' "$sleeper" >"$VMS/vm1/vm.pid"
  kv list
  expect_rc 0; grep -q '│ vm1  │ stopped │' "$T/out" || fail "list: $(cat "$T/out")"
  kv update-cloud vm1 --pubkey-path "$T/k.pub"
  expect_rc 0
  kv stop vm1
  expect_rc 0; expect_out 'VM stopped: vm1\n'
  expect_absent "$VMS/vm1/vm.pid"
  printf '%s' "$sleeper" >"$VMS/vm1/vm.pid"
  kv start vm1
  expect_rc 0
  kv stop vm1
  expect_rc 0
  printf '%s' "$sleeper" >"$VMS/vm1/vm.pid"
  kv_in $'YES\n' delete vm1
  expect_rc 0; expect_absent "$VMS/vm1"
  [ -d "/proc/$sleeper" ] || fail "the process of the reused pid was ended"
}

# A QEMU started in another pid namespace writes its own number there: stop and delete fail,
# naming both numbers, and keep the file; the guest runs on and list shows it running.
case_a_guest_of_another_pid_namespace_is_kept() {
  add_bridge
  daemonising_qemu
  make_guest g1
  unshare --pid --fork --mount-proc bash -c '"$0" start g1 >/dev/null && exec sleep 600' "$KORVEL_BIN" &
  local unshared=$! inner outer init
  await_file "$VMS/g1/vm.pid"
  for _ in $(seq 100); do outer=$(lock_holder "$VMS/g1/vm.pid"); [ "$outer" != 0 ] && break; sleep 0.05; done
  inner=$(tr -d '\n' <"$VMS/g1/vm.pid")
  [ "$inner" != "$outer" ] || fail "the pid file holds the outer number $outer"
  # The stand-in recorded its own number, which names another process out here: only the
  # namespace's first process (ending it ends the namespace) and the outer numbers are ours.
  init=$(cat "/proc/$unshared/task/$unshared/children")
  grep -vx "$inner" "$T/started.pids" >"$T/pids.kept" || true
  printf '%s\n' "$init" "$outer" "$unshared" >>"$T/pids.kept"
  mv "$T/pids.kept" "$T/started.pids"
  for words in stop delete; do
    kv_in $'YES\n' "$words" g1
    expect_rc 2
    grep -qF "panic: $VMS/g1/vm.pid names process $inner, but process $outer holds its lock; the file is kept and no signal was sent" "$T/err" ||
      fail "$words: $(cat "$T/err")"
    [ -e "$VMS/g1/vm.pid" ] || fail "$words removed the pid file"
    [ -d "/proc/$outer" ] || fail "$words ended the guest"
  done
  kv list
  grep -q '│ g1   │ running │' "$T/out" || fail "list: $(cat "$T/out")"
  kv start g1
  expect_rc 2; expect_err 'panic: VM already running\n'
}

# Without kill on PATH, stop says so at once and keeps the pid file and the guest.
case_stop_without_kill_fails_at_once() {
  running_guest vm1
  mkdir "$T/nokill"
  local t0 t1
  t0=$(date +%s)
  KV_PREFIX="env PATH=$T/nokill" kv stop vm1
  t1=$(date +%s)
  expect_rc 2
  expect_err "panic: cannot signal the guest's QEMU process $guest; $VMS/vm1/vm.pid is kept\n\tkill: not found on PATH (Debian package procps)\n"
  (( t1 - t0 < 5 )) || fail "stop without kill took $((t1 - t0)) s"
  [ -d "/proc/$guest" ] || fail "the guest ended"
  [ -e "$VMS/vm1/vm.pid" ] || fail "the pid file was removed"
}

# The checks in order, after the bridge and the port.
case_start_needs_its_state_files() {
  add_bridge
  daemonising_qemu
  kv start ghost
  expect_rc 2; expect_err 'panic: cannot determine OS for VM\n\tno VM named "ghost"; `korvel-se list` shows the guests\n'
  expect_absent "$VMS/ghost"
  make_guest noip; rm "$VMS/noip/vm.ip"
  kv start noip
  expect_rc 2; expect_err 'panic: missing vm.ip (static IP not set)\n'
  make_guest nomac; printf -- ' - ' >"$VMS/nomac/vm.mac"
  kv start nomac
  expect_rc 2; expect_err 'panic: missing vm.mac (MAC not set)\n'
  [ ! -e "$T/qemu.args" ] || fail "QEMU launched"
}

case_an_os_outside_the_catalogue_still_launches() {
  add_bridge
  daemonising_qemu
  make_guest odd gentoo
  kv start odd
  expect_rc 0
  grep -qx 'SSH: ssh @192.168.86.20' "$T/out" || fail "SSH line: $(cat "$T/out")"
}

case_an_unwritable_vnc_port_is_ignored() {
  add_bridge
  daemonising_qemu
  make_guest noport; mkdir "$VMS/noport/vnc.port"
  kv start noport
  expect_rc 0; expect_err ''
  [ -d "$VMS/noport/vnc.port" ] || fail "vnc.port replaced"
}

# Its output exactly, vnc.port as it was; a QEMU missing from PATH named with its package.
case_a_failing_launch() {
  add_bridge
  make_guest vm1
  printf '6001' >"$VMS/vm1/vnc.port"
  stand_in qemu-system-x86_64 <<'SH'
#!/bin/sh
printf 'qemu-system-x86_64: -netdev bridge: failed\n\n'
exit 1
SH
  kv start vm1
  expect_rc 2; expect_err 'panic: qemu-system-x86_64: -netdev bridge: failed\n\t\n\t\n'
  expect_file "$VMS/vm1/vnc.port" 6001
  rm "$T/bin/qemu-system-x86_64"
  KV_PREFIX="env PATH=$T/bin" kv start vm1
  expect_rc 2; expect_err 'panic: \n\tqemu-system-x86_64: not found on PATH (Debian package qemu-system-x86)\n'
}

case_stop_without_a_pid_file() {
  recording_kill
  make_guest vm1
  kv stop vm1
  expect_rc 2; expect_err 'panic: VM not running (pidfile missing)\n'
  kv stop ghost
  expect_rc 2; expect_err 'panic: VM not running (pidfile missing)\n\tno VM named "ghost"; `korvel-se list` shows the guests\n'
  expect_absent "$VMS/ghost"
  expect_eq "$(cat "$T/kill.log" 2>/dev/null || true)" "" "kill calls"
}

# Whatever it names: removed, no signal.
case_a_pid_file_no_process_holds_locked_is_stale() {
  recording_kill
  make_guest vm1
  sleeper=$(start_sleeper)
  for text in "" " " "1" "999999999" "0$sleeper" "+$sleeper" "$sleeper abc" "-1" "$sleeper" " $sleeper"$'\n'; do
    : >"$T/kill.log"
    printf '%s' "$text" >"$VMS/vm1/vm.pid"
    kv stop vm1
    expect_rc 0; expect_out 'VM stopped: vm1\n'
    expect_absent "$VMS/vm1/vm.pid"
    expect_eq "$(cat "$T/kill.log")" "" "kill for [$text]"
  done
  [ -d "/proc/$sleeper" ] || fail "a process that holds no lock was ended"
}

# stop signals the lock holder through the real kill and returns once it is gone, whatever the
# pid file's times say.
case_stop_consults_no_clock() {
  add_bridge
  daemonising_qemu
  make_guest vm1
  for when in now '-1 hour' '+1 hour'; do
    kv start vm1
    expect_rc 0
    guest=$(tr -d '\n' <"$VMS/vm1/vm.pid")
    touch -d "$when" "$VMS/vm1/vm.pid"
    kv stop vm1
    expect_rc 0; expect_out 'VM stopped: vm1\n'
    process_gone "$guest" || fail "stop returned before the guest ($when) was gone"
    expect_absent "$VMS/vm1/vm.pid"
  done
}

case_a_locked_file_naming_another_process_signals_nobody() {
  running_guest vm1
  sleeper=$(start_sleeper)
  printf '%s' "$sleeper" >"$VMS/vm1/vm.pid"  # in place: the guest's lock stays on it
  kv stop vm1
  expect_rc 2
  grep -qF "panic: $VMS/vm1/vm.pid names process $sleeper, but process $guest holds its lock" "$T/err" ||
    fail "$(cat "$T/err")"
  [ -e "$VMS/vm1/vm.pid" ] || fail "the pid file was removed"
  [ -d "/proc/$sleeper" ] || fail "the process named in a file locked by another was ended"
  [ -d "/proc/$guest" ] || fail "the lock holder not named in the file was ended"
}

case_a_link_at_vm_pid_is_not_followed() {
  running_guest other
  make_guest vm1
  ln -s "$VMS/other/vm.pid" "$VMS/vm1/vm.pid"
  kv stop vm1
  expect_rc 0; expect_out 'VM stopped: vm1\n'
  expect_absent "$VMS/vm1/vm.pid"
  [ -d "/proc/$guest" ] || fail "the guest behind a link was ended"
  kv stop other
  expect_rc 0
  process_gone "$guest" || fail "other not stopped"
}

case_a_guest_ignoring_sigterm_makes_stop_fail_after_its_bound() {
  add_bridge
  daemonising_qemu ignore-term
  make_guest vm1
  kv start vm1
  guest=$(tr -d '\n' <"$VMS/vm1/vm.pid")
  KV_PREFIX="env KORVEL_TEST_TIME_SCALE=0.1" kv stop vm1
  expect_rc 2; expect_out ''
  expect_err "panic: the guest's QEMU process $guest is still running 10 seconds after SIGTERM; $VMS/vm1/vm.pid is kept (end it with kill -9 $guest)\n"
  expect_file "$VMS/vm1/vm.pid" "$guest"$'\n'
  [ -d "/proc/$guest" ] || fail "the guest is gone"
}

case_delete_of_no_guest_asks_nothing() {
  kv_in $'YES\n' delete ghost
  expect_rc 2; expect_out ''; expect_err 'panic: VM does not exist\n\tno VM named "ghost"; `korvel-se list` shows the guests\n'
}

case_delete_answers() {
  recording_kill
  confirming=($'YES\n' $'  YES\t\n' $'YES more words\n' $'YES\r\n' 'YES' $'\tYES  ' $'\xc2\xa0YES\xe2\x80\x83x\n' $' \r YES\n')
  aborting=($'yes\n' $'Yes\n' $'YES.\n' $'YESS\n' $'\n' $'   \n' '' $'\nYES\n' $'NO YES\n' $'\r\nYES\n' $'YES\xc2\n' $'Y\nES\n')
  for answer in "${confirming[@]}"; do
    make_guest d1
    kv_in "$answer" delete d1
    expect_rc 0
    expect_out "$PROMPT"'VM deleted: d1\n' d1
    expect_absent "$VMS/d1"
  done
  for answer in "${aborting[@]}"; do
    make_guest d1
    kv_in "$answer" delete d1
    expect_rc 0
    expect_out "$PROMPT"'Aborted.\n' d1
    [ -d "$VMS/d1" ] || fail "directory removed for answer [$answer]"
  done
  # Standard input closed: no answer, aborted.
  RC=0
  "$KORVEL_BIN" delete d1 <&- >"$T/out" 2>"$T/err" || RC=$?
  expect_rc 0; expect_out "$PROMPT"'Aborted.\n' d1
  [ -d "$VMS/d1" ] || fail "directory removed with standard input closed"
}

# For scripts and cron: --yes (or -y) after the name deletes with no question and the same
# result line; a guest named -y is no confirmation of its own delete.
case_delete_yes_asks_nothing() {
  local flag
  for flag in --yes -y; do
    make_guest d1
    kv delete d1 "$flag"
    expect_rc 0; expect_out 'VM deleted: d1\n'; expect_err ''
    expect_absent "$VMS/d1"
  done
  make_guest -y
  kv delete -y
  expect_rc 0; expect_out "$PROMPT"'Aborted.\n' -y
  [ -d "$VMS/-y" ] || fail "a guest named -y was deleted unasked"
}

# The guest is stopped, and gone, before the question, even when the deletion is then declined.
case_delete_stops_a_running_guest_first() {
  running_guest d1
  kv_in $'no\n' delete d1
  expect_rc 0; expect_out "$PROMPT"'Aborted.\n' d1
  process_gone "$guest" || fail "delete asked before the guest was gone"
  expect_absent "$VMS/d1/vm.pid"
  [ -d "$VMS/d1" ] || fail "declined delete removed the directory"
}

case_delete_removes_an_empty_pid_file_without_a_signal() {
  recording_kill
  make_guest d1
  : >"$VMS/d1/vm.pid"
  kv_in $'YES\n' delete d1
  expect_rc 0; expect_absent "$VMS/d1"
  expect_eq "$(cat "$T/kill.log" 2>/dev/null || true)" "" "kill for an empty pid file"
}

# A store that cannot be changed: the failure is told, and the directory is there.
case_delete_on_a_read_only_store() {
  make_guest ro
  mount --bind -o ro "$VMS" "$VMS"
  kv_in $'YES\n' delete ro
  expect_rc 2
  grep -qx "panic: remove $VMS/ro/[a-z.]*: Read-only file system" "$T/err" || fail "read-only delete: $(cat "$T/err")"
  grep -q 'VM deleted' "$T/out" && fail "VM deleted printed for a directory still there"
  [ -d "$VMS/ro" ] || fail "directory gone"
}

run_cases
echo "all start, stop and delete checks passed"
