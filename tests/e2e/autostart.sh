#!/usr/bin/env bash
# Guests that outlive the host: autostart marks, the boot's start of the marked guests in
# order, every running guest shut down at once, start handing QEMU to systemd (its failure
# paths; the real systemd is the guest boot's), and the unit as systemd-analyze reads it.
source "$(dirname "$0")/lib.sh"

# Stand-in QEMU whose launches are logged, one "<seconds since the epoch> <guest>" line each,
# in $T/launches.
logging_qemu() {
  daemonising_qemu
  mv "$T/bin/qemu-system-x86_64" "$T/bin/qemu-daemon"
  stand_in qemu-system-x86_64 <<SH
#!/bin/bash
pidfile=\$(printf '%s\n' "\$@" | grep -A1 -x -- -pidfile | tail -1)
guest=\${pidfile%/vm.pid}
echo "\$(date +%s.%N) \${guest##*/}" >>"$T/launches"
exec qemu-daemon "\$@"
SH
}

case_marks_are_set_listed_and_removed() {
  make_guest a
  make_guest b debian 192.168.86.21
  make_guest c debian 192.168.86.22
  kv autostart
  expect_rc 0; expect_out 'No VMs are marked for autostart.\n'
  kv autostart b on --order 5 --delay 2
  expect_rc 0; expect_out 'Autostart on: b (order 5, delay 2 s)\n'
  expect_file "$VMS/b/autostart" 'order=5 delay=2'
  expect_mode "$VMS/b/autostart" 644
  kv autostart a on
  expect_rc 0; expect_out 'Autostart on: a (order 10, delay 0 s)\n'
  printf 'order=x\n' >"$VMS/c/autostart"
  kv autostart
  expect_rc 0
  expect_out '┌──────┬───────┬───────┐\n│ NAME │ ORDER │ DELAY │\n├──────┼───────┼───────┤\n│ b    │ 5     │ 2 s   │\n│ a    │ 10    │ 0 s   │\n│ c    │ ?     │ ?     │\n└──────┴───────┴───────┘\n'
  kv autostart a off
  expect_rc 0; expect_out 'Autostart off: a\n'
  expect_absent "$VMS/a/autostart"
  kv autostart a off
  expect_rc 0
  # Refusals, before anything is written.
  local args want
  while IFS='|' read -r args want; do
    # shellcheck disable=SC2086
    kv autostart $args
    expect_rc 2
    grep -qF -- "$want" "$T/err" || fail "autostart $args: $(cat "$T/err")"
  done <<'TABLE'
a on --order 1000|invalid --order: 1000
a on --delay 3601|invalid --delay: 3601
a on --delay -1|invalid --delay: -1
nobody on|VM does not exist: nobody
TABLE
  expect_absent "$VMS/a/autostart"
  kv autostart a maybe
  expect_rc 1; grep -q '^usage: korvel-se autostart \[--json\]$' "$T/out" || fail "help: $(cat "$T/out")"
  # delete takes the mark with the guest.
  kv_in $'YES\n' delete b
  expect_rc 0
  expect_absent "$VMS/b"
}

case_boot_starts_marked_guests_in_order() {
  add_bridge
  logging_qemu
  make_guest late debian 192.168.86.20
  make_guest first debian 192.168.86.21
  make_guest second debian 192.168.86.22
  make_guest unmarked debian 192.168.86.23
  make_guest running debian 192.168.86.24
  make_guest broken debian 192.168.86.25
  rm "$VMS/broken/vm.mac"
  kv autostart late on --order 20
  kv autostart first on --order 5 --delay 1
  kv autostart second on --order 5
  kv autostart broken on --order 7
  kv autostart running on --order 1
  kv start running
  expect_rc 0
  : >"$T/launches"
  kv autostart --boot
  expect_rc 1  # broken failed, the others started all the same
  awk '{print $2}' "$T/launches" | tr '\n' ' ' | holds -x 'first second late ' ||
    fail "launch order: $(cat "$T/launches")"
  # second waited for first's delay.
  awk 'NR == 1 {t = $1} NR == 2 {exit !($1 - t >= 1)}' "$T/launches" || fail "no delay: $(cat "$T/launches")"
  for line in 'autostart: running: already running' 'autostart: first: VM started: first' \
    'autostart: first: waiting 1 s before the next VM' 'autostart: broken: panic: missing vm.mac (MAC not set)' \
    'autostart: broken: failed to start' 'autostart: late: NET: bridge=br0 mac=0a:1b:2c:3d:4e:5f ip=192.168.86.20' \
    'autostart: 4 of 5 marked VMs running'; do
    grep -qxF "$line" "$T/out" || fail "no line [$line] in: $(cat "$T/out")"
  done
  for g in first second late running; do
    kv status "$g"
    expect_rc 0
  done
  kv status unmarked
  expect_rc 3
}

# No bridge within the bound (proven a hundred times shorter): the guests are started all the
# same, and each start says why it failed.
case_boot_goes_on_without_the_bridge_at_its_bound() {
  logging_qemu
  make_guest g
  kv autostart g on
  KV_PREFIX="env KORVEL_TEST_TIME_SCALE=0.01" kv autostart --boot
  expect_rc 1
  grep -qxF 'autostart: waiting for br0 (at most 120 s)' "$T/out" || fail "no waiting line: $(cat "$T/out")"
  grep -qxF 'autostart: br0 did not appear within 120 s; starting the VMs all the same' "$T/out" ||
    fail "no line for the bound: $(cat "$T/out")"
  grep -qxF 'autostart: 0 of 1 marked VMs running' "$T/out" || fail "$(cat "$T/out")"
}

case_boot_waits_for_the_bridge() {
  logging_qemu
  make_guest g
  kv autostart g on
  RC=0
  "$KORVEL_BIN" autostart --boot </dev/null >"$T/out" 2>"$T/err" &
  local boot=$!
  echo "$boot" >>"$T/started.pids"
  await_line "$T/out" 'autostart: waiting for br0 (at most 120 s)' 30
  ip link add br0 type bridge
  wait "$boot" || RC=$?
  expect_rc 0
  grep -qxF 'autostart: g: VM started: g' "$T/out" || fail "$(cat "$T/out" "$T/err")"
  kv autostart --boot
  expect_rc 0
  grep -qxF 'autostart: g: already running' "$T/out" || fail "$(cat "$T/out")"
}

case_shutdown_all_asks_every_guest_at_once() {
  add_bridge
  ip link set br0 up
  daemonising_qemu
  # The stand-in ssh records what it was asked and powers the guest at that address off (its
  # QEMU ends by itself, with no SIGTERM), except the guest at .32, which ignores it.
  stand_in ssh <<SH
#!/bin/bash
echo "\${*: -2}" >>"$T/ssh.log"
address=\${*: -2:1}
address=\${address#*@}
[ "\$address" = 192.168.86.32 ] && exit 0
for d in /var/lib/stavra/vms/*; do
  [ "\$(cat "\$d/vm.ip")" = "\$address" ] && /bin/kill -USR1 "\$(cat "\$d/vm.pid")"
done
exit 0
SH
  kv shutdown --all
  expect_rc 0; expect_out 'No VMs running.\n'
  make_guest a debian 192.168.86.30
  make_guest b debian 192.168.86.31
  make_guest stubborn debian 192.168.86.32
  make_guest off debian 192.168.86.33
  for g in a b stubborn; do
    kv start "$g"
    expect_rc 0
  done
  stand_in kill <<SH
#!/bin/sh
printf '%s\n' "\$*" >>"$T/kill.log"
exec /bin/kill "\$@"
SH
  local stubborn
  stubborn=$(tr -d '\n' <"$VMS/stubborn/vm.pid")
  kv shutdown --all --timeout 2
  expect_rc 0
  sort "$T/ssh.log" | holds -xF $'debian@192.168.86.30 sudo -n poweroff\ndebian@192.168.86.31 sudo -n poweroff\ndebian@192.168.86.32 sudo -n poweroff' ||
    fail "ssh was asked: $(cat "$T/ssh.log")"
  for line in 'VM shut down: a (poweroff over SSH)' 'VM shut down: b (poweroff over SSH)' \
    'VM stubborn could not be shut down from inside (it did not power off within 2 s); stopping it' \
    'VM stopped: stubborn'; do
    grep -qxF "$line" "$T/out" || fail "no line [$line] in: $(cat "$T/out")"
  done
  expect_eq "$(cat "$T/kill.log")" "$stubborn" "the only kill (SIGTERM)"
  for g in a b stubborn off; do
    kv status "$g"
    expect_rc 3
  done
}

case_start_hands_the_guest_to_systemd() {
  add_bridge
  daemonising_qemu
  make_guest g
  # No systemd: nothing more said.
  kv start g
  expect_rc 0
  expect_err ''
  kv stop g
  # systemd, as far as /run/systemd/system says, but its socket missing, then one that hangs up
  # at once: the guest runs all the same, and start says why it is in no unit of its own.
  mkdir -p /run/systemd/system
  kv start g
  expect_rc 0
  grep -qx 'VM started: g' "$T/out" || fail "$(cat "$T/out")"
  expect_err 'korvel-se: VM g runs, but not in a systemd unit of its own (cannot connect to systemd at /run/systemd/private: No such file or directory)\n'
  kv status g
  expect_rc 0
  kv stop g
  python3 -c 'import socket
s = socket.socket(socket.AF_UNIX); s.bind("/run/systemd/private"); s.listen(8)
while True: s.accept()[0].close()' &
  echo $! >>"$T/started.pids"
  await_file /run/systemd/private
  kv start g
  expect_rc 0
  grep -qE '^korvel-se: VM g runs, but not in a systemd unit of its own \((cannot connect to systemd at /run/systemd/private|StartTransientUnit): .+\)$' "$T/err" ||
    fail "a socket that hangs up: $(cat "$T/err")"
  kv stop g
  expect_rc 0
}

# Guests whose names look like options: each one's own shutdown takes its name after "--", so a
# guest named --all does not start shutdown --all again (without end, before).
case_shutdown_all_with_names_like_options() {
  add_bridge
  ip link set br0 up
  daemonising_qemu
  stand_in ssh <<SH
#!/bin/bash
address=\${*: -2:1}
address=\${address#*@}
for d in /var/lib/stavra/vms/*; do
  [ "\$(cat "\$d/vm.ip")" = "\$address" ] && /bin/kill -USR1 "\$(cat "\$d/vm.pid")"
done
exit 0
SH
  make_guest --all debian 192.168.86.30
  make_guest --force debian 192.168.86.31
  for g in --all --force; do
    kv start "$g"
    expect_rc 0
  done
  KV_PREFIX="timeout 60" kv shutdown --all --timeout 5
  expect_rc 0
  expect_eq "$(sort "$T/out")" "$(printf 'VM shut down: --all (poweroff over SSH)\nVM shut down: --force (poweroff over SSH)')" "outcomes"
  expect_absent "$VMS/--all/vm.pid"
  expect_absent "$VMS/--force/vm.pid"
}

# More guests than run at once: each next one starts as one ends, with the time left, and the
# stubborn ones among the last still get the stop that follows; every outcome is said.
case_shutdown_all_of_a_hundred_guests() {
  add_bridge
  ip link set br0 up
  daemonising_qemu
  # Guest gN is at 192.168.86.(100 + N); the stubborn ones (N = 10, 70, 85, 99) ignore the
  # request: g10 holds its slot for the whole time, which a start in fixed batches would make
  # the others wait for.
  stand_in ssh <<SH
#!/bin/bash
address=\${*: -2:1}
n=\$(( \${address##*.} - 100 ))
case \$n in 10 | 70 | 85 | 99) exit 0 ;; esac
/bin/kill -USR1 "\$(cat /var/lib/stavra/vms/g\$n/vm.pid)"
SH
  local n
  for n in $(seq 100); do
    make_guest "g$n" debian "192.168.86.$((100 + n))"
    kv start "g$n"
    expect_rc 0
  done
  KV_PREFIX="timeout 120" kv shutdown --all --timeout 6
  expect_rc 0
  expect_eq "$(grep -c '^VM shut down: g[0-9]* (poweroff over SSH)$' "$T/out")" 96 "guests shut down"
  for n in 10 70 85 99; do
    grep -qx "VM stopped: g$n" "$T/out" || fail "g$n was not stopped: $(grep "g$n" "$T/out")"
  done
  ! grep 'may still run' "$T/out" || fail "guests that may still run"
  for n in $(seq 100); do expect_absent "$VMS/g$n/vm.pid"; done
}

case_unit_passes_systemd_analyze_verify() {
  command -v systemd-analyze >/dev/null || missing_tool "systemd-analyze (systemd) is not installed"
  cmake --install "$KORVEL_BUILD_DIR" --prefix "$T/inst" >"$T/install.log" 2>&1 || fail "install: $(cat "$T/install.log")"
  unit=$T/inst/lib/systemd/system/korvel-se-guests.service
  grep -qx "ExecStart=-$T/inst/bin/korvel-se autostart --boot" "$unit" || fail "unit: $(cat "$unit")"
  # Its Documentation= names the man page, which verify looks up: the one installed beside it.
  MANPATH=$T/inst/share/man systemd-analyze verify "$unit" >"$T/verify.log" 2>&1 || fail "verify: $(cat "$T/verify.log")"
  [ ! -s "$T/verify.log" ] || fail "verify said: $(cat "$T/verify.log")"
  # Its start holds up no boot (the guests come up after it is active), and it reads the
  # shutdown time when it starts: as systemd writes times, or refused then.
  grep -qx 'Type=exec' "$unit" || fail "the unit's start would wait for every guest: $(grep Type "$unit")"
  grep -qx 'ExecStartPre=.*shutdown --all --timeout ${KORVEL_SE_SHUTDOWN_TIMEOUT} --check' "$unit" ||
    fail "the unit does not check its shutdown time at start"
  kv shutdown --all --timeout 5min --check
  expect_rc 0; expect_out 'shutdown --all: each running VM gets 300 s to power off\n'
  kv shutdown --all --timeout '1h 30min' --check
  expect_rc 0; expect_out 'shutdown --all: each running VM gets 5400 s to power off\n'
  kv shutdown --all --timeout 5mon --check
  expect_rc 2; grep -q '^panic: invalid --timeout: 5mon' "$T/err" || fail "5mon: $(cat "$T/err")"
  # verify does look: a unit naming a program that is not there fails it.
  sed "s|$T/inst/bin/korvel-se|$T/absent/korvel-se|" "$unit" >"$T/korvel-se-guests.service"
  ! systemd-analyze verify "$T/korvel-se-guests.service" >/dev/null 2>&1 || fail "verify passed a unit without its program"
}

run_cases
