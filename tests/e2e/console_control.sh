#!/usr/bin/env bash
# What the real QEMU of a started guest offers, and to whom: the VNC display, which anyone on
# the LAN reaches, leads to the guest's screen and to no monitor or serial port; QEMU's control
# socket and the serial console are root's; the console attaches one terminal at a time and the
# log keeps what it showed; shutdown presses the ACPI power button. The guest is the serial
# test guest (tests/guest/serial_guest.S), booted in a second under emulation where KVM does
# not open.
source "$(dirname "$0")/lib.sh"
printf '%s\n' "$KEY_TEXT" >"$T/k.pub"

# A stopped guest $1 (default g) made by create on the serial test guest's image ($2 as for
# serial_guest_image).
serial_guest() {
  need_real_qemu
  allow_bridge
  serial_guest_image debian "${2:-}"
  kv create "${1:-g}" --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.50
  expect_rc 0
}

# Starts guest $1 and waits until its console log shows the guest is up; leaves its QEMU's pid
# in $guest and its control directory in $control.
start_serial_guest() {
  kv start "$1"
  expect_rc 0
  guest=$(tr -d '\n' <"$VMS/$1/vm.pid")
  echo "$guest" >>"$T/started.pids"
  # A second under emulation, or much more on a busy host.
  await_line "$VMS/$1/console.log" $'korvel test guest: up\r' 120
  control=$(control_dir "$1")
}

# The check has teeth: QEMU's defaults put its monitor on a virtual console of the display,
# where the keys below reach it and quit ends the guest.
case_the_keys_reach_a_default_monitor() {
  need_real_qemu
  local port=5977
  qemu-system-x86_64 -enable-kvm -machine q35 -cpu host -m 128 -display vnc=127.0.0.1:77 \
    -pidfile "$T/plain.pid" -daemonize >"$T/out" 2>&1 || fail "plain QEMU did not start"
  local plain
  plain=$(cat "$T/plain.pid")
  echo "$plain" >>"$T/started.pids"
  python3 "$HELPERS/vnc_keys.py" 127.0.0.1 "$port" quit >"$T/out" 2>"$T/err" || true
  for _ in $(seq 600); do process_gone "$plain" && break; sleep 0.05; done
  process_gone "$plain" || fail "the keys did not reach QEMU's default monitor: the check proves nothing"
}

case_the_display_leads_to_no_monitor() {
  serial_guest
  umask 000
  start_serial_guest g
  umask 022
  local port
  port=$(cat "$VMS/g/vnc.port")
  python3 "$HELPERS/vnc_keys.py" 127.0.0.1 "$port" quit >"$T/out" 2>"$T/err" || fail "vnc_keys"
  ! process_gone "$guest" || fail "a key sequence at the VNC display ended the guest"
  python3 "$HELPERS/qmp.py" "$control/qmp" query-status >"$T/status.json"
  grep -q '"status": "running"' "$T/status.json" || fail "query-status: $(cat "$T/status.json")"
  # No character device is a virtual console of the display; the serial port is the console's
  # socket.
  python3 "$HELPERS/qmp.py" "$control/qmp" query-chardev >"$T/chardev.json"
  python3 - "$T/chardev.json" <<'PY' || fail "character devices: $(cat "$T/chardev.json")"
import json, sys
devices = json.load(open(sys.argv[1]))
assert not [d for d in devices if d["filename"].startswith("vc")], devices
assert [d for d in devices if d["label"] == "console" and "unix:" in d["filename"]], devices
PY
  python3 "$HELPERS/qmp.py" "$control/qmp" query-block >"$T/block.json"
  python3 - "$T/block.json" "$VMS/g" <<'PY' || fail "block devices: $(cat "$T/block.json")"
import json, sys
ro = {d["inserted"]["file"]: d["inserted"]["ro"] for d in json.load(open(sys.argv[1])) if "inserted" in d}
assert ro == {sys.argv[2] + "/disk.qcow2": False, sys.argv[2] + "/seed.iso": True}, ro
PY
  # Root's alone, whatever the umask.
  expect_mode /run/korvel-se 700
  expect_mode "$control" 700
  expect_mode "$control/qmp" 600
  expect_mode "$control/console" 600
  expect_mode "$VMS/g/console.log" 600
  kv stop g
  expect_rc 0
  expect_absent "$control"
}

case_a_long_name_gets_short_socket_paths() {
  serial_guest g
  # Made before the name rules of create, as a long name could be.
  local long
  long=$(printf 'x%.0s' $(seq 250))
  mv "$VMS/g" "$VMS/$long"
  start_serial_guest "$long"
  (( ${#control} + 8 < 108 )) || fail "control path too long: $control"
  python3 "$HELPERS/qmp.py" "$control/qmp" query-status | holds running || fail "no QMP for the long name"
  kv console "$long" --log
  expect_rc 0
  grep -qx 'korvel test guest: up' "$T/out" || fail "console --log: $(cat "$T/out")"
  kv stop "$long"
  expect_rc 0
}

case_start_takes_only_a_mac_it_made() {
  add_bridge
  daemonising_qemu
  local mac
  for mac in '0a:1b:2c:3d:4e:5f,romfile=/etc/shadow' '0A:1B:2C:3D:4E:5F' '01:1b:2c:3d:4e:5f'; do
    make_guest g
    printf '%s' "$mac" >"$VMS/g/vm.mac"
    kv start g
    expect_rc 2
    expect_err 'panic: invalid vm.mac: %s\n\tIt must hold a MAC such as 0a:1b:2c:3d:4e:5f, as create writes it.\n' "$mac"
    expect_absent "$T/qemu.args"
  done
}

# The console through a pseudo-terminal, as an admin's terminal: attached, the guest echoes
# what is typed; a second attachment is refused naming the first; Ctrl-] detaches and the
# terminal is as it was.
case_console_on_a_terminal() {
  serial_guest
  start_serial_guest g
  python3 "$HELPERS/console_pty.py" "$KORVEL_BIN" g 'hello\x03' 'hello\x03' >"$T/pty.out" ||
    fail "the console on a terminal"
  ! process_gone "$guest" || fail "the guest ended"
  kv console g --log --lines 1
  expect_rc 0
  expect_out 'hello\003\n'
  kv stop g
}

# Without a terminal: input copied to the console, the guest's output to standard output until
# the guest stops. shutdown presses the ACPI power button first, needing no ssh; the console
# and its log show the guest's own power-off.
case_console_without_a_terminal_and_shutdown_by_acpi() {
  serial_guest
  start_serial_guest g
  stand_in ssh <<SH
#!/bin/sh
echo called >>"$T/ssh.calls"
exit 255
SH
  printf 'piped' | "$KORVEL_BIN" console g >"$T/console.out" 2>"$T/console.err" &
  local console=$!
  echo "$console" >>"$T/started.pids"
  for _ in $(seq 2400); do grep -q piped "$T/console.out" 2>/dev/null && break; sleep 0.05; done
  grep -q piped "$T/console.out" || fail "the guest did not echo the piped input: $(cat "$T/console.out" "$T/console.err")"
  KV_PREFIX="timeout 60" kv shutdown g --timeout 40
  expect_rc 0
  expect_out 'VM shut down: g (ACPI power button)\n'
  expect_err ''
  expect_absent "$T/ssh.calls"
  process_gone "$guest" || fail "shutdown returned while QEMU runs"
  expect_absent "$VMS/g/vm.pid"
  expect_absent "$control"
  local rc=0
  wait "$console" || rc=$?
  expect_eq "$rc" 0 "console's exit status"
  grep -q 'power button, powering off' "$T/console.out" || fail "the console did not show the power-off: $(cat "$T/console.out")"
  grep -qx 'The console of VM g closed: the guest stopped.' "$T/console.err" || fail "console's end: $(cat "$T/console.err")"
  kv console g --log
  expect_out 'korvel test guest: up\npipedkorvel test guest: power button, powering off\n'
}

# stop asks the guest to power off (ACPI) and waits for it: no signal, nothing lost; a guest
# that takes no notice is signalled after the bound, saying so; --force signals at once.
case_stop_powers_the_guest_off_first() {
  serial_guest
  start_serial_guest g
  recording_kill
  kv stop g
  expect_rc 0; expect_out 'VM stopped: g\n'; expect_err ''
  expect_absent "$T/kill.log"
  process_gone "$guest" || fail "stop returned while QEMU runs"
  grep -q 'power button, powering off' "$VMS/g/console.log" || fail "the guest did not power itself off: $(cat "$VMS/g/console.log")"
  expect_absent "$control"
  # --force: the signal at once, no request.
  rm "$T/bin/kill"
  start_serial_guest g
  kv stop g --force
  expect_rc 0; expect_out 'VM stopped: g\n'; expect_err ''
  process_gone "$guest" || fail "stop --force returned while QEMU runs"
  grep -q 'power button' "$VMS/g/console.log" && fail "stop --force asked the guest"
  # delete stops it the same way as stop.
  start_serial_guest g
  kv_in $'YES\n' delete g
  expect_rc 0; expect_err ''
  grep -qx 'Type YES to confirm: VM deleted: g' "$T/out" || fail "delete: $(cat "$T/out")"
  process_gone "$guest" || fail "delete returned while QEMU runs"
}

case_stop_signals_a_guest_that_ignores_the_request() {
  serial_guest g ignores-acpi
  start_serial_guest g
  kv stop g --timeout 2
  expect_rc 0; expect_out 'VM stopped: g\n'
  expect_err 'korvel-se: VM g is stopped with SIGTERM: it did not power off within 2 s of the ACPI power button\n'
  process_gone "$guest" || fail "stop returned while QEMU runs"
}

# A guest its QEMU holds paused (here through the control socket, as a full disk would):
# status and info say so, and why; wait ends at once; resume lets it go on; list keeps its two
# states.
case_a_paused_guest_is_shown_and_resumed() {
  serial_guest
  start_serial_guest g
  python3 "$HELPERS/qmp.py" "$control/qmp" stop >/dev/null
  kv status g
  expect_rc 150; expect_out 'paused\n'
  expect_err "korvel-se: VM g is paused (paused): paused through QEMU's control socket; korvel-se resume g lets it go on\n"
  kv info g
  grep -qx "paused: paused through QEMU's control socket (QEMU status paused)" "$T/out" || fail "info: $(cat "$T/out")"
  kv info g --json
  valid_json info.schema.json <"$T/out" >/dev/null || fail "info --json: $(cat "$T/out")"
  grep -q '"status": "paused"' "$T/out" || fail "info --json: $(cat "$T/out")"
  kv list
  grep -q '│ g    │ running │' "$T/out" || fail "list: $(cat "$T/out")"
  kv wait g --timeout 60
  expect_rc 2
  expect_err "panic: VM g is paused (paused): paused through QEMU's control socket\n\tkorvel-se resume g lets it go on.\n"
  kv resume g
  expect_rc 0; expect_out 'VM resumed: g\n'
  expect_eq "$(python3 "$HELPERS/qmp.py" "$control/qmp" query-status)" '{"status": "running", "singlestep": false, "running": true}' "QEMU's status after resume"
  kv status g
  expect_rc 0; expect_out 'running\n'
  kv info g --json
  grep -q '"paused": null' "$T/out" || fail "info --json after resume: $(cat "$T/out")"
  kv resume g
  expect_rc 2; expect_err 'panic: VM is not paused: g\n'
  kv stop g --force
  kv resume g
  expect_rc 2; grep -q '^panic: VM is not running: g' "$T/err" || fail "resume of a stopped guest: $(cat "$T/err")"
}

case_console_refusals() {
  add_bridge
  make_guest g
  kv console g
  expect_rc 2; expect_err 'panic: VM is not running: g\n\t`korvel-se start g` starts it.\n'
  kv console g --log
  expect_rc 0; expect_out ''
  expect_err 'korvel-se: VM g has no console log yet; it gets one at its next start\n'
  kv console ghost
  expect_rc 2; expect_err 'panic: VM does not exist: ghost\n'
  kv console g --lines 5
  expect_rc 1
  kv console g --follow
  expect_rc 1; grep -q 'console takes no --follow' "$T/err" || fail "unknown word: $(cat "$T/err")"
  # A guest started by an earlier korvel-se has no console socket.
  daemonising_qemu
  kv start g
  expect_rc 0
  kv console g </dev/null
  expect_rc 2; grep -q '^panic: VM g has no console: it was started by an earlier korvel-se' "$T/err" || fail "no socket: $(cat "$T/err")"
}

run_cases
echo "all console and control checks passed"
