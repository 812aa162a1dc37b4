#!/usr/bin/env bash
# What the program owes the host whatever its caller and its state directory hold: file modes
# under any umask, signals the caller ignored, bounded state reads, addresses two guests would
# share, and a VNC port taken between the probe and QEMU's bind.
source "$(dirname "$0")/lib.sh"

safety_case() {
  add_bridge
  cache_image debian
  printf '%s\n' "$KEY_TEXT" >"$T/k.pub"
}

# No file that create, update-cloud and start (and the tools they run) leave is writable by
# group or others, whatever the umask; the disk is 0600.
case_file_modes_whatever_the_umask() {
  safety_case
  daemonising_qemu
  local mask name f mode
  for mask in 000 022; do
    name=m$mask
    (umask "$mask"
      "$KORVEL_BIN" create "$name" --os debian --pubkey-path "$T/k.pub" --ip "192.168.86.$((60 + 10#$mask))" &&
        "$KORVEL_BIN" update-cloud "$name" --pubkey-path "$T/k.pub" &&
        "$KORVEL_BIN" start "$name") >"$T/out" 2>"$T/err" || fail "umask $mask: $(cat "$T/err")"
    expect_mode "$VMS/$name/disk.qcow2" 600
    expect_mode "$VMS/$name" 755
    expect_mode "$VMS/$name/host_keys" 700
    for f in "$VMS/$name"/* "$VMS/$name"/host_keys/*; do
      [ "${f##*/}" = disk.qcow2 ] || [ "${f##*/}" = host_keys ] && continue
      mode=$(stat -c %a "$f")
      (( (8#$mode & 8#022) == 0 && (8#$mode & 8#111) == 0 )) || fail "umask $mask: $f has mode $mode"
    done
    [ -e "$VMS/$name/seed.iso" ] || fail "no seed.iso"
  done
}

# A signal the caller ignored stays ignored: nohup's SIGHUP, a script's background SIGINT.
# The stand-in genisoimage signals its parent mid-run, then builds the seed for real.
case_signals_the_caller_ignored_stay_ignored() {
  safety_case
  kv create s1 --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.70
  expect_rc 0
  local real sig
  real=$(command -v genisoimage)
  for sig in HUP INT; do
    stand_in genisoimage <<SH
#!/bin/sh
kill -$sig \$PPID
exec "$real" "\$@"
SH
    rm -f "$VMS/s1/seed.iso"
    RC=0
    if [ "$sig" = HUP ]; then
      nohup "$KORVEL_BIN" update-cloud s1 --pubkey-path "$T/k.pub" --ip 192.168.86.71 >"$T/out" 2>"$T/err" || RC=$?
    else
      bash -c '"$0" update-cloud s1 --pubkey-path "$1" --ip 192.168.86.72 & wait $!' "$KORVEL_BIN" "$T/k.pub" >"$T/out" 2>"$T/err" || RC=$?
    fi
    expect_rc 0
    expect_out 'Cloud-init updated for VM: s1\nChanges will apply on next boot.\n'
    [ -s "$VMS/s1/seed.iso" ] || fail "SIG$sig: no seed rebuilt"
  done
  expect_file "$VMS/s1/vm.ip" 192.168.86.72
}

# Waiting for another run's download says so, and Ctrl-C ends the wait at once.
case_an_interrupt_ends_the_wait_for_a_download() {
  safety_case
  mkdir -m 700 /run/korvel-se /run/korvel-se/locks
  python3 -c 'import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o600)
fcntl.flock(fd, fcntl.LOCK_EX)
open(sys.argv[2], "w").close()
time.sleep(60)' /run/korvel-se/locks/image-alpine-3.22.qcow2 "$T/locked" &
  echo $! >>"$T/started.pids"
  await_file "$T/locked"
  with_default_signals "$KORVEL_BIN" create w1 --os alpine --pubkey-path "$T/k.pub" --ip 192.168.86.73 >"$T/out" 2>"$T/err" &
  local cmd=$! rc=0 t0 t1
  await_line "$T/err" 'Waiting for another korvel-se command to download the alpine image...'
  t0=$(date +%s%N)
  kill -INT "$cmd"
  wait "$cmd" || rc=$?
  t1=$(date +%s%N)
  expect_eq "$rc" 130 "exit status after SIGINT during the wait"
  (( (t1 - t0) / 1000000 < 5000 )) || fail "the wait took $(( (t1 - t0) / 1000000 )) ms to end"
  expect_absent "$VMS/w1"
  expect_out ''
}

# State files that are FIFOs, devices, huge or hold line breaks: list and start end in bounded
# time and memory, and the table stays one line a guest.
case_odd_state_files_are_read_within_bounds() {
  safety_case
  daemonising_qemu
  make_guest fifo
  rm -f "$VMS/fifo/os.name"
  mkfifo "$VMS/fifo/os.name" "$VMS/fifo/vm.pid"
  make_guest zero debian 192.168.86.74
  ln -sf /dev/zero "$VMS/zero/os.name"
  ln -sf /dev/zero "$VMS/zero/vnc.port"
  make_guest huge debian 192.168.86.75
  head -c 100000 /dev/zero | tr '\0' 7 >"$VMS/huge/vm.ip"
  make_guest lines debian 192.168.86.76
  printf '192.168.86.76\nsecond line\r\nthird\v%s' "$(printf 'x%.0s' $(seq 200))" >"$VMS/lines/os.name"
  KV_PREFIX="timeout 10" kv list
  expect_rc 0
  expect_eq "$(wc -l <"$T/out")" 8 "table lines for four guests"
  local widest
  widest=$(LC_ALL=C awk '{ print length($0) }' "$T/out" | sort -n | tail -1)
  (( widest < 500 )) || fail "a row $widest bytes wide"
  grep -qE '│ fifo  │ stopped │ - +│' "$T/out" || fail "fifo row: $(cat "$T/out")"
  grep -qE '│ huge  │ stopped │ debian +│ - +│' "$T/out" || fail "huge row: $(cat "$T/out")"
  grep -q '│ lines │ stopped │ 192.168.86.76?second line??third?xxx' "$T/out" || fail "lines row: $(cat "$T/out")"
  for name in fifo zero; do
    KV_PREFIX="timeout 10" kv start "$name"
    expect_rc 2; expect_err 'panic: cannot determine OS for VM\n'
  done
}

# An address another guest has, in either form, is refused naming that guest; a guest keeps
# its own.
case_an_address_another_guest_has_is_refused() {
  safety_case
  kv create web1 --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.20
  expect_rc 0
  local ip
  for ip in 192.168.86.20 ::ffff:192.168.86.20 ' 192.168.86.20 ' ::FFFF:c0a8:5614; do
    kv create web11 --os debian --pubkey-path "$T/k.pub" --ip "$ip"
    expect_rc 2
    expect_err 'panic: IP address already in use: %s\n\tVM web1 has 192.168.86.20; give each guest an address of its own.\n' "$ip"
    expect_absent "$VMS/web11"
  done
  kv create web2 --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.21
  expect_rc 0
  kv update-cloud web2 --pubkey-path "$T/k.pub" --ip ::ffff:192.168.86.20
  expect_rc 2
  expect_err 'panic: IP address already in use: ::ffff:192.168.86.20\n\tVM web1 has 192.168.86.20; give each guest an address of its own.\n'
  expect_file "$VMS/web2/vm.ip" 192.168.86.21
  kv update-cloud web1 --pubkey-path "$T/k.pub" --ip ::ffff:192.168.86.20
  expect_rc 0
  # The bridge's own address, the guests' gateway and name server, is no guest's: in either
  # form, for create, update-cloud and clone alike.
  for args in "create gw --os debian --pubkey-path $T/k.pub --ip 192.168.86.1" \
    "update-cloud web2 --pubkey-path $T/k.pub --ip ::ffff:192.168.86.1" "clone web2 gw --ip 192.168.86.1"; do
    # shellcheck disable=SC2086
    kv $args
    expect_rc 2
    grep -q '^panic: IP address is the gateway.s: ' "$T/err" || fail "$args: $(cat "$T/err")"
    expect_absent "$VMS/gw"
  done
  expect_file "$VMS/web2/vm.ip" 192.168.86.21
}

# The VNC port is taken after the probe, before QEMU binds it: the real QEMU fails, another
# port is tried, and vnc.port names the port QEMU listens on.
case_a_vnc_port_taken_before_qemu_binds_it() {
  command -v qemu-system-x86_64 >/dev/null || fail "qemu-system-x86_64 is not installed"
  allow_bridge
  cache_image debian
  printf '%s\n' "$KEY_TEXT" >"$T/k.pub"
  tcg_qemu hold-port-once
  kv create busy --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.77
  expect_rc 0
  kv start busy
  expect_rc 0
  local pid port held
  pid=$(tr -d '[:space:]' <"$VMS/busy/vm.pid")
  echo "$pid" >>"$T/started.pids"
  held=$(cat "$T/held.port")
  grep -qx "VNC port $held was taken before QEMU could listen on it; trying another (attempt 2 of 5)" "$T/err" ||
    fail "no retry line: $(cat "$T/err")"
  port=$(cat "$VMS/busy/vnc.port")
  [ "$port" != "$held" ] || fail "vnc.port names the taken port"
  grep -qx "VNC: vnc://0.0.0.0:$port" "$T/out" || fail "VNC line: $(cat "$T/out")"
  grep -q "vnc=0.0.0.0:$((port - 5900))" "/proc/$pid/cmdline" || fail "QEMU listens elsewhere"
  kv stop busy --force  # a blank disk: no guest to power off
  expect_rc 0
}

run_cases
echo "all host safety checks passed"
