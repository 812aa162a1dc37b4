#!/usr/bin/env bash
# inventory: the guests as Ansible's script inventory, read back by Ansible's own reader
# (ansible-inventory) through the script that runs the command.
source "$(dirname "$0")/lib.sh"
command -v ansible-inventory >/dev/null || missing_tool "ansible-inventory is not installed (Debian package ansible-core)"
add_bridge
daemonising_qemu
make_guest web1 debian 192.168.86.20
make_guest db1 alpine 192.168.86.21
make_guest web-2 debian 192.168.86.22
make_guest bad_name debian 192.168.86.23
make_guest noaddr fedora 192.168.86.24
rm "$VMS/noaddr/vm.ip"
kv start web1
expect_rc 0
# The installed script, naming this build's binary.
sed -e "s#@KORVEL_BINDIR@#$(dirname "$KORVEL_BIN")#" -e "s#@KORVEL_INVENTORY@#$T/inventory#" \
  "$KORVEL_SOURCE_DIR/share/inventory.in" >"$T/inventory"
chmod 755 "$T/inventory"

kv inventory --list
expect_rc 0
expect_eq "$(cat "$T/err")" "korvel-se: inventory: bad_name: not a host name, left out
korvel-se: inventory: noaddr: no address or OS, left out" "what was left out"
python3 - "$T/out" "$VMS" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
vms = sys.argv[2]
assert list(doc) == ["running", "stopped", "alpine", "debian", "_meta"], list(doc)
assert doc["running"] == {"hosts": ["web1"]}, doc["running"]
assert doc["stopped"] == {"hosts": ["db1", "web-2"]}, doc["stopped"]
assert doc["debian"] == {"hosts": ["web-2", "web1"]} and doc["alpine"] == {"hosts": ["db1"]}, doc
v = doc["_meta"]["hostvars"]["db1"]
assert v["ansible_host"] == "192.168.86.21" and v["ansible_user"] == "alpine", v
assert v["ansible_ssh_common_args"] == ("-o UserKnownHostsFile=%s/db1/known_hosts -o HostKeyAlias=korvel-se-guest"
    " -o StrictHostKeyChecking=accept-new -o CheckHostIP=no" % vms), v
assert sorted(doc["_meta"]["hostvars"]) == ["db1", "web-2", "web1"], doc["_meta"]
PY
kv inventory --host web1
expect_rc 0
python3 -c 'import json, sys; v = json.load(open(sys.argv[1])); assert v["ansible_host"] == "192.168.86.20" and v["ansible_user"] == "debian", v' "$T/out"

# Ansible's own reader, through the script, as `ansible -i` would run it.
HOME=$T ANSIBLE_LOCAL_TEMP=$T/ansible ansible-inventory -i "$T/inventory" --list >"$T/ansible.json" 2>"$T/ansible.err" ||
  fail "ansible-inventory: $(cat "$T/ansible.err")"
python3 - "$T/ansible.json" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
assert sorted(doc["all"]["children"]) == ["alpine", "debian", "running", "stopped", "ungrouped"], doc["all"]
assert sorted(doc["debian"]["hosts"]) == ["web-2", "web1"], doc["debian"]
assert doc["_meta"]["hostvars"]["web1"]["ansible_host"] == "192.168.86.20", doc["_meta"]
PY
grep -qi "warning" "$T/ansible.err" && fail "ansible-inventory warned: $(cat "$T/ansible.err")"

# Usage and refusals.
for args in "" "--list --host web1" "--host" "--lst"; do
  # shellcheck disable=SC2086
  kv inventory $args
  expect_rc 1
done
kv inventory --host ghost
expect_rc 2
expect_err 'panic: VM does not exist: ghost\n'
kv inventory --host noaddr
expect_rc 2
expect_err 'panic: VM noaddr is left out of the inventory: no address or OS\n'
kv stop web1
expect_rc 0
echo "all inventory checks passed"
