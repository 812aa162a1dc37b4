#!/usr/bin/env bash
# stats: what each guest's QEMU uses, checked against the kernel's own numbers for a process
# of the case's own, and against a real QEMU running the serial test guest.
source "$(dirname "$0")/lib.sh"
printf '%s\n' "$KEY_TEXT" >"$T/k.pub"

# The fields of /proc/$1/stat after the command name, and its resident bytes.
proc_cpu_ticks() { sed 's/.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }
proc_rss() { echo $(($(cut -d' ' -f2 "/proc/$1/statm") * $(getconf PAGESIZE))); }

case_a_process_holding_the_pid_file_is_measured_as_the_kernel_counts_it() {
  cache_image debian
  make_guest busy
  make_guest idle debian 192.168.86.21
  qemu-img create -q -f qcow2 -b "$IMAGES/debian-13.qcow2" -F qcow2 "$VMS/busy/disk.qcow2" 5G
  # The "guest": spends CPU time before it takes the lock, then holds it.
  python3 -c 'import time
t = time.process_time()
while time.process_time() - t < 0.3: pass' &
  wait $!
  local pid ticks_before ticks_after rss
  pid=$(hold_pid_file "$VMS/busy/vm.pid")
  ticks_before=$(proc_cpu_ticks "$pid")
  kv stats busy idle --json
  expect_rc 0
  ticks_after=$(proc_cpu_ticks "$pid")
  rss=$(proc_rss "$pid")
  valid_json stats.schema.json <"$T/out" >/dev/null || fail "schema: $(cat "$T/out")"
  python3 - "$T/out" "$ticks_before" "$ticks_after" "$(getconf CLK_TCK)" "$rss" "$(stat -c %b "$VMS/busy/disk.qcow2")" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
before, after, hz, rss, blocks = (float(a) for a in sys.argv[2:7])
busy, idle = doc["guests"]
assert busy["name"] == "busy" and busy["running"], busy
assert before / hz - 0.01 <= busy["cpu_seconds"] <= after / hz + 0.01, (busy, before, after)
assert 0 <= busy["cpu_percent"] < 50, busy  # it sleeps
assert abs(busy["memory_bytes"] - rss) <= 0.2 * rss, (busy, rss)
assert busy["disk_virtual_size"] == 5 << 30 and busy["disk_used_bytes"] == blocks * 512, busy
assert 0 <= busy["uptime_seconds"] < 120, busy
assert idle == {"name": "idle", "running": False, "cpu_percent": None, "cpu_seconds": None,
                "memory_bytes": None, "disk_used_bytes": None, "disk_virtual_size": None,
                "uptime_seconds": None}, idle
PY
  kv stats idle
  expect_rc 0
  grep -q '│ idle │ stopped │' "$T/out" || fail "table: $(cat "$T/out")"
  # Without names: only running guests.
  kv stats
  expect_rc 0
  grep -q '│ busy │' "$T/out" && ! grep -q idle "$T/out" || fail "running guests: $(cat "$T/out")"
  grep -q ' of 5.0 GiB │' "$T/out" || fail "disk column: $(cat "$T/out")"
}

case_refusals() {
  make_guest g
  kv stats
  expect_rc 0
  expect_out 'No VMs running.\n'
  kv stats ghost
  expect_rc 2
  expect_err 'panic: VM does not exist: ghost\n'
  kv stats --watch 0
  expect_rc 2
  kv stats --lst
  expect_rc 1
}

# --watch samples again until interrupted; without a terminal each sample follows the last.
case_watch_samples_until_interrupted() {
  make_guest g
  hold_pid_file "$VMS/g/vm.pid" >/dev/null
  with_default_signals "$KORVEL_BIN" stats --watch 1 --json >"$T/out" 2>"$T/err" &
  local cmd=$! rc=0
  for _ in $(seq 200); do [ "$(grep -c '"schema": 1' "$T/out")" -ge 2 ] && break; sleep 0.05; done
  [ "$(grep -c '"schema": 1' "$T/out")" -ge 2 ] || fail "no second sample: $(cat "$T/out")"
  kill -INT "$cmd"
  wait "$cmd" || rc=$?
  expect_eq "$rc" 130 "exit status after Ctrl-C"
}

# A real QEMU, in its systemd scope where systemd runs here, else as a process.
case_a_real_guest() {
  need_real_qemu
  allow_bridge
  serial_guest_image debian
  kv create g --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.50
  expect_rc 0
  kv start g
  expect_rc 0
  tr -d '\n' <"$VMS/g/vm.pid" >>"$T/started.pids"
  echo >>"$T/started.pids"
  await_line "$VMS/g/console.log" $'korvel test guest: up\r' 120
  kv stats g --json
  expect_rc 0
  python3 -c 'import json, sys
g = json.load(open(sys.argv[1]))["guests"][0]
assert g["running"] and g["cpu_seconds"] > 0 and g["memory_bytes"] > 8 << 20, g
assert g["disk_virtual_size"] == 12 << 30, g' "$T/out"
  kv stop g --force
  expect_rc 0
}

run_cases
