#!/usr/bin/env bash
# create with the real qemu-img and genisoimage: the guest directory, the overlay disk, the
# seed, and what each failing step leaves behind.
source "$(dirname "$0")/lib.sh"
REAL_QEMU_IMG=$(command -v qemu-img)
printf '%s\n' "$KEY_TEXT" >"$T/k.pub"
json_field() { /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)[sys.argv[1]])' "$1"; }

# Every case but the first: the bridge and a cached debian image.
create_case() {
  add_bridge
  cache_image debian
}

# Without the bridge: the bridge message even with an invalid address; nothing written.
case_checks_come_in_order_and_the_trace_only_on_request() {
  cache_image debian
  kv create web1 --os debian --pubkey-path "$T/k.pub" --ip 10.0.0.1
  expect_rc 2; expect_err 'panic: bridge not found: br0 (expected at /sys/class/net/br0)\n'
  kv create web1 --os Debian --pubkey-path "$T/k.pub" --ip 10.0.0.1
  expect_rc 2; expect_err 'panic: unsupported OS: Debian\n'
  add_bridge
  kv create web1 --os debian --pubkey-path "$T/k.pub" --ip 10.0.0.1
  expect_rc 2
  # An admin sees the message alone; with KORVEL_SE_DEBUG=1, a blank line and where in the
  # source the failure was raised follow.
  [ "$(cat "$T/err")" = 'panic: IP must be within 192.168.86.0/24: 10.0.0.1' ] || fail "not the message alone: $(cat "$T/err")"
  KV_PREFIX="env KORVEL_SE_DEBUG=1" kv create web1 --os debian --pubkey-path "$T/k.pub" --ip 10.0.0.1
  expect_rc 2; expect_err 'panic: IP must be within 192.168.86.0/24: 10.0.0.1\n'
  [ "$(sed -n 2p "$T/err")" = "" ] && sed -n 3p "$T/err" | holds -E '^raised at src/provision/ipv4\.cpp:[0-9]+$' ||
    fail "no trace after the panic with KORVEL_SE_DEBUG=1"
  KV_PREFIX="env KORVEL_SE_DEBUG=yes" kv create web1 --os debian --pubkey-path "$T/k.pub" --ip 10.0.0.1
  grep -q 'raised at' "$T/err" && fail "a trace without KORVEL_SE_DEBUG=1"
  expect_eq "$(names_in "$VMS")" "" "guests after refused creates"
}

# A full create, the address given with surrounding white space.
case_a_full_create() {
  create_case
  kv create web1 --os debian --pubkey-path "$T/k.pub" --ip ' 192.168.86.20 '
  expect_rc 0; expect_err ''
  expect_out 'VM created: web1 OS: debian IP:  192.168.86.20  BRIDGE: br0\nCloud-init updated for VM: web1\nChanges will apply on next boot.\n'
  d="$VMS/web1"
  expect_eq "$(names_in "$d")" "disk.qcow2 host_keys host_keys/ssh_host_ecdsa_key host_keys/ssh_host_ecdsa_key.pub host_keys/ssh_host_ed25519_key host_keys/ssh_host_ed25519_key.pub host_keys/ssh_host_rsa_key host_keys/ssh_host_rsa_key.pub known_hosts os.name pubkey.pub seed.iso vm.ip vm.mac" "guest files"
  for f in os.name pubkey.pub vm.ip vm.mac known_hosts; do expect_mode "$d/$f" 644; done
  expect_mode "$d/seed.iso" 600
  expect_mode "$d/disk.qcow2" 600  # the guest's data and SSH host keys
  expect_mode "$d" 755
  cmp "$T/k.pub" "$d/pubkey.pub" || fail "key copy differs"
  expect_file "$d/os.name" debian
  expect_file "$d/vm.ip" 192.168.86.20
  grep -Eq '^[0-9a-f][26ae](:[0-9a-f]{2}){5}$' "$d/vm.mac" || fail "vm.mac: $(cat "$d/vm.mac")"
  [ "$(wc -c <"$d/vm.mac")" = 17 ] || fail "vm.mac has a line end"
  info=$(qemu-img info --output=json "$d/disk.qcow2")
  expect_eq "$(json_field format <<<"$info")" qcow2 "disk format"
  expect_eq "$(json_field virtual-size <<<"$info")" 12884901888 "virtual size"
  expect_eq "$(json_field backing-filename <<<"$info")" "$IMAGES/debian-13.qcow2" "backing file"
  expect_eq "$(json_field backing-filename-format <<<"$info")" qcow2 "backing format"
  isoinfo -i "$d/seed.iso" -R -x /network-config | holds -x "      macaddress: $(cat "$d/vm.mac")" || fail "seed MAC"
  isoinfo -i "$d/seed.iso" -R -x /user-data | holds -F "echo '$KEY_TEXT' > /home/debian/.ssh/authorized_keys" || fail "seed key"
}

# A create over an existing guest is refused after the checks, before anything is written.
case_a_create_over_an_existing_guest_is_refused() {
  create_case
  kv create web1 --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.20
  expect_rc 0
  d="$VMS/web1"
  tree=$(file_tree "$d")
  kv create web1 --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.21
  expect_rc 2; expect_err 'panic: VM already exists: web1\n\tIf it is left from a create that did not finish, `korvel-se delete web1` removes it.\n'
  expect_eq "$(file_tree "$d")" "$tree" "existing guest after a refused create"
}

# A name that YAML would read as something else is refused before anything is written.
case_a_name_that_is_no_host_name_is_refused() {
  create_case
  kv create 'web #1' --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.21
  expect_rc 2
  grep -qF 'panic: VM name "web #1" is not a host name' "$T/err" || fail "$(cat "$T/err")"
  expect_absent "$VMS/web #1"
}

# The image download fails (the proxy refuses): the download line, then the failure; nothing
# is made for the guest and nothing is left at the cache path.
case_a_failed_download_makes_nothing() {
  create_case
  # Ubuntu's pinned key as the package installs it.
  bind_private_dir "$KORVEL_SOURCE_DIR/share/keys" "$KORVEL_KEY_DIR"
  RC=0
  HTTPS_PROXY=http://127.0.0.1:9 "$KORVEL_BIN" create g4 --os ubuntu --pubkey-path "$T/k.pub" --ip 192.168.86.21 >"$T/out" 2>"$T/err" || RC=$?
  expect_rc 2; expect_out 'Downloading ubuntu cloud image...\n'
  grep -q '^panic: download https://cloud-images.ubuntu.com/' "$T/err" || fail "download failure: $(cat "$T/err")"
  expect_absent "$VMS/g4"; expect_absent "$IMAGES/ubuntu-24.04.qcow2"
  umount "$KORVEL_KEY_DIR"
}

# An image placed by hand is judged as a download's header is: one that names a host file as
# its backing file (every guest would read it through its disk) or is no qcow2 is refused,
# saying how to get rid of it; nothing is made. It stays unverified.
case_a_placed_image_that_names_another_file_is_refused() {
  add_bridge
  mkdir -p "$IMAGES"
  qemu-img create -q -f raw "$T/host-file" 1M
  qemu-img create -q -f qcow2 -F raw -b "$T/host-file" "$IMAGES/debian-13.qcow2"
  printf 'not an image' >"$IMAGES/fedora-43.qcow2"
  local os file
  for os in debian fedora; do
    case $os in debian) file=debian-13.qcow2 ;; fedora) file=fedora-43.qcow2 ;; esac
    kv create "g-$os" --os "$os" --pubkey-path "$T/k.pub" --ip 192.168.86.21
    expect_rc 2
    head -1 "$T/err" | holds "^panic: the base image $IMAGES/$file cannot be used: " ||
      fail "$os: $(cat "$T/err")"
    grep -qxF "	Remove it (rm $IMAGES/$file) and the next create downloads the distribution's own." "$T/err" ||
      fail "$os: no way out: $(cat "$T/err")"
    expect_absent "$VMS/g-$os"
  done
  grep -q 'backing file' "$T/err" && fail "the fedora refusal should be about the magic"
  kv create g-debian --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.21
  grep -q 'backing file' "$T/err" || fail "the debian refusal should name the backing file: $(cat "$T/err")"
  kv images
  grep -q unverified "$T/out" || fail "images: $(cat "$T/out")"
}

# A key that is missing is said before a download begins, not after it.
case_the_key_is_checked_before_a_download() {
  add_bridge
  RC=0
  HTTPS_PROXY=http://127.0.0.1:9 "$KORVEL_BIN" create g5 --os alpine --pubkey-path "$T/absent.pub" --ip 192.168.86.21 >"$T/out" 2>"$T/err" || RC=$?
  expect_rc 2
  expect_out ''
  grep -q "^panic: .*$T/absent.pub" "$T/err" || fail "the key's refusal: $(cat "$T/err")"
  expect_absent "$VMS/g5"
}

# Unreadable key path: nothing is written, as the key is read before the guest directory is made.
case_an_unreadable_key_writes_nothing() {
  create_case
  kv create g6 --os debian --pubkey-path "$T/none.pub" --ip 192.168.86.21
  expect_rc 2; expect_err "panic: open $T/none.pub: No such file or directory\n"
  expect_absent "$VMS/g6"
  # A directory left empty by an earlier failure is accepted.
  mkdir "$VMS/g6"
  kv create g6 --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.21
  expect_rc 0
  kv_in $'YES\n' delete g6
  expect_rc 0; expect_absent "$VMS/g6"
}

# A state file that cannot be written in a directory that was there before: the files before
# it stay, and so does the directory.
case_a_state_file_that_cannot_be_written() {
  create_case
  mkdir -p "$VMS/g8/vm.ip"
  kv create g8 --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.22
  expect_rc 2; expect_err "panic: rename $VMS/g8/vm.ip: Is a directory\n"
  expect_eq "$(names_in "$VMS/g8")" "os.name pubkey.pub vm.ip" "after a failed vm.ip write"
  # delete removes what was left.
  kv_in $'YES\n' delete g8
  expect_rc 0; expect_absent "$VMS/g8"
}

# qemu-img failing at the overlay, and not installed at all: the directory the create made
# goes again, and the message says so.
case_qemu_img_failing_or_missing() {
  create_case
  stand_in qemu-img <<'SH'
#!/bin/sh
printf 'qemu-img: cannot create\n  detail'
exit 1
SH
  kv create g11 --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.23
  expect_rc 2; expect_err 'panic: qemu-img: cannot create\n\t  detail\n\tThe unfinished guest g11 was removed.\n'
  expect_absent "$VMS/g11"
  rm "$T/bin/qemu-img"
  RC=0
  PATH="$T/bin" "$KORVEL_BIN" create g11b --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.24 >"$T/out" 2>"$T/err" || RC=$?
  expect_rc 2; expect_err 'panic: \n\tqemu-img: not found on PATH (Debian package qemu-utils)\n\tThe unfinished guest g11b was removed.\n'
  expect_absent "$VMS/g11b"
}

# The resize failing: the guest, with a disk never grown, is not left behind.
case_the_resize_failing() {
  create_case
  stand_in qemu-img <<SH
#!/bin/sh
[ "\$1" = resize ] && { echo "resize says no"; exit 1; }
exec "$REAL_QEMU_IMG" "\$@"
SH
  kv create g12 --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.25
  expect_rc 2; expect_err 'panic: disk resize failed:\n\tresize says no\n\t\n\tThe unfinished guest g12 was removed.\n'
  expect_absent "$VMS/g12"
  rm "$T/bin/qemu-img"
}

# A key file that is no key is refused before anything is written, with the reason.
case_a_key_file_that_is_no_key() {
  create_case
  printf 'not a key\n' >"$T/bad.pub"
  kv create g13 --os debian --pubkey-path "$T/bad.pub" --ip 192.168.86.26
  expect_rc 2
  expect_err 'panic: invalid SSH public key\n\tan OpenSSH public key begins with "ssh-" (ssh-ed25519, ssh-rsa, ...); give the .pub file of such a key\n'
  expect_out ''
  expect_absent "$VMS/g13"
}

run_cases
echo "all create checks passed"
