#!/usr/bin/env bash
# export and import with the real qemu-img and genisoimage: a guest written to one file and
# made again on a state tree without its base, its bytes and files carried; and the files an
# import must refuse, each leaving no guest behind.
source "$(dirname "$0")/lib.sh"
printf '%s\n' "$KEY_TEXT" >"$T/k.pub"

# Builds a tar archive $1 with Python's own tar writer (ustar) of the members given as
# NAME=PATH (NAME may be anything, PATH "link:TARGET" for a symbolic link), with a manifest
# that describes the plain members truly unless $MANIFEST names a file to use instead.
make_archive() {
  /usr/bin/python3 - "$@" <<'PY'
import hashlib, io, json, os, sys, tarfile
out, members = sys.argv[1], [m.split("=", 1) for m in sys.argv[2:]]
files = {}
for name, path in members:
    if not path.startswith("link:"):
        data = open(path, "rb").read()
        files[name] = {"size": len(data), "sha256": hashlib.sha256(data).hexdigest()}
manifest = os.environ.get("MANIFEST")
text = open(manifest, "rb").read() if manifest else json.dumps(
    {"format": "korvel-se guest", "version": 1, "source": "x", "os": "debian", "cpus": None,
     "memory_mib": None, "exported": "2026-01-01T00:00:00Z", "files": files}).encode()
with tarfile.open(out, "w", format=tarfile.USTAR_FORMAT) as tar:
    info = tarfile.TarInfo("manifest.json"); info.size = len(text)
    tar.addfile(info, io.BytesIO(text))
    for name, path in members:
        info = tarfile.TarInfo(name)
        if path.startswith("link:"):
            info.type, info.linkname = tarfile.SYMTYPE, path[5:]
            tar.addfile(info)
        else:
            data = open(path, "rb").read(); info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
PY
}

case_a_guest_goes_to_a_file_and_comes_back_whole() {
  add_bridge
  cache_image debian
  printf '#cloud-config\npackages: [nginx]\n' >"$T/own.yaml"
  kv create g1 --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.30 --memory 512 --user-data "$T/own.yaml"
  expect_rc 0
  qemu-io -c 'write -P 0x5a 1M 64k' "$VMS/g1/disk.qcow2" >/dev/null
  kv snapshot g1 before
  expect_rc 0
  kv export g1 "$T/g1.tar"
  expect_rc 0
  expect_err 'korvel-se: the disk'"'"'s 1 snapshot is not carried: the export holds the guest'"'"'s present state only\n'
  head -1 "$T/out" | holds -E "^VM exported: g1 to $T/g1.tar \([0-9.]+ GiB, disk sha256 [0-9a-f]{16}\)$" || fail "export: $(cat "$T/out")"
  expect_mode "$T/g1.tar" 600
  expect_eq "$(tar -tf "$T/g1.tar" | tr '\n' ' ')" "manifest.json disk.qcow2 pubkey.pub user-data.own " "members"
  expect_eq "$(names_in "$T" | tr ' ' '\n' | grep -c 'g1.tar.' || true)" 0 "files left beside the archive"
  kv export g1 "$T/g1.tar"
  expect_rc 2; expect_err "panic: export: $T/g1.tar exists; give a new file name\n"

  # A state tree without the guest and without its base.
  kv_in $'YES\n' delete g1
  rm -f "$IMAGES"/*
  kv import "$T/g1.tar" g2 --ip 192.168.86.31
  expect_rc 0; expect_err ''
  expect_out "VM imported: g2 from $T/g1.tar OS: debian IP: 192.168.86.31 BRIDGE: br0\n"
  qemu-img info "$VMS/g2/disk.qcow2" | holds 'backing file' && fail "the imported disk rests on a base"
  qemu-io -r -c 'read -P 0x5a 1M 64k' "$VMS/g2/disk.qcow2" | holds -F 'read 65536/65536' || fail "the guest's bytes did not come along"
  expect_mode "$VMS/g2/disk.qcow2" 600
  cmp "$T/own.yaml" "$VMS/g2/user-data.own" || fail "the user-data did not come along"
  cmp "$T/k.pub" "$VMS/g2/pubkey.pub" || fail "the key did not come along"
  expect_file "$VMS/g2/vm.memory" 512
  expect_file "$VMS/g2/os.name" debian
  isoinfo -i "$VMS/g2/seed.iso" -R -x /meta-data | holds -x 'local-hostname: g2' || fail "the seed names another host"
  isoinfo -i "$VMS/g2/seed.iso" -R -x /user-data | holds -F 'packages: [nginx]' || fail "the seed lacks the user-data"
  kv import "$T/g1.tar" g2 --ip 192.168.86.32
  expect_rc 2; expect_err 'panic: VM already exists: g2\n'
  kv import "$T/g1.tar" g3 --ip 192.168.86.31
  expect_rc 2
  expect_absent "$VMS/g3"
}

# Each file is refused with its reason, and no guest is left.
case_files_that_fail_a_check_leave_nothing() {
  add_bridge
  cache_image debian
  kv create g1 --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.30
  kv export g1 "$T/good.tar"
  expect_rc 0
  size=$(stat -c %s "$T/good.tar")
  # One byte of the disk changed; the archive cut short.
  cp "$T/good.tar" "$T/corrupt.tar"
  printf 'X' | dd of="$T/corrupt.tar" bs=1 seek=$((512 * 4 + 70000)) conv=notrunc status=none
  head -c $((size / 2)) "$T/good.tar" >"$T/cut.tar"
  # A disk that names a host file as its backing file, described truly by its manifest.
  qemu-img create -q -f qcow2 -F raw -b /etc/passwd "$T/hostile.qcow2"
  make_archive "$T/backing.tar" disk.qcow2="$T/hostile.qcow2" pubkey.pub="$T/k.pub"
  # Members that climb out, links, unknown names, twice the same name.
  qemu-img create -q -f qcow2 "$T/plain.qcow2" 16M
  make_archive "$T/climb.tar" ../../etc/cron.d/x="$T/k.pub" disk.qcow2="$T/plain.qcow2"
  make_archive "$T/link.tar" disk.qcow2=link:/etc/shadow pubkey.pub="$T/k.pub"
  make_archive "$T/twice.tar" disk.qcow2="$T/plain.qcow2" disk.qcow2="$T/plain.qcow2"
  printf '{"format": "something else", "version": 1}' >"$T/other.json"
  MANIFEST=$T/other.json make_archive "$T/manifest.tar" disk.qcow2="$T/plain.qcow2" pubkey.pub="$T/k.pub"
  head -c 4096 /dev/urandom >"$T/noise.tar"
  mkfifo "$T/fifo.tar"
  while IFS='|' read -r file why; do
    kv import "$T/$file" g9 --ip 192.168.86.39
    expect_rc 2
    holds -F "$why" "$T/err" || fail "$file: $(cat "$T/err")"
    expect_absent "$VMS/g9"
  done <<EOF
corrupt.tar|disk.qcow2's SHA-256 is not the one its manifest gives
cut.tar|is cut short
backing.tar|its disk is not a plain, whole qcow2 image standing alone: its header names a backing file
climb.tar|it holds a member named "../../etc/cron.d/x", which is none of korvel-se's
link.tar|its member disk.qcow2 is no plain file (tar type '2')
twice.tar|it holds disk.qcow2 twice
manifest.tar|its manifest.json is no manifest of a korvel-se guest (version 1)
noise.tar|a header's checksum is wrong
fifo.tar|nothing was made, it is no regular file
EOF
  [ "$(cd "$VMS" && ls)" = g1 ] || fail "guests left: $(ls "$VMS")"
}

run_cases
