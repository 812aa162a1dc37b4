#!/usr/bin/env bash
# update-cloud and the seed it builds: the ISO read back with isoinfo, its YAML parsed as
# cloud-init parses it, and the refusals with what each leaves behind.
source "$(dirname "$0")/lib.sh"

expected_user_data() {
  local u=$1 key=$2
  printf '%s\n' '#cloud-config' 'users:' "  - name: $u" '    sudo: ALL=(ALL) NOPASSWD:ALL' \
    '    shell: /bin/sh' '    lock_passwd: true' '    create_home: true' '' 'ssh_pwauth: false' \
    'disable_root: true' '' 'runcmd:' "  - mkdir -p /home/$u/.ssh" \
    "  - echo '$key' > /home/$u/.ssh/authorized_keys" "  - chown -R $u:$u /home/$u/.ssh" \
    "  - chmod 700 /home/$u/.ssh" "  - chmod 600 /home/$u/.ssh/authorized_keys"
}
# The lines that hand guest $1's host keys (made by the host) to cloud-init, after a blank line.
expected_host_keys() {
  local type
  printf '\nssh_keys:\n'
  for type in ed25519 ecdsa rsa; do
    printf '  %s_private: |\n' "$type"
    sed 's/^/    /' "$VMS/$1/host_keys/ssh_host_${type}_key"
    printf '  %s_public: %s\n' "$type" "$(sed 's/ *$//' "$VMS/$1/host_keys/ssh_host_${type}_key.pub")"
  done
}
expected_network_config() {
  printf '%s\n' 'version: 2' 'ethernets:' '  eth0:' '    match:' "      macaddress: $1" \
    '    set-name: eth0' '    dhcp4: false' '    addresses:' "      - $2/24" '    routes:' \
    '      - to: 0.0.0.0/0' '        via: 192.168.86.1' '    nameservers:' '      addresses:' \
    '        - 192.168.86.1' '        - 8.8.8.8'
}
iso_file() { isoinfo -i "$1" -R -x "/$2"; }

# Keys: one with CR LF, another one, both valid.
printf '%s\r\n' "$KEY_TEXT" >"$T/new.pub"
printf '%s second\n' "$KEY_TEXT" >"$T/other.pub"
iso="$VMS/vm1/seed.iso"

# A stopped fedora guest vm1 at .30, its MAC upper case in white space, after one update-cloud.
seeded_guest() {
  make_guest vm1 fedora 192.168.86.30
  printf ' 0A:1B:2C:3D:4E:5F \n' >"$VMS/vm1/vm.mac"
  kv update-cloud vm1 --pubkey-path "$T/new.pub"
  expect_rc 0
}

# A stopped guest with an upper-case MAC in surrounding white space and a new key with CR LF.
case_the_seed_is_built_and_reads_back() {
  make_guest vm1 fedora 192.168.86.30
  printf ' 0A:1B:2C:3D:4E:5F \n' >"$VMS/vm1/vm.mac"
  before=$(date +%s)
  kv update-cloud vm1 --pubkey-path "$T/new.pub"
  after=$(date +%s)
  expect_rc 0; expect_err ''
  expect_out 'Cloud-init updated for VM: vm1\nChanges will apply on next boot.\n'
  cmp "$T/new.pub" "$VMS/vm1/pubkey.pub" || fail "pubkey.pub is not a byte copy"
  expect_mode "$VMS/vm1/pubkey.pub" 644
  expect_file "$VMS/vm1/vm.ip" 192.168.86.30
  # It holds the guest's private host keys.
  expect_mode "$VMS/vm1/seed.iso" 600

  info=$(isoinfo -d -i "$iso")
  grep -q '^Volume id: cidata$' <<<"$info" || fail "volume id: $info"
  grep -q 'Joliet' <<<"$info" || fail "no Joliet: $info"
  grep -q 'Rock Ridge' <<<"$info" || fail "no Rock Ridge: $info"
  expect_eq "$(isoinfo -i "$iso" -R -f | sort | tr '\n' ' ')" "/meta-data /network-config /user-data " "ISO files"
  expect_eq "$(iso_file "$iso" user-data; echo x)" "$(expected_user_data fedora "$KEY_TEXT"; expected_host_keys vm1; echo x)" "user-data"
  # The keys are pinned before the guest ever boots, under the one alias.
  expect_eq "$(cat "$VMS/vm1/known_hosts")" "$(for t in ed25519 ecdsa rsa; do echo "korvel-se-guest $(sed 's/ *$//' "$VMS/vm1/host_keys/ssh_host_${t}_key.pub")"; done)" "known_hosts"
  expect_mode "$VMS/vm1/host_keys" 700
  for t in ed25519 ecdsa rsa; do expect_mode "$VMS/vm1/host_keys/ssh_host_${t}_key" 600; done
  expect_eq "$(iso_file "$iso" network-config; echo x)" "$(expected_network_config 0a:1b:2c:3d:4e:5f 192.168.86.30; echo x)" "network-config"
  meta=$(iso_file "$iso" meta-data; echo x)
  stamp=$(sed -n 's/^instance-id: vm1-\([0-9]*\)$/\1/p' <<<"$meta")
  [ -n "$stamp" ] && [ "$stamp" -ge "$before" ] && [ "$stamp" -le "$after" ] || fail "instance id: $meta"
  expect_eq "$meta" "$(printf 'instance-id: vm1-%s\nlocal-hostname: vm1\nx' "$stamp")" "meta-data"
  expect_eq "$(names_in "$TMPDIR")" "" "staging directories left"

  # The files read back as themselves through the YAML parser cloud-init uses, and cloud-init's
  # own converter turns network-config into the expected interface.
  mkdir "$T/seed"
  for f in user-data meta-data network-config; do iso_file "$iso" "$f" >"$T/seed/$f"; done
  /usr/bin/python3 - "$T/seed" "$KEY_TEXT" "$stamp" <<'PY' || fail "YAML read-back"
import sys, yaml
d, key, stamp = sys.argv[1], sys.argv[2], sys.argv[3]
u = yaml.safe_load(open(d + "/user-data"))
m = yaml.safe_load(open(d + "/meta-data"))
n = yaml.safe_load(open(d + "/network-config"))
assert u["users"][0]["name"] == "fedora", u
assert u["runcmd"][1] == "echo '%s' > /home/fedora/.ssh/authorized_keys" % key, u["runcmd"]
assert m == {"instance-id": "vm1-" + stamp, "local-hostname": "vm1"}, m
assert sorted(u["ssh_keys"]) == sorted(t + "_" + w for t in ("ed25519", "ecdsa", "rsa") for w in ("private", "public")), u["ssh_keys"]
assert u["ssh_keys"]["ed25519_private"].startswith("-----BEGIN OPENSSH PRIVATE KEY-----\n"), u["ssh_keys"]
e = n["ethernets"]["eth0"]
assert e["match"]["macaddress"] == "0a:1b:2c:3d:4e:5f" and e["addresses"] == ["192.168.86.30/24"], e
assert e["routes"] == [{"to": "0.0.0.0/0", "via": "192.168.86.1"}], e
assert e["nameservers"]["addresses"] == ["192.168.86.1", "8.8.8.8"], e
PY
  if command -v cloud-init >/dev/null; then
    mkdir "$T/conv"
    cloud-init devel net-convert -p "$T/seed/network-config" -k yaml -d "$T/conv" -D debian -O netplan >"$T/conv.log" 2>&1 ||
      fail "net-convert: $(cat "$T/conv.log")"
    conv=$(cat "$T"/conv/etc/netplan/*.yaml)
    for want in 0a:1b:2c:3d:4e:5f 192.168.86.30/24 192.168.86.1 8.8.8.8; do
      grep -qF "$want" <<<"$conv" || fail "converted network config lacks $want: $conv"
    done
  else
    echo "note: cloud-init not installed, conversion not checked"
  fi
}

# A new --ip is validated, stored trimmed and rendered; an empty --ip keeps the stored one.
case_a_new_address_is_stored_trimmed_and_rendered() {
  seeded_guest
  kv update-cloud vm1 --pubkey-path "$T/new.pub" --ip ' ::ffff:192.168.86.31 '
  expect_rc 0
  expect_file "$VMS/vm1/vm.ip" '::ffff:192.168.86.31'
  # The mapped form is stored as typed but rendered dotted: cloud-init would make it IPv6.
  iso_file "$iso" network-config | holds -x '      - 192.168.86.31/24' || fail "address not rendered"
  if command -v cloud-init >/dev/null; then
    mkdir "$T/mapped"
    iso_file "$iso" network-config >"$T/mapped/network-config"
    cloud-init devel net-convert -p "$T/mapped/network-config" -k yaml -d "$T/mapped/out" -D debian -O eni \
      >"$T/mapped.log" 2>&1 || fail "net-convert: $(cat "$T/mapped.log")"
    eni=$(cat "$T"/mapped/out/etc/network/interfaces.d/*)
    grep -qx 'iface eth0 inet static' <<<"$eni" || fail "no IPv4 stanza for the mapped address: $eni"
    grep -qE '^ +address 192\.168\.86\.31/24$' <<<"$eni" || fail "IPv4 stanza lacks 192.168.86.31/24: $eni"
    grep -q inet6 <<<"$eni" && fail "an IPv6 stanza for the mapped address: $eni"
  fi
  printf '192.168.86.32' >"$VMS/vm1/vm.ip"
  kv update-cloud vm1 --pubkey-path "$T/new.pub" --ip ''
  expect_rc 0
  expect_file "$VMS/vm1/vm.ip" 192.168.86.32
}

# An invalid --ip fails after the key copy was replaced; vm.ip keeps its content.
case_an_invalid_address_fails_after_the_key_copy() {
  seeded_guest
  printf '192.168.86.32' >"$VMS/vm1/vm.ip"
  kv update-cloud vm1 --pubkey-path "$T/other.pub" --ip 192.168.87.5
  expect_rc 2; expect_err 'panic: IP must be within 192.168.86.0/24: 192.168.87.5\n'
  cmp "$T/other.pub" "$VMS/vm1/pubkey.pub" || fail "key copy not replaced before the address check"
  expect_file "$VMS/vm1/vm.ip" 192.168.86.32
}

# Refusals that change nothing.
case_refusals_change_nothing() {
  seeded_guest
  kv update-cloud ghost --pubkey-path "$T/new.pub"
  expect_rc 2; expect_err 'panic: VM does not exist: ghost\n'
  expect_absent "$VMS/ghost"
  hold_pid_file "$VMS/vm1/vm.pid" >/dev/null
  tree=$(file_tree "$VMS/vm1")
  kv update-cloud vm1 --pubkey-path "$T/new.pub"
  expect_rc 2; expect_err 'panic: VM is currently running. Stop it before updating cloud-init.\n'
  expect_eq "$(file_tree "$VMS/vm1")" "$tree" "guest after refusal"
  cleanup
  rm "$VMS/vm1/vm.pid"
  make_guest noos
  printf -- '-' >"$VMS/noos/os.name"
  kv update-cloud noos --pubkey-path "$T/does-not-exist.pub"
  expect_rc 2; expect_err 'panic: cannot determine OS for VM\n'
  kv update-cloud vm1 --pubkey-path "$T/does-not-exist.pub"
  expect_rc 2; expect_err "panic: open $T/does-not-exist.pub: No such file or directory\n"
}

# Missing address and MAC: the address is reported first; the key copy stays written.
case_missing_address_and_mac() {
  make_guest bare
  rm "$VMS/bare/vm.ip" "$VMS/bare/vm.mac"
  kv update-cloud bare --pubkey-path "$T/other.pub"
  expect_rc 2; expect_err 'panic: missing VM IP; update-cloud requires --ip or a previously stored vm.ip\n'
  cmp "$T/other.pub" "$VMS/bare/pubkey.pub" || fail "key copy not written"
  kv update-cloud bare --pubkey-path "$T/other.pub" --ip 192.168.86.40
  expect_rc 2; expect_err 'panic: missing VM MAC; VM seems corrupted (vm.mac not found)\n'
  expect_file "$VMS/bare/vm.ip" 192.168.86.40
  expect_absent "$VMS/bare/seed.iso"
}

# A refused key replaces nothing: the good copy and the seed stay as they were.
case_a_refused_key_replaces_nothing() {
  seeded_guest
  cp "$iso" "$T/seed-before.iso"
  cp "$VMS/vm1/pubkey.pub" "$T/key-before.pub"
  printf 'ssh-ed25519 AAAA a #b\n' >"$T/bad.pub"
  kv update-cloud vm1 --pubkey-path "$T/bad.pub"
  expect_rc 2; expect_err 'panic: invalid SSH public key\n\tit holds " #" at byte 19 of the key, which YAML reads as a comment; change the comment\n'
  cmp "$VMS/vm1/pubkey.pub" "$T/key-before.pub" || fail "good key copy replaced by a refused one"
  cmp "$iso" "$T/seed-before.iso" || fail "seed changed by a refused key"
  expect_eq "$(names_in "$TMPDIR")" "" "staging directories left"
}

# A stored OS name outside the catalogue has no login user to give the key to.
case_an_os_outside_the_catalogue_has_no_user() {
  seeded_guest
  printf 'gentoo' >"$VMS/vm1/os.name"
  kv update-cloud vm1 --pubkey-path "$T/new.pub"
  expect_rc 2; expect_err 'panic: unsupported OS: gentoo\n'
  printf 'debian' >"$VMS/vm1/os.name"
}

# genisoimage failing, and missing: exact messages, staging directory removed both times.
case_genisoimage_failing_and_missing() {
  seeded_guest
  stand_in genisoimage <<'SH'
#!/bin/sh
echo "genisoimage: out of cheese"
echo "second line" >&2
exit 3
SH
  kv update-cloud vm1 --pubkey-path "$T/new.pub"
  expect_rc 2; expect_err 'panic: cloud-init ISO creation failed:\n\tgenisoimage: out of cheese\n\tsecond line\n\t\n'
  expect_eq "$(names_in "$TMPDIR")" "" "staging directories left after a failing tool"
  rm "$T/bin/genisoimage"
  RC=0
  PATH="$T/bin" "$KORVEL_BIN" update-cloud vm1 --pubkey-path "$T/new.pub" >"$T/out" 2>"$T/err" || RC=$?
  expect_rc 2; expect_err 'panic: cloud-init ISO creation failed:\n\tgenisoimage: not found on PATH (Debian package genisoimage)\n'
  expect_eq "$(names_in "$TMPDIR")" "" "staging directories left after a missing tool"
}

# Names that would not read back as themselves in meta-data are refused before any write.
case_names_that_would_not_read_back_are_refused() {
  local name reason
  for name in 'web #1' 101 yes '~' 'a: b' web_1 -rf; do
    make_guest "$name" debian "192.168.86.$((100 + ${#name}))"
    tree=$(file_tree "$VMS/$name")
    kv update-cloud "$name" --pubkey-path "$T/other.pub"
    expect_rc 2
    case $name in 101 | yes) reason="would not read back" ;; *) reason="is not a host name" ;; esac
    grep -qF "panic: VM name \"$name\" $reason" "$T/err" || fail "[$name]: $(cat "$T/err")"
    expect_eq "$(file_tree "$VMS/$name")" "$tree" "[$name] after refusal"
  done
}

run_cases
echo "all update-cloud checks passed"
