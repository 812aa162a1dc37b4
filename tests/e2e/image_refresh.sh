#!/usr/bin/env bash
# images refresh and prune through the intercepting proxy with the real qemu-img: a newer base
# downloaded with every check, the old one kept under its digest's name with every overlay
# moved onto it, guests reading the bytes they were made on at every point a refresh can stop,
# and prune removing only what no guest names.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/helpers/download_setup.sh"
REAL_QEMU_IMG=$(command -v qemu-img)
LATEST=/images/cloud/trixie/latest
CACHED=$IMAGES/debian-13.qcow2

# Two builds of Debian's image, each with its own bytes at offset 0.
qemu-img create -q -f qcow2 "$T/old.qcow2" 64M
qemu-io -c 'write -P 0x11 0 64k' "$T/old.qcow2" >/dev/null
qemu-img create -q -f qcow2 "$T/new.qcow2" 64M
qemu-io -c 'write -P 0x22 0 64k' "$T/new.qcow2" >/dev/null

# Publishes file $1 as the newest build at Debian's moving address, its list giving the digest
# of file $2 (default: $1).
serve_latest() {
  printf '%s  debian-13-generic-amd64.qcow2\n' "$(os_digest debian "${2:-$1}")" >"$T/sums.latest"
  answers "{\"cloud.debian.org$LATEST/debian-13-generic-amd64.qcow2\": {\"body_file\": \"$1\"},
            \"cloud.debian.org$LATEST/SHA512SUMS\": {\"body_file\": \"$T/sums.latest\"}}"
}

# Fails unless qemu-io reads pattern $3 at offset $2 of image $1 (through its backing chain).
reads() {
  qemu-io -r -c "read -P $3 $2 64k" "$1" 2>&1 | holds -F 'read 65536/65536' ||
    fail "$1 does not read $3 at $2: $(qemu-io -r -c "read -P $3 $2 64k" "$1" 2>&1 | head -3)"
}
backing_of() { qemu-img info --output=json "$1" | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin).get("backing-filename", ""))'; }

# The guests g1 and g2 made on the old build, g1 with its own bytes at 1 MiB.
refresh_case() {
  add_bridge
  answers '{}'
  start_proxy
  serve debian "$T/old.qcow2"
  create_guest g1 debian; expect_rc 0
  create_guest g2 debian; expect_rc 0
  qemu-io -c 'write -P 0x5a 1M 64k' "$VMS/g1/disk.qcow2" >/dev/null
  OLD_DIGEST=$(os_digest debian "$T/old.qcow2")
  KEPT=$IMAGES/debian-13@${OLD_DIGEST:0:12}.qcow2
  : >"$T/requests.log"
}

# Every guest made before reads what it was made on: its overlay names a file that exists, its
# own bytes and the old base's.
guests_read_their_bytes() {
  local g
  for g in g1 g2; do
    [ -f "$(backing_of "$VMS/$g/disk.qcow2")" ] || fail "$g's base $(backing_of "$VMS/$g/disk.qcow2") is gone"
    reads "$VMS/$g/disk.qcow2" 0 0x11
    "$REAL_QEMU_IMG" check -q "$VMS/$g/disk.qcow2" || fail "qemu-img check of $g"
  done
  reads "$VMS/g1/disk.qcow2" 1M 0x5a
}

case_the_same_digest_changes_nothing() {
  refresh_case
  serve_latest "$T/old.qcow2"
  cache_image fedora
  before=$(file_tree "$IMAGES"; file_tree "$VMS")
  kv images refresh
  expect_rc 0; expect_err ''
  expect_out "alpine: not cached; the next create downloads the newest\ndebian: up to date (sha512 ${OLD_DIGEST:0:16}...)\nfedora: not refreshed: Fedora publishes no address that follows release 43's newest build (each build, such as 43-1.6, has file names of its own)\nubuntu: not cached; the next create downloads the newest\n"
  expect_eq "$(requests)" "GET cloud.debian.org $LATEST/SHA512SUMS" "requests"
  expect_eq "$(file_tree "$IMAGES"; file_tree "$VMS")" "$before" "the state after an unchanged refresh"
  kv images refresh Debian
  expect_rc 2; expect_err 'panic: unsupported OS: Debian\n'
}

case_a_new_build_moves_every_guest_to_the_kept_base() {
  refresh_case
  serve_latest "$T/new.qcow2"
  kv images refresh debian
  expect_rc 0; expect_err ''
  NEW_DIGEST=$(os_digest debian "$T/new.qcow2")
  expect_out "debian: https://cloud.debian.org$LATEST/debian-13-generic-amd64.qcow2 publishes a newer image (sha512 ${NEW_DIGEST:0:16}...)\nDownloading debian cloud image...\ndebian: the old base is kept as $KEPT\ndebian: g1 now rests on $KEPT\ndebian: g2 now rests on $KEPT\ndebian: refreshed; new guests get sha512 ${NEW_DIGEST:0:16}...\n"
  cmp "$T/new.qcow2" "$CACHED" || fail "the catalogue's file is not the new build"
  cmp "$T/old.qcow2" "$KEPT" || fail "the kept base is not the old build"
  expect_eq "$(cat "$IMAGES/debian-13.qcow2.sha512")" "$NEW_DIGEST" "the catalogue's digest"
  expect_eq "$(cat "$KEPT.sha512")" "$OLD_DIGEST" "the kept base's digest"
  expect_mode "$KEPT" 644
  for g in g1 g2; do expect_eq "$(backing_of "$VMS/$g/disk.qcow2")" "$KEPT" "$g's base"; done
  guests_read_their_bytes
  create_guest g3 debian; expect_rc 0
  reads "$VMS/g3/disk.qcow2" 0 0x22
  kv info g1 --json
  holds -F "\"base_image\": \"$KEPT\"" "$T/out" || fail "info of g1: $(cat "$T/out")"
  kv images --json
  valid_json images.schema.json <"$T/out" | /usr/bin/python3 -c 'import json, sys
images = {i["file"]: i for i in json.load(sys.stdin)["images"]}
assert images["debian-13.qcow2"]["current"] and images["debian-13.qcow2"]["guests"] == ["g3"], images
kept = images[sys.argv[1]]
assert not kept["current"] and kept["guests"] == ["g1", "g2"] and kept["verified"], kept' "${KEPT##*/}" ||
    fail "images --json: $(cat "$T/out")"
  kv images
  holds -F "│ debian │ ${KEPT##*/} │" "$T/out" || fail "images: $(cat "$T/out")"

  # Prune keeps a base a guest names, stopped as it is, and removes it once none does.
  kv images prune
  expect_rc 0; expect_out 'No kept base images that no guest rests on.\n'
  [ -f "$KEPT" ] || fail "prune removed a base guests rest on"
  kv_in $'YES\n' delete g1
  kv images prune --dry-run
  expect_rc 0; expect_out 'No kept base images that no guest rests on.\n'
  kv_in $'YES\n' delete g2
  kv images prune --dry-run
  expect_rc 0; expect_out "would remove $KEPT ($(awk -v s="$(stat -c %s "$KEPT")" 'BEGIN {printf "%.1f", s / 1048576}') MiB)\n"
  [ -f "$KEPT" ] || fail "prune --dry-run removed a file"
  kv images prune --json
  expect_rc 0
  expect_eq "$(/usr/bin/python3 -c 'import json, sys; print(json.dumps(json.load(sys.stdin), sort_keys=True))' <"$T/out")" \
    "{\"dry_run\": false, \"removed\": [{\"path\": \"$KEPT\", \"size\": $(stat -c %s "$T/old.qcow2")}], \"schema\": 1}" "prune --json"
  expect_absent "$KEPT"
  expect_absent "$KEPT.sha512"
  no_leftovers "debian-13.qcow2 debian-13.qcow2.identity debian-13.qcow2.proof debian-13.qcow2.sha512 "
  reads "$VMS/g3/disk.qcow2" 0 0x22
}

# A guest on the old base that runs holds it: nothing is downloaded or changed, and it is named.
case_a_running_guest_keeps_its_base() {
  refresh_case
  serve_latest "$T/new.qcow2"
  hold_pid_file "$VMS/g2/vm.pid" >/dev/null
  before=$(file_tree "$IMAGES"; file_tree "$VMS")
  kv images refresh debian
  expect_rc 2
  expect_out 'debian: not refreshed: g2 runs on its base; stop it first\n'
  expect_eq "$(requests)" "GET cloud.debian.org $LATEST/SHA512SUMS" "requests"
  expect_eq "$(file_tree "$IMAGES"; file_tree "$VMS")" "$before" "the state after a refused refresh"
}

# A new build that fails a check, or a guest whose disk cannot be read, changes nothing.
case_a_refresh_that_cannot_be_trusted_changes_nothing() {
  refresh_case
  before=$(file_tree "$IMAGES"; file_tree "$VMS")
  cp "$T/old.qcow2" "$T/old.qcow2.other"; printf x >>"$T/old.qcow2.other"
  serve_latest "$T/new.qcow2" "$T/old.qcow2.other"
  kv images refresh debian
  expect_rc 2
  holds -F "digest is not the one its checksum list https://cloud.debian.org$LATEST/SHA512SUMS gives" "$T/err" || fail "a bad digest: $(cat "$T/err")"
  expect_eq "$(file_tree "$IMAGES"; file_tree "$VMS")" "$before" "the state after a refused download"
  serve_latest "$T/new.qcow2"
  printf 'not a qcow2 image' >"$VMS/g2/disk.qcow2"
  before=$(file_tree "$IMAGES"; file_tree "$VMS")
  kv images refresh debian
  expect_rc 2
  expect_err "panic: refresh debian: the disk of g2 ($VMS/g2/disk.qcow2 is no readable qcow2 image), so which base it rests on is unknown; nothing was changed\n"
  kv images prune
  expect_rc 2
  expect_eq "$(file_tree "$IMAGES"; file_tree "$VMS")" "$before" "the state after an unreadable disk"
}

# Killed at each point a refresh can stop (in the new build's checks, before the first overlay
# moves, between the two, after the last), every guest still reads its bytes, and the next
# refresh finishes the work.
case_an_interrupted_refresh_leaves_every_guest_bootable() {
  refresh_case
  serve_latest "$T/new.qcow2"
  cp -a /var/lib/stavra "$T/pristine"
  stand_in qemu-img <<EOF
#!/bin/bash
# Kills korvel-se (the parent) at the point \$KILL_AT names: "check" (the download's check),
# "before-1" (before the first rebase), "after-1" or "after-2" (after that rebase).
n=\$(cat "$T/rebases" 2>/dev/null || echo 0)
if [ "\$1" = rebase ]; then
  n=\$((n + 1)); echo "\$n" >"$T/rebases"
  [ "\$KILL_AT" = "before-\$n" ] && kill -KILL \$PPID && exit 1
  "$REAL_QEMU_IMG" "\$@"; rc=\$?
  [ "\$KILL_AT" = "after-\$n" ] && kill -KILL \$PPID
  exit \$rc
fi
[ "\$1" = check ] && [ "\$KILL_AT" = check ] && kill -KILL \$PPID && exit 1
exec "$REAL_QEMU_IMG" "\$@"
EOF
  for point in check before-1 after-1 after-2; do
    rm -rf /var/lib/stavra/* "$T/rebases"
    cp -a "$T/pristine/." /var/lib/stavra/
    KV_PREFIX="env KILL_AT=$point" kv images refresh debian
    expect_rc 137
    guests_read_their_bytes
    cmp "$T/old.qcow2" "$CACHED" || fail "killed at $point, the catalogue's file changed"
    rm -f "$T/rebases"
    kv images refresh debian
    expect_rc 0
    guests_read_their_bytes
    cmp "$T/new.qcow2" "$CACHED" || fail "after $point, the next refresh did not finish"
    for g in g1 g2; do expect_eq "$(backing_of "$VMS/$g/disk.qcow2")" "$KEPT" "$g's base after $point"; done
    echo "killed at $point: every guest reads its bytes; the next refresh finished"
  done
}

run_cases
