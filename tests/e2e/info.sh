#!/usr/bin/env bash
# What scripts read: info (blocks and JSON held to doc/info.schema.json), status with its LSB
# exit codes, images (and images verify) held to doc/images.schema.json, and help per command.
source "$(dirname "$0")/lib.sh"
printf '%s\n' "$KEY_TEXT" >"$T/k.pub"

# The field $2 of guest $1 in the info document on standard input.
field() { python3 -c 'import json, sys
doc = json.load(sys.stdin)
g = [g for g in doc["guests"] if g["name"] == sys.argv[1]][0]
print(json.dumps(g[sys.argv[2]]))' "$@"; }

info_case() {
  add_bridge
  cache_image debian
}

# running, stopped, incomplete and absent guests, through status and info alike.
case_each_state_through_status_and_info() {
  info_case
  daemonising_qemu
  kv create up --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.20
  kv create down --os debian --pubkey-path "$T/k.pub" --ip ::ffff:192.168.86.21
  kv start up
  expect_rc 0
  mkdir "$VMS/half"
  local name want rc
  for name in up:running:0 down:stopped:3 half:incomplete:3 gone:absent:4; do
    IFS=: read -r name want rc <<<"$name"
    kv status "$name"
    expect_rc "$rc"; expect_out '%s\n' "$want"; expect_err ''
  done
  kv info --json
  expect_rc 0
  valid_json info.schema.json <"$T/out" >/dev/null || fail "info --json against its schema: $(cat "$T/out")"
  expect_eq "$(field up state <"$T/out")" '"running"' "up's state"
  expect_eq "$(field up pid <"$T/out")" "$(tr -d '\n' <"$VMS/up/vm.pid")" "up's pid"
  expect_eq "$(field up vnc_port <"$T/out")" "$(cat "$VMS/up/vnc.port")" "up's VNC port"
  expect_eq "$(field down state <"$T/out")" '"stopped"' "down's state"
  expect_eq "$(field down pid <"$T/out")" null "a stopped guest's pid"
  expect_eq "$(field down address <"$T/out")" '"::ffff:192.168.86.21"' "address as stored"
  expect_eq "$(field down address_dotted <"$T/out")" '"192.168.86.21"' "dotted address"
  expect_eq "$(field down disk_virtual_size <"$T/out")" 12884901888 "virtual size"
  expect_eq "$(field down base_image <"$T/out")" "\"$IMAGES/debian-13.qcow2\"" "base image"
  expect_eq "$(field down base_image_verified <"$T/out")" false "a hand-placed base image"
  expect_eq "$(field down user <"$T/out")" '"debian"' "user"
  isoinfo -i "$VMS/down/seed.iso" -R -x /meta-data | holds -x "instance-id: $(field down instance_id <"$T/out" | tr -d '"')" ||
    fail "instance id differs from the seed's"
  expect_eq "$(field half state <"$T/out")" '"incomplete"' "half's state"
  expect_eq "$(field half os <"$T/out")" null "a missing os.name"
  # Named guests, one of them absent: the others are shown, the absent one named, status 4.
  kv info down gone
  expect_rc 4
  expect_err 'korvel-se: no VM named "gone"; `korvel-se list` shows the guests\n'
  grep -qx 'state: stopped' "$T/out" || fail "info down: $(cat "$T/out")"
  grep -qx 'address_dotted: 192.168.86.21' "$T/out" || fail "info down: $(cat "$T/out")"
  grep -qx 'pid: -' "$T/out" || fail "info down: $(cat "$T/out")"
  kv stop up
}

# Odd names and broken state files: valid JSON with the names as they are (bytes that are no
# UTF-8 as U+FFFD), checked by a JSON parser, and nothing waits on a FIFO.
case_odd_names_and_broken_state_files_give_valid_json() {
  info_case
  local name
  for name in 'a b' 'q"uote' "back\\slash" 'knäk' $'tab\there' $'ctl\001x' $'bad\xffbyte'; do
    make_guest "$name"
  done
  mkfifo "$VMS/a b/os.name.fifo"
  rm "$VMS/a b/os.name"
  mv "$VMS/a b/os.name.fifo" "$VMS/a b/os.name"
  printf '%s\n' 999999999 >"$VMS/knäk/vnc.port"
  KV_PREFIX="timeout 10" kv info --json
  expect_rc 0
  valid_json info.schema.json <"$T/out" >"$T/compact" || fail "odd names: $(cat "$T/out")"
  python3 - "$T/out" <<'PY' || fail "names read back: $(cat "$T/out")"
import json, sys
names = [g["name"] for g in json.load(open(sys.argv[1]))["guests"]]
want = sorted(["a b", 'q"uote', "back\\slash", "knäk", "tab\there", "ctl\x01x", "bad\ufffdbyte"],
              key=lambda n: n.replace("\ufffd", "\udcff").encode("utf-8", "surrogateescape"))
assert names == want, (names, want)
PY
  expect_eq "$(field 'a b' os <"$T/out")" null "a FIFO as os.name"
  expect_eq "$(field 'knäk' vnc_port <"$T/out")" null "a port out of range"
}

# images: the cache as a table and as JSON, the guests on each image; verify finds a changed
# image; an image placed by hand is unverified.
# Every list and record as JSON, each held to its schema: list --json (info's document, no
# QEMU asked), status --json (the same exit status), snapshot --list --json, autostart --json;
# autostart NAME shows one guest's mark.
case_lists_and_records_as_json() {
  info_case
  daemonising_qemu
  kv create j1 --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.30
  kv create j2 --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.31
  kv start j1
  kv list --json
  expect_rc 0; expect_err ''
  valid_json info.schema.json <"$T/out" >/dev/null || fail "list --json: $(cat "$T/out")"
  expect_eq "$(field j1 state <"$T/out") $(field j2 state <"$T/out") $(field j1 paused <"$T/out")" '"running" "stopped" null' "list --json"
  kv status j1 --json
  expect_rc 0
  valid_json status.schema.json <"$T/out" >/dev/null || fail "status --json: $(cat "$T/out")"
  grep -q '"state": "running"' "$T/out" || fail "status --json: $(cat "$T/out")"
  kv status j2 --json
  expect_rc 3; grep -q '"state": "stopped"' "$T/out" || fail "status --json of a stopped guest"
  kv status nobody --json
  expect_rc 4; valid_json status.schema.json <"$T/out" >/dev/null || fail "status --json of none: $(cat "$T/out")"
  kv snapshot j2 first
  expect_rc 0
  kv snapshot j2 --list --json
  expect_rc 0
  valid_json snapshots.schema.json <"$T/out" >/dev/null || fail "snapshot --list --json: $(cat "$T/out")"
  python3 -c 'import json, sys
d = json.load(open(sys.argv[1]))
assert d["name"] == "j2" and [s["tag"] for s in d["snapshots"]] == ["first"], d
assert d["snapshots"][0]["disk_size"] == 12 << 30, d' "$T/out" || fail "snapshots: $(cat "$T/out")"
  kv autostart j2 on --order 5 --delay 2
  kv autostart --json
  expect_rc 0
  valid_json autostart.schema.json <"$T/out" >/dev/null || fail "autostart --json: $(cat "$T/out")"
  grep -q '"order": 5' "$T/out" && grep -q '"delay": 2' "$T/out" || fail "autostart --json: $(cat "$T/out")"
  kv autostart j2
  expect_rc 0; expect_out 'j2: marked for autostart, order 5, delay 2 s\n'
  kv autostart j1
  expect_rc 0; expect_out 'j1: not marked for autostart\n'
  kv autostart nobody
  expect_rc 2; expect_err 'panic: VM does not exist: nobody\n'
}

case_images_and_their_digests() {
  info_case
  kv create g1 --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.30
  kv images
  expect_rc 0
  grep -q '│ debian │ debian-13.qcow2 │ [0-9]* *│ 20[0-9-]*T[0-9:]*Z │ unverified │ -     │ g1     │' "$T/out" ||
    fail "images table: $(cat "$T/out")"
  # As a download keeps it: the digest and how its list was proved.
  sha512sum "$IMAGES/debian-13.qcow2" | cut -d' ' -f1 | tr -d '\n' >"$IMAGES/debian-13.qcow2.sha512"
  echo 'https cloud.debian.org' >"$IMAGES/debian-13.qcow2.proof"
  kv images --json
  expect_rc 0
  valid_json images.schema.json <"$T/out" >/dev/null || fail "images --json: $(cat "$T/out")"
  python3 -c 'import json, sys
image = json.load(open(sys.argv[1]))["images"][0]
assert image["os"] == "debian" and image["verified"] and image["guests"] == ["g1"], image
assert image["digest_algorithm"] == "sha512" and len(image["digest"]) == 128, image' "$T/out" ||
    fail "images --json fields: $(cat "$T/out")"
  kv images verify
  expect_rc 0; expect_out 'debian: ok\n'
  printf 'x' | dd of="$IMAGES/debian-13.qcow2" bs=1 seek=100000 conv=notrunc status=none
  kv images verify debian
  expect_rc 2
  grep -qx 'debian: DIFFERS' "$T/out" || fail "verify: $(cat "$T/out")"
  kv images verify ubuntu
  expect_rc 2; expect_err "panic: no cached image for ubuntu: $IMAGES/ubuntu-24.04.qcow2\n"
  kv images verify Debian
  expect_rc 2; expect_err 'panic: unsupported OS: Debian\n'
  rm -f "$IMAGES"/*
  kv images
  expect_rc 0; expect_out 'No cached images.\n'
}

# Help: the usage text then the further commands; each command's help from help CMD and from
# CMD --help alike; the bare usage refusal is unchanged; an unknown guest gets its name said.
case_help_for_every_command() {
  kv help
  expect_rc 0
  head -7 "$T/out" | tail -6 | grep -c '^  korvel-se ' | holds -x 6 || fail "usage first: $(cat "$T/out")"
  for word in info status images; do
    grep -q "^  korvel-se $word " "$T/out" || fail "help lacks $word: $(cat "$T/out")"
  done
  local word
  for word in create start stop update-cloud delete list info status images wait ssh ssh-config cp shutdown; do
    kv help "$word"
    expect_rc 0
    cp "$T/out" "$T/help.$word"
    grep -q "^usage: korvel-se $word" "$T/out" || fail "help $word: $(cat "$T/out")"
    grep -q '^exit status: ' "$T/out" || fail "help $word has no exit statuses"
    kv "$word" --help
    expect_rc 0
    cmp -s "$T/out" "$T/help.$word" || fail "$word --help differs from help $word"
  done
  kv help nosuch
  expect_rc 1
  expect_err 'korvel-se: unknown command "nosuch"\n'
  kv
  expect_rc 1
  head -1 "$T/out" | holds -x 'usage:' || fail "bare usage: $(cat "$T/out")"
  grep -q 'more commands' "$T/out" && fail "the bare usage refusal changed"
  # A guest that is really named --help stays reachable.
  make_guest --help
  add_bridge
  daemonising_qemu
  kv start --help
  expect_rc 0; grep -q '^VM started: --help' "$T/out" || fail "start of a guest named --help: $(cat "$T/out")"
  kv stop --help
  kv start ghost
  expect_rc 2
  expect_err 'panic: cannot determine OS for VM\n\tno VM named "ghost"; `korvel-se list` shows the guests\n'
}

run_cases
echo "all info, status, images and help checks passed"
