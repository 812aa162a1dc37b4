#!/usr/bin/env bash
# rename: a stopped guest's directory moves whole under its new name and its seed follows the
# name; every refusal and every failure leaves the guest as it was, under its old name.
source "$(dirname "$0")/lib.sh"
printf '%s\n' "$KEY_TEXT" >"$T/k.pub"

# A real guest web1 (real qemu-img and genisoimage) with marks and sizes of its own.
rename_case() {
  add_bridge
  cache_image debian
  kv create web1 --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.20 --cpus 1 --memory 512
  expect_rc 0
  kv autostart web1 on --order 3
  expect_rc 0
  kv protect web1 on
  expect_rc 0
}
iso_file() { isoinfo -i "$1" -R -x "/$2"; }
# The guest directory's entries with their sizes, the seed aside (it is rebuilt).
guest_tree() { file_tree "$1" | grep -v ' seed.iso$'; }

case_the_directory_moves_whole_and_the_seed_follows_the_name() {
  rename_case
  local before keys_before pinned
  before=$(guest_tree "$VMS/web1")
  pinned=$(cat "$VMS/web1/known_hosts")
  keys_before=$(iso_file "$VMS/web1/seed.iso" user-data | sed -n '/^ssh_keys:/,$p')
  kv rename web1 shop1
  expect_rc 0
  expect_out 'VM renamed: web1 to shop1\n'
  expect_absent "$VMS/web1"
  expect_eq "$(guest_tree "$VMS/shop1")" "$before" "the moved directory"
  expect_eq "$(cat "$VMS/shop1/known_hosts")" "$pinned" "the pinned host keys"
  local meta
  meta=$(iso_file "$VMS/shop1/seed.iso" meta-data)
  grep -qx 'local-hostname: shop1' <<<"$meta" || fail "meta-data: $meta"
  grep -qE '^instance-id: shop1-[0-9]+$' <<<"$meta" || fail "meta-data: $meta"
  expect_eq "$(iso_file "$VMS/shop1/seed.iso" user-data | sed -n '/^ssh_keys:/,$p')" "$keys_before" "host keys in the seed"
  expect_mode "$VMS/shop1/seed.iso" 600  # it holds the host keys
  kv autostart
  expect_rc 0
  grep -q '│ shop1 │ 3 ' "$T/out" || fail "autostart list: $(cat "$T/out")"
  kv info shop1 --json
  expect_rc 0
  grep -q '"protected": true' "$T/out" || fail "info: $(cat "$T/out")"
  # The old name is free again, and the new one is taken.
  kv create web1 --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.21
  expect_rc 0
  kv rename web1 shop1
  expect_rc 2
  expect_err 'panic: VM already exists: shop1\n'
}

# Refused before anything moves: nothing in the state tree changes.
case_refusals_change_nothing() {
  rename_case
  make_guest other debian 192.168.86.22
  daemonising_qemu
  kv create run1 --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.23
  kv start run1
  expect_rc 0
  local c args want rc before
  # words | exit status | standard error
  for c in \
    "web1 other|2|panic: VM already exists: other" \
    "web1 web1|2|panic: VM web1 has that name already" \
    "web1 web_1|2|panic: VM name \"web_1\" is not a host name" \
    "web1 yes|2|panic: VM name \"yes\" would not read back as itself in the guest's cloud-init meta-data; choose a name that is not a number, boolean, null or date and holds no YAML marker" \
    "ghost new1|2|panic: VM does not exist: ghost" \
    "run1 new1|2|panic: VM is running: run1"; do
    IFS='|' read -r args rc want <<<"$c"
    before=$(file_tree "$VMS")
    # shellcheck disable=SC2086
    kv rename $args
    expect_rc "$rc"
    expect_out ''
    head -1 "$T/err" | holds -xF "$want" || fail "rename $args: $(cat "$T/err")"
    expect_eq "$(file_tree "$VMS")" "$before" "the state tree after rename $args"
  done
  kv rename web1
  expect_rc 1
  head -1 "$T/out" | holds -x 'usage: korvel-se rename <name> <new>' || fail "usage: $(cat "$T/out")"
  kv rename web1 a b
  expect_rc 1
  kv stop run1
  expect_rc 0
}

# A seed that cannot be built, or a signal while it is built: the guest is back under its old
# name, whole, and nothing holds the new one.
case_a_failed_rename_leaves_the_guest_under_its_old_name() {
  rename_case
  local before
  before=$(file_tree "$VMS")
  stand_in genisoimage <<'SH'
#!/bin/sh
echo "genisoimage: no space left" >&2
exit 1
SH
  kv rename web1 shop1
  expect_rc 2
  expect_out ''
  expect_eq "$(file_tree "$VMS")" "$before" "the state tree after a failed seed"
  stand_in genisoimage <<SH
#!/bin/sh
echo \$\$ >"$T/tool.pid"
exec sleep 30
SH
  with_default_signals "$KORVEL_BIN" rename web1 shop1 >"$T/out" 2>"$T/err" &
  local cmd=$! rc=0
  await_file "$T/tool.pid"
  kill -TERM "$cmd"
  wait "$cmd" || rc=$?
  expect_eq "$rc" 143 "exit status after SIGTERM"
  expect_eq "$(file_tree "$VMS")" "$before" "the state tree after a signal"
  rm -f "$T/bin/genisoimage"
  kv rename web1 shop1
  expect_rc 0
}

run_cases
