#!/usr/bin/env bash
# Faults: a full file system, read-only and unreadable places, commands killed at random
# moments, list racing creates and deletes, and closed output streams. No state file is ever
# left half written, and whatever a failure leaves, delete removes.
source "$(dirname "$0")/lib.sh"
# The kill moments are drawn from a seed: given in FAULTS_SEED to replay a run, else a new one.
seed=${FAULTS_SEED:-$(od -An -N2 -tu2 /dev/urandom | tr -d ' ')}
RANDOM=$seed
echo "kill moments drawn from seed $seed (replay with FAULTS_SEED=$seed)"
printf '%s\n' "$KEY_TEXT" >"$T/k.pub"
printf '%s new\n' "$KEY_TEXT" >"$T/new.pub"

# Every case: the bridge, the QEMU stand-in, a recording kill and a cached debian image.
faults_case() {
  add_bridge
  daemonising_qemu
  recording_kill
  cache_image debian
}

check_state_files() {
  local d=$1 f
  for f in os.name vm.ip vm.mac pubkey.pub vnc.port; do
    [ -e "$d/$f" ] || continue
    case $f in
      os.name) expect_file "$d/$f" debian ;;
      vm.ip) [[ $(cat "$d/$f") =~ ^192\.168\.86\.(20|23)$ ]] || fail "torn $d/vm.ip: [$(cat "$d/$f")]" ;;
      vm.mac) [[ $(cat "$d/$f") =~ ^[0-9a-f]{2}(:[0-9a-f]{2}){5}$ ]] || fail "torn $d/vm.mac" ;;
      pubkey.pub) cmp -s "$d/$f" "$T/k.pub" || cmp -s "$d/$f" "$T/new.pub" || fail "torn $d/pubkey.pub" ;;
    esac
  done
}
kill_at_random() {
  "$KORVEL_BIN" "$@" >/dev/null 2>&1 &
  local pid=$!
  sleep "$(printf '0.%03d' $((RANDOM % 40)))"  # 0 to 39 ms, evenly
  /bin/kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# The state directory on a tiny tmpfs, filled up.
case_a_full_store() {
  add_bridge
  daemonising_qemu
  recording_kill
  umount /var/lib/stavra
  mount -t tmpfs -o size=2m tmpfs /var/lib/stavra
  cache_image debian
  kv create old --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.20
  expect_rc 0
  printf '6001' >"$VMS/old/vnc.port"
  head -c 4m /dev/zero >/var/lib/stavra/filler 2>/dev/null || true
  snapshot=$(cd "$VMS/old" && md5sum pubkey.pub vm.ip vnc.port)

  kv create full --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.21
  expect_rc 2
  grep -qx "panic: write $VMS/full/pubkey.pub: No space left on device" "$T/err" || fail "create on a full disk: $(cat "$T/err")"
  grep -qx $'\tThe unfinished guest full was removed.' "$T/err" || fail "no word of the removal: $(cat "$T/err")"
  expect_absent "$VMS/full"

  kv update-cloud old --pubkey-path "$T/new.pub" --ip 192.168.86.22
  expect_rc 2
  grep -qx "panic: write $VMS/old/pubkey.pub: No space left on device" "$T/err" || fail "update-cloud on a full disk: $(cat "$T/err")"
  expect_eq "$(cd "$VMS/old" && md5sum pubkey.pub vm.ip vnc.port)" "$snapshot" "state after update-cloud on a full disk"

  # QEMU cannot write its pid file: the launch fails with what it said; vnc.port keeps its port.
  kv start old
  expect_rc 2
  grep -q 'No space left on device' "$T/err" || fail "start on a full disk: $(cat "$T/err")"
  expect_eq "$(cd "$VMS/old" && md5sum pubkey.pub vm.ip vnc.port)" "$snapshot" "state after start on a full disk"
  # The disk fills up just after QEMU has started: vnc.port cannot be rewritten and keeps its
  # last port whole instead of being left empty.
  rm -f /var/lib/stavra/filler "$VMS/old/vm.pid"  # the stand-in left an empty pid file
  daemonising_qemu hook="head -c 4m /dev/zero >/var/lib/stavra/filler 2>/dev/null"
  kv start old
  expect_rc 0
  expect_file "$VMS/old/vnc.port" 6001
  rm "$T/bin/kill"  # the real one: stop waits until the guest is gone
  kv stop old
  recording_kill
  expect_eq "$(find "$VMS/old" -name '*.tmp-*' | wc -l)" 0 "temporary files left"
  daemonising_qemu
  rm /var/lib/stavra/filler
  kv_in $'YES\n' delete old; expect_rc 0; expect_absent "$VMS/old"
}

# Unreadable key path, read-only guest directory, read-only image cache.
case_unreadable_and_read_only_places() {
  faults_case
  mkdir "$T/key-dir"
  kv create g1 --os debian --pubkey-path "$T/key-dir" --ip 192.168.86.21
  expect_rc 2; expect_err "panic: read $T/key-dir: Is a directory\n"
  expect_absent "$VMS/g1"  # the key is read before anything is written
  mkdir -p "$VMS/g2"
  mount --bind -o ro "$VMS/g2" "$VMS/g2"
  kv create g2 --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.21
  expect_rc 2; expect_err "panic: open $VMS/g2/pubkey.pub: Read-only file system\n"
  umount "$VMS/g2"
  mount --bind -o ro "$IMAGES" "$IMAGES"
  bind_private_dir "$KORVEL_SOURCE_DIR/share/keys" "$KORVEL_KEY_DIR"
  kv create g3 --os ubuntu --pubkey-path "$T/k.pub" --ip 192.168.86.21
  expect_rc 2
  grep -qxE "panic: create $IMAGES/\.ubuntu-24\.04\.qcow2\.part-[A-Za-z0-9]{6}: Read-only file system" "$T/err" ||
    fail "a read-only image cache: $(cat "$T/err")"
  umount "$KORVEL_KEY_DIR"
  umount "$IMAGES"
  kv_in $'YES\n' delete g2; expect_rc 0; expect_absent "$VMS/g2"
}

# Killed at random moments: list still works, every state file is absent or complete, and
# delete cleans up.
case_commands_killed_at_random_moments() {
  faults_case
  for i in $(seq 40); do
    kill_at_random create "k$i" --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.20
    kv list
    expect_rc 0
    [ -d "$VMS/k$i" ] && check_state_files "$VMS/k$i"
    kv_in $'YES\n' delete "k$i"
    [ ! -e "$VMS/k$i" ] || fail "delete left k$i after a killed create"
  done
  kv create u1 --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.20
  expect_rc 0
  for i in $(seq 30); do
    kill_at_random update-cloud u1 --pubkey-path "$T/new.pub" --ip 192.168.86.23
    check_state_files "$VMS/u1"
    kv list
    expect_rc 0
    cp "$T/k.pub" "$VMS/u1/pubkey.pub"
  done
  kv_in $'YES\n' delete u1
  expect_absent "$VMS/u1"
}

# list racing creates and deletes: never a failure, never a torn row.
case_list_racing_creates_and_deletes() {
  faults_case
  (
    for i in $(seq 15); do
      "$KORVEL_BIN" create "r$i" --os debian --pubkey-path "$T/k.pub" --ip "192.168.86.$((20 + i))" >/dev/null 2>&1
      printf 'YES\n' | "$KORVEL_BIN" delete "r$((i - 1))" >/dev/null 2>&1 || true
    done
  ) &
  churn=$!
  row='^│ r[0-9]+ +│ stopped │ (debian|-) +│ (192\.168\.86\.[0-9]+|-) +│ - +│ br0 +│$'
  while kill -0 "$churn" 2>/dev/null; do
    kv list
    expect_rc 0
    if [ "$(head -c 3 "$T/out")" = "┌" ]; then
      sed -n '4,$p' "$T/out" | sed '$d' | while IFS= read -r line; do
        [[ $line =~ $row ]] || fail "torn row: [$line]"
      done
    else
      expect_out 'No VMs found.\n'
    fi
  done
  wait "$churn"
}

# Closed output: ended quietly by SIGPIPE, or without a trace when SIGPIPE is ignored.
case_closed_output() {
  faults_case
  mkdir -p "$VMS"
  for i in $(seq 300); do mkdir "$VMS/p$i"; done
  RC=0
  "$KORVEL_BIN" list 2>"$T/err" | head -1 >/dev/null || RC=$?
  expect_err ''
  (trap '' PIPE; "$KORVEL_BIN" list 2>"$T/err" | head -1 >/dev/null) || true
  expect_err ''
}

run_cases
echo "all fault checks passed"
