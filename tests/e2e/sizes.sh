#!/usr/bin/env bash
# Sizes, snapshots and clones with the real qemu-img, qemu-io and genisoimage: the options'
# bounds, what reaches QEMU's command line, resize, snapshots taken, listed, restored (the
# disk's bytes come back) and deleted, and clones made and refused.
source "$(dirname "$0")/lib.sh"
printf '%s\n' "$KEY_TEXT" >"$T/k.pub"
command -v qemu-io >/dev/null || missing_tool "qemu-io (qemu-utils) is not installed"

sizes_case() {
  add_bridge
  cache_image debian
  daemonising_qemu
}
virtual_size() { qemu-img info --output=json "$1" | python3 -c 'import json,sys; print(json.load(sys.stdin)["virtual-size"])'; }
# The launch's value of QEMU option $1, from the stand-in's record.
launch_value() { grep -A1 -x -- "$1" "$T/qemu.args" | tail -1; }
# Writes byte $2 over the first 64 KiB of disk $1; checks for it with pattern_is.
write_pattern() { qemu-io -f qcow2 -c "write -q -P $2 0 64k" "$1" >/dev/null; }
pattern_is() { qemu-io -f qcow2 -c "read -q -P $2 0 64k" "$1" 2>&1 | holds . && return 1 || return 0; }

case_sizes_reach_the_disk_and_the_launch() {
  sizes_case
  kv create plain --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.20
  expect_rc 0
  expect_absent "$VMS/plain/vm.cpus"
  expect_absent "$VMS/plain/vm.memory"
  expect_eq "$(virtual_size "$VMS/plain/disk.qcow2")" $((12 << 30)) "a plain guest's disk"
  kv start plain
  expect_rc 0
  expect_eq "$(launch_value -m) $(launch_value -smp)" "1024 1" "a plain guest's launch"
  kv create big --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.21 --cpus 2 --memory 512 --disk 20
  expect_rc 0
  expect_file "$VMS/big/vm.cpus" 2
  expect_file "$VMS/big/vm.memory" 512
  expect_mode "$VMS/big/vm.cpus" 644
  expect_eq "$(virtual_size "$VMS/big/disk.qcow2")" $((20 << 30)) "the disk asked for"
  kv start big
  expect_rc 0
  expect_eq "$(launch_value -m) $(launch_value -smp)" "512 2" "the launch"
  kv info big
  grep -qx 'cpus: 2' "$T/out" && grep -qx 'memory_mib: 512' "$T/out" || fail "info: $(cat "$T/out")"
  kv info big --json
  [ "$(python3 -c 'import json,sys; g = json.load(sys.stdin)["guests"][0]; print(g["cpus"], g["memory_mib"])' <"$T/out")" = "2 512" ] ||
    fail "info --json: $(cat "$T/out")"
  # A state file that holds no size stops the start, naming it.
  kv stop big
  printf 'two' >"$VMS/big/vm.cpus"
  kv start big
  expect_rc 2; expect_err "panic: invalid $VMS/big/vm.cpus: two\n"
}

# Sizes with units, and each option also as --key=value (create's own --os, --pubkey-path and
# --ip keep their spaced form only).
case_sizes_take_units_and_the_joined_form() {
  sizes_case
  kv create u1 --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.20 --cpus=2 --memory=2G --disk 20G
  expect_rc 0
  expect_file "$VMS/u1/vm.cpus" 2
  expect_file "$VMS/u1/vm.memory" 2048
  expect_eq "$(virtual_size "$VMS/u1/disk.qcow2")" $((20 << 30)) "a disk of 20G"
  kv resize u1 --memory=1536MiB --disk=1T
  expect_rc 0
  expect_out 'VM resized: u1 CPUs: 2 memory: 1536 MiB disk: 1024 GiB\nChanges apply on next boot; the guest grows its root file system then.\n'
  kv resize u1 --disk 1536M
  expect_rc 2; grep -qF 'invalid --disk: 1536M' "$T/err" || fail "a disk of no whole GiB: $(cat "$T/err")"
  kv create u2 --os debian --pubkey-path "$T/k.pub" --ip=192.168.86.21
  expect_rc 2; expect_err 'korvel-se: ignoring unknown option --ip=192.168.86.21\npanic: missing required argument: --ip\n'
  expect_absent "$VMS/u2"
}

case_sizes_out_of_bounds_are_refused_before_anything_is_written() {
  sizes_case
  local cpus memory args want
  cpus=$(getconf _NPROCESSORS_ONLN)  # what create allows: the online CPUs, not this process's affinity
  memory=$(awk '/^MemTotal:/ {print int($2 / 1024)}' /proc/meminfo)
  # A base image larger than 1 GiB sets the disk's least size.
  qemu-img create -q -f qcow2 "$IMAGES/debian-13.qcow2" 3G
  while IFS='|' read -r args want; do
    # shellcheck disable=SC2086
    kv create g --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.20 $args
    expect_rc 2
    grep -qF -- "$want" "$T/err" || fail "create $args: $(cat "$T/err")"
    expect_absent "$VMS/g"
  done <<TABLE
--cpus 0|invalid --cpus: 0
--cpus $((cpus + 1))|from 1 to $cpus (the host's online CPUs)
--cpus two|invalid --cpus: two
--memory 255|from 256 to $memory (the host's memory)
--memory $((memory + 1))|invalid --memory: $((memory + 1))
--disk 0|invalid --disk: 0
--disk 2097153|to 2097152 (the most qcow2 holds)
--disk 2|a whole number of GiB from 3 (the base image's size)
--disk 1.5|invalid --disk: 1.5
--disk 2G|a whole number of GiB from 3 (the base image's size)
--memory 128M|invalid --memory: 128M
--memory 1.5G|invalid --memory: 1.5G
TABLE
}

case_resize_grows_and_never_shrinks() {
  sizes_case
  kv create g --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.20
  kv resize g --cpus 2 --memory 768 --disk 13
  expect_rc 0
  expect_out 'VM resized: g CPUs: 2 memory: 768 MiB disk: 13 GiB\nChanges apply on next boot; the guest grows its root file system then.\n'
  expect_eq "$(virtual_size "$VMS/g/disk.qcow2")" $((13 << 30)) "the grown disk"
  kv resize g --memory 1024
  expect_rc 0; expect_out 'VM resized: g CPUs: 2 memory: 1024 MiB disk: 13 GiB\nChanges apply on next boot.\n'
  kv resize g --disk 12 --cpus 1
  expect_rc 2
  expect_err 'panic: the disk of VM g is 13 GiB and can only grow: --disk 12\n\tA smaller disk would cut off the guest'"'"'s file system; give at least 13.\n'
  expect_file "$VMS/g/vm.cpus" 2  # nothing changed
  kv resize g
  expect_rc 1; grep -q '^usage: korvel-se resize' "$T/out" || fail "help: $(cat "$T/out")"
  kv resize nobody --cpus 1
  expect_rc 2; grep -q '^panic: VM does not exist' "$T/err" || fail "$(cat "$T/err")"
  kv start g
  kv resize g --cpus 1
  expect_rc 2; expect_err 'panic: VM is running: g\n\tShut it down first: korvel-se shutdown g\n'
}

case_snapshots_are_taken_listed_restored_and_deleted() {
  sizes_case
  kv create g --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.20
  kv snapshot g --list
  expect_rc 0; expect_out 'No snapshots of VM g.\n'
  write_pattern "$VMS/g/disk.qcow2" 0xab
  kv snapshot g before-upgrade
  expect_rc 0; expect_out 'Snapshot taken: g before-upgrade\n'
  kv snapshot g before-upgrade
  expect_rc 2; expect_err 'panic: snapshot before-upgrade of VM g already exists\n'
  kv snapshot g
  expect_rc 0
  grep -qE '^Snapshot taken: g [0-9]{8}T[0-9]{6}Z$' "$T/out" || fail "the default tag: $(cat "$T/out")"
  write_pattern "$VMS/g/disk.qcow2" 0xcd
  kv resize g --disk 14
  kv snapshot g --list
  expect_rc 0
  grep -qE '^│ before-upgrade +│ 20[0-9]{2}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z │ 12 GiB │$' "$T/out" ||
    fail "the list: $(cat "$T/out")"
  [ "$(grep -c '^│ [0-9]\{8\}T' "$T/out")" = 1 ] || fail "the list: $(cat "$T/out")"
  kv restore g before-upgrade
  expect_rc 0
  expect_out 'VM restored: g to snapshot before-upgrade\nThe guest keeps its current key and address: the seed is no part of a snapshot.\n'
  pattern_is "$VMS/g/disk.qcow2" 0xab || fail "the restored disk does not hold the bytes of the snapshot"
  expect_eq "$(virtual_size "$VMS/g/disk.qcow2")" $((12 << 30)) "the restored disk's size"
  # The host-made host keys are the guest's in every snapshot: known_hosts stays. A guest made
  # before them has its first contact's key recorded, which the restored disk may not hold:
  # restore forgets it.
  local pinned
  pinned=$(cat "$VMS/g/known_hosts")
  kv restore g before-upgrade
  expect_eq "$(cat "$VMS/g/known_hosts")" "$pinned" "known_hosts after a restore"
  rm -r "$VMS/g/host_keys"
  echo 'korvel-se-guest ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOld' >"$VMS/g/known_hosts"
  kv restore g before-upgrade
  expect_rc 0
  expect_absent "$VMS/g/known_hosts"
  kv snapshot g --delete before-upgrade
  expect_rc 0; expect_out 'Snapshot deleted: g before-upgrade\n'
  kv restore g before-upgrade
  expect_rc 2; expect_err 'panic: no snapshot before-upgrade of VM g\n\t`korvel-se snapshot g --list` shows them.\n'
  local tag
  for tag in 123 -x 'a b' .hidden "$(printf 'a%.0s' {1..65})" 'x;y'; do
    kv snapshot g "$tag"
    expect_rc 2
    grep -qF "panic: invalid snapshot tag: $tag" "$T/err" || fail "tag [$tag]: $(cat "$T/err")"
  done
  kv start g
  kv snapshot g during
  expect_rc 2; expect_err 'panic: VM is running: g\n\tShut it down first: korvel-se shutdown g\n'
  kv snapshot g --list
  expect_rc 0
}

case_clones_are_hosts_of_their_own() {
  sizes_case
  kv create src --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.20 --cpus 2
  write_pattern "$VMS/src/disk.qcow2" 0x5a
  kv snapshot src prepared
  kv clone src dst --ip 192.168.86.21
  expect_rc 0; expect_out 'VM cloned: dst from src OS: debian IP: 192.168.86.21 BRIDGE: br0\n'
  expect_eq "$(names_in "$VMS/dst" | sed 's| host_keys/[^ ]*||g')" "disk.qcow2 host_keys known_hosts os.name pubkey.pub seed.iso vm.cpus vm.ip vm.mac" "the clone's files"
  # Host keys of its own, pinned.
  cmp -s "$VMS/src/known_hosts" "$VMS/dst/known_hosts" && fail "the clone has the source's host keys"
  expect_eq "$(wc -l <"$VMS/dst/known_hosts")" 3 "the clone's pinned keys"
  expect_mode "$VMS/dst/disk.qcow2" 600
  cmp -s "$VMS/src/pubkey.pub" "$VMS/dst/pubkey.pub" || fail "the key was not copied"
  [ "$(cat "$VMS/src/vm.mac")" != "$(cat "$VMS/dst/vm.mac")" ] || fail "the clone has the source's MAC"
  expect_file "$VMS/dst/vm.cpus" 2
  pattern_is "$VMS/dst/disk.qcow2" 0x5a || fail "the clone's disk lacks the source's bytes"
  qemu-img info --output=json "$VMS/dst/disk.qcow2" | holds "\"backing-filename\": \"$IMAGES/debian-13.qcow2\"" ||
    fail "the clone rests on another base: $(qemu-img info "$VMS/dst/disk.qcow2")"
  kv info dst --json
  python3 -c 'import json,sys; g = json.load(sys.stdin)["guests"][0]; sys.exit(not g["instance_id"].startswith("dst-"))' <"$T/out" ||
    fail "the clone's seed: $(cat "$T/out")"
  kv snapshot dst --list
  grep -q '^│ prepared ' "$T/out" || fail "the clone lacks the snapshots: $(cat "$T/out")"
  # Another key.
  ssh-keygen -q -t ed25519 -N '' -C other@admin -f "$T/other"
  kv clone src dst2 --ip 192.168.86.22 --pubkey-path "$T/other.pub"
  expect_rc 0
  cmp -s "$T/other.pub" "$VMS/dst2/pubkey.pub" || fail "the clone did not take the key given"
  # Refusals, none leaving a directory behind.
  local args want
  while IFS='|' read -r args want; do
    # shellcheck disable=SC2086
    kv clone $args
    expect_rc 2
    grep -qF -- "$want" "$T/err" || fail "clone $args: $(cat "$T/err")"
  done <<'TABLE'
src dst --ip 192.168.86.23|VM already exists: dst
src new --ip 192.168.86.21|dst
nobody new --ip 192.168.86.23|VM does not exist: nobody
src new_1 --ip 192.168.86.23|new_1
src new --ip 10.0.0.1|IP must be within 192.168.86.0/24
TABLE
  expect_absent "$VMS/new"
  kv clone src new
  expect_rc 2; expect_err 'panic: missing required argument: --ip\n'
  kv start src
  kv clone src new --ip 192.168.86.23
  expect_rc 2; expect_err 'panic: VM is running: src\n\tShut it down first: korvel-se shutdown src\n'
  expect_absent "$VMS/new"
  kv stop src
  # A clone that fails late leaves nothing.
  stand_in genisoimage <<'SH'
#!/bin/sh
echo "genisoimage: no space left" >&2
exit 1
SH
  kv clone src new --ip 192.168.86.23
  expect_rc 2
  grep -q 'The unfinished guest new was removed.' "$T/err" || fail "$(cat "$T/err")"
  expect_absent "$VMS/new"
}

run_cases
