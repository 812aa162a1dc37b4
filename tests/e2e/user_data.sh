#!/usr/bin/env bash
# The admin's own user-data: merged into the seed so that cloud-init's own code still gives the
# guest our user with its key, its host name and host keys; the checks before anything is
# written; the file's modes, its life through clone, rename and --no-user-data.
source "$(dirname "$0")/lib.sh"
printf '%s\n' "$KEY_TEXT" >"$T/k.pub"
iso_file() { isoinfo -i "$1" -R -x "/$2"; }

# What cloud-init makes of guest $1's seed (its merged cloud-config and its scripts), as JSON.
effective() {
  iso_file "$VMS/$1/seed.iso" user-data >"$T/user-data.$1"
  /usr/bin/python3 "$HELPERS/effective_user_data.py" "$T/user-data.$1"
}

# Checks the JSON of `effective` for guest $1 (OS user $2): our user with the guest's key among
# the users, the guest's name as host name, the host keys the host made; then runs the Python
# expression $3 on the merged config `c` (and `scripts`), which must hold.
keeps_ours() {
  local name=$1 user=$2 check=${3:-True}
  effective "$name" | /usr/bin/python3 -c '
import json, sys
name, user, key, keys_dir, check = sys.argv[1:6]
doc = json.load(sys.stdin)
c, scripts = doc["config"] or {}, doc["scripts"]
ours = [u for u in c.get("users", []) if isinstance(u, dict) and u.get("name") == user]
problems = []
if not any(key in u.get("ssh_authorized_keys", []) for u in ours):
    problems.append("no user %s with the key: %s" % (user, c.get("users")))
if c.get("hostname") != name or c.get("preserve_hostname") is not False or c.get("prefer_fqdn_over_hostname") is not False:
    problems.append("host name: %r %r" % (c.get("hostname"), c.get("preserve_hostname")))
want = open(keys_dir + "/ssh_host_ed25519_key.pub").read().strip()
if (c.get("ssh_keys") or {}).get("ed25519_public") != want:
    problems.append("host keys: %r" % c.get("ssh_keys"))
if "korvel-se-key.sh" not in scripts:
    problems.append("no key script: %s" % scripts)
if not eval(check):
    problems.append("does not hold: " + check + " in " + json.dumps(doc))
sys.stdout.write("; ".join(problems))' "$name" "$user" "$KEY_TEXT" "$VMS/$name/host_keys" "$check" >"$T/problems"
  [ ! -s "$T/problems" ] || fail "guest $name: $(cat "$T/problems")"
  holds -xF "echo '$KEY_TEXT' > /home/$user/.ssh/authorized_keys" "$T/user-data.$name" ||
    fail "guest $name: the key script does not write the key"
}

expected_network_config() {
  printf '%s\n' 'version: 2' 'ethernets:' '  eth0:' '    match:' "      macaddress: $1" \
    '    set-name: eth0' '    dhcp4: false' '    addresses:' "      - $2/24" '    routes:' \
    '      - to: 0.0.0.0/0' '        via: 192.168.86.1' '    nameservers:' '      addresses:' \
    '        - 192.168.86.1' '        - 8.8.8.8'
}

# The inputs that cost users access with other tools, each as the admin's whole user-data, and
# what cloud-init must still make of it besides our user, name and host keys.
case_every_form_keeps_our_user_key_and_name() {
  local i=0 check
  while IFS='|' read -r check text; do
    i=$((i + 1))
    make_guest "g$i" debian "192.168.86.$((30 + i))"
    printf '%b' "$text" >"$T/own.$i"
    kv update-cloud "g$i" --pubkey-path "$T/k.pub" --user-data "$T/own.$i"
    expect_rc 0; expect_err ''
    cmp "$T/own.$i" "$VMS/g$i/user-data.own" || fail "user-data.own of g$i is no byte copy"
    keeps_ours "g$i" debian "$check"
    expect_eq "$(iso_file "$VMS/g$i/seed.iso" network-config; echo x)" "$(expected_network_config 0a:1b:2c:3d:4e:5f "192.168.86.$((30 + i))"; echo x)" "network-config of g$i"
  done <<'EOF'
c["packages"] == ["nginx"] and c["ssh_pwauth"] is False and c["disable_root"] is True|#cloud-config\npackages: [nginx]\n
[u if isinstance(u, str) else u["name"] for u in c["users"]] == ["default", "alice", "debian"]|#cloud-config\nusers:\n  - default\n  - name: alice\n    ssh_authorized_keys: [ssh-ed25519 AAAA alice]\n
c["ssh_authorized_keys"] == ["ssh-ed25519 AAAA other"]|#cloud-config\nssh_authorized_keys:\n  - ssh-ed25519 AAAA other\n
c["disable_root"] is False and c["ssh_pwauth"] is True|#cloud-config\ndisable_root: false\nssh_pwauth: true\n
c["network"] == {"config": "disabled"}|#cloud-config\nnetwork: {config: disabled}\n
c["vendor_data"] == {"enabled": False}|#cloud-config\nvendor_data: {enabled: false}\n
c["system_info"]["default_user"]["name"] == "other"|#cloud-config\nsystem_info:\n  default_user: {name: other}\n
c["fqdn"] == "x.example.com"|#cloud-config\nhostname: other\nfqdn: x.example.com\npreserve_hostname: true\nprefer_fqdn_over_hostname: true\n
c["ssh_keys"]["rsa_private"] != "not ours"|#cloud-config\nssh_keys:\n  rsa_private: not ours\n
c["runcmd"] == ["echo first"] and c["write_files"][0]["path"] == "/etc/motd"|#cloud-config\nruncmd: [echo first]\nwrite_files:\n  - {path: /etc/motd, content: hello}\n
len(scripts) == 2|#!/bin/sh\necho hello >/root/hello\n
len(scripts) == 2 and [u if isinstance(u, str) else u["name"] for u in c["users"]] == ["default", "debian"]|Content-Type: multipart/mixed; boundary="==x=="\nMIME-Version: 1.0\n\n--==x==\nContent-Type: text/cloud-config; charset="utf-8"\nContent-Transfer-Encoding: base64\n\nI2Nsb3VkLWNvbmZpZwp1c2VyczogW2RlZmF1bHRdCg==\n\n--==x==\nContent-Type: text/x-shellscript\n\n#!/bin/sh\necho hi\n\n--==x==--\n
EOF
  # The script reaches the guest byte for byte.
  effective g11 >/dev/null
  holds -F 'echo hello >/root/hello' "$T/user-data.g11" || fail "the script is not in the seed"
}

# Each refusal names the file and why, before anything is written: the guest's files stay as
# they were, and a refused create leaves no guest.
case_refusals_change_nothing() {
  make_guest web1
  printf '#cloud-config\npackages: [nginx]\n' >"$T/good"
  kv update-cloud web1 --pubkey-path "$T/k.pub" --user-data "$T/good"
  expect_rc 0
  printf '%s other\n' "$KEY_TEXT" >"$T/other.pub"
  mkdir "$T/dir"
  mkfifo "$T/fifo"
  : >"$T/empty"
  printf '#cloud-config\n- a\n' >"$T/list"
  printf '#cloud-config\nusers:\n  alice: {}\n' >"$T/users"
  printf '#cloud-config\na: [1\n' >"$T/broken"
  printf 'packages: [nginx]\n' >"$T/unknown"
  printf '#cloud-config\n' | gzip >"$T/gzip"
  printf 'Content-Type: multipart/mixed; boundary=b\n\n--b\n\n#!/bin/sh\n' >"$T/open-mime"
  { printf '#!/bin/sh\n'; head -c 1048576 /dev/zero | tr '\0' '#'; } >"$T/big"
  before=$(file_tree "$VMS"; md5sum "$VMS/web1/seed.iso")
  while IFS='|' read -r file why; do
    kv update-cloud web1 --pubkey-path "$T/other.pub" --user-data "$T/$file"
    expect_rc 2
    expect_err "panic: user-data $T/$file: $why\n"
    expect_eq "$(file_tree "$VMS"; md5sum "$VMS/web1/seed.iso")" "$before" "the guest after refusing $file"
  done <<EOF
dir|a directory; give a file of cloud-init user-data
fifo|not a regular file; give a file of cloud-init user-data
absent|No such file or directory
empty|it is empty
list|its top level is a list, not a mapping of settings
users|its users: is a mapping, not a list; write it as a list (- name: ...), which cloud-init merges with korvel-se's user
broken|it is not YAML: did not find expected ',' or ']' at line 3, column 1
unknown|its first line is none that korvel-se takes: #cloud-config, #! (a script) or a MIME header (Content-Type: multipart/mixed; boundary=...)
gzip|it is compressed (gzip); give it uncompressed
open-mime|it has no closing boundary line --b--
big|it is larger than 1024 KiB, korvel-se's bound on user-data
EOF
  kv update-cloud web1 --pubkey-path "$T/other.pub" --user-data "$T/good" --no-user-data
  expect_rc 2; expect_err 'panic: --user-data and --no-user-data cannot be given together\n'
  kv update-cloud web1 --pubkey-path "$T/other.pub" --user-data
  expect_rc 2; expect_err 'panic: --user-data needs a file of cloud-init user-data, or - for standard input\n'
  # Standard input that is a terminal is refused, not waited on.
  script -qec "$KORVEL_BIN update-cloud web1 --pubkey-path $T/other.pub --user-data -" /dev/null </dev/null >"$T/out" 2>&1 || true
  holds -F 'standard input is a terminal' "$T/out" || fail "a terminal on standard input: $(cat "$T/out")"
  expect_eq "$(file_tree "$VMS"; md5sum "$VMS/web1/seed.iso")" "$before" "the guest after refusals"

  add_bridge
  cache_image debian
  kv create web2 --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.40 --user-data "$T/users"
  expect_rc 2
  expect_err "panic: user-data $T/users: its users: is a mapping, not a list; write it as a list (- name: ...), which cloud-init merges with korvel-se's user\n"
  expect_absent "$VMS/web2"
}

# create from standard input with a wide-open umask, the modes, info, a clone and a rename that
# keep it, a failed seed build that puts the old one back, and --no-user-data.
case_the_user_data_lives_with_the_guest() {
  add_bridge
  cache_image debian
  # Records the seed's mode when genisoimage starts on it, then runs the real one.
  real=$(command -v genisoimage)
  stand_in genisoimage <<EOF
#!/bin/sh
stat -c %a "\$2" >>"$T/seed-modes"
exec "$real" "\$@"
EOF
  printf '#cloud-config\npackages: [nginx]\nwrite_files:\n  - {path: /etc/motd, content: hi}\n' >"$T/own"
  umask 000
  "$KORVEL_BIN" create web1 --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.20 --user-data - \
    < <(cat "$T/own") >"$T/out" 2>"$T/err" || fail "create with user-data from a pipe"
  umask 022
  cmp "$T/own" "$VMS/web1/user-data.own" || fail "user-data.own is no byte copy"
  expect_mode "$VMS/web1/user-data.own" 600
  expect_mode "$VMS/web1/seed.iso" 600
  expect_eq "$(sort -u "$T/seed-modes")" 600 "the seed's mode while genisoimage writes it"
  keeps_ours web1 debian 'c["packages"] == ["nginx"]'

  size=$(stat -c %s "$T/own")
  digest=$(sha256sum "$T/own" | cut -d' ' -f1)
  kv info web1
  expect_rc 0
  holds -x "user_data: $size bytes, sha256 $digest" "$T/out" || fail "info's user_data line"
  kv info web1 --json
  expect_rc 0
  valid_json info.schema.json <"$T/out" | holds -F "\"user_data\": {\"sha256\": \"$digest\", \"size\": $size}" || fail "info --json's user_data"
  holds -F 'nginx' "$T/out" && fail "info shows the user-data's content"

  kv clone web1 web2 --ip 192.168.86.21
  expect_rc 0
  cmp "$T/own" "$VMS/web2/user-data.own" || fail "the clone lacks the user-data"
  expect_mode "$VMS/web2/user-data.own" 600
  keeps_ours web2 debian 'c["packages"] == ["nginx"]'
  kv rename web2 web3
  expect_rc 0
  keeps_ours web3 debian 'c["packages"] == ["nginx"]'

  # A seed that cannot be built puts the kept user-data back as it was.
  printf '#!/bin/sh\necho new\n' >"$T/new"
  stand_in genisoimage <<<$'#!/bin/sh\necho "no room" >&2\nexit 1'
  kv update-cloud web1 --pubkey-path "$T/k.pub" --user-data "$T/new"
  expect_rc 2
  cmp "$T/own" "$VMS/web1/user-data.own" || fail "a failed update-cloud changed user-data.own"
  kv update-cloud web1 --pubkey-path "$T/k.pub" --no-user-data
  expect_rc 2
  cmp "$T/own" "$VMS/web1/user-data.own" || fail "a failed --no-user-data dropped user-data.own"
  rm "$T/bin/genisoimage"

  # Dropped, the seed is korvel-se's alone again: the plain cloud-config of a guest without one.
  kv update-cloud web1 --pubkey-path "$T/k.pub" --no-user-data
  expect_rc 0
  expect_absent "$VMS/web1/user-data.own"
  iso_file "$VMS/web1/seed.iso" user-data | head -1 | holds -x '#cloud-config' || fail "the seed still merges"
  iso_file "$VMS/web1/seed.iso" user-data | holds -F "echo '$KEY_TEXT' > /home/debian/.ssh/authorized_keys" || fail "the plain seed's key"
  kv info web1 --json
  valid_json info.schema.json <"$T/out" | holds -F '"user_data": null' || fail "info --json after --no-user-data"

  # A kept file changed by hand into something cloud-init would fail on is refused at the next
  # build, naming the file.
  printf '#cloud-config\n- a\n' >"$VMS/web3/user-data.own"
  kv update-cloud web3 --pubkey-path "$T/k.pub"
  expect_rc 2
  sed -n 1p "$T/err" | holds -x "panic: $VMS/web3/user-data.own: its top level is a list, not a mapping of settings" || fail "a spoilt user-data.own"
}

# Without a loadable libyaml only a cloud-config's check fails, before anything is written,
# naming the loader's reason and the package; a script needs no parser, nor a guest without
# user-data of its own.
case_without_libyaml_only_a_cloud_config_is_refused() {
  make_guest web1
  yaml_so=$(readlink -f "$(ldconfig -p | awk '$1 == "libyaml-0.so.2" { print $NF; exit }')")
  : >"$T/not-a-library"
  mount --bind "$T/not-a-library" "$yaml_so"
  printf '#cloud-config\npackages: [nginx]\n' >"$T/own.yaml"
  kv update-cloud web1 --pubkey-path "$T/k.pub" --user-data "$T/own.yaml"
  expect_rc 2
  grep -qx "panic: check the cloud-config: cannot load the YAML parser: .*libyaml-0.so.2.*: file too short (Debian package libyaml-0-2)" "$T/err" ||
    fail "missing libyaml: $(cat "$T/err")"
  expect_absent "$VMS/web1/seed.iso"
  printf '#!/bin/sh\necho hi\n' >"$T/own.sh"
  kv update-cloud web1 --pubkey-path "$T/k.pub" --user-data "$T/own.sh"
  expect_rc 0
  kv update-cloud web1 --pubkey-path "$T/k.pub" --no-user-data
  expect_rc 0
  umount "$yaml_so"
}

run_cases
