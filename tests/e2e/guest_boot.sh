#!/usr/bin/env bash
# A real Debian guest made by create boots with the real QEMU, takes its seed from cloud-init
# and lets the admin in over SSH with the key, at the address and under the host name asked
# for; inside, korvel-se runs under the guest's systemd across a reboot and a power-off;
# update-cloud then moves it to a new key, address and user-data of the admin's own, a refresh
# moves it onto a kept base and resize makes it bigger; last, exported and imported under a new
# name, it boots again. The image is
# built once from Debian's packages (tests/guest/debian_image.sh) and placed at the image cache
# path as an admin would place one by hand. Everything runs in the case's own mount, network and pid
# namespace: br0 192.168.86.1/24 exists only there.
if [ "${KORVEL_IN_NS:-}" != 1 ]; then
  skip_rc=77
  [ "${CI:-}" = true ] && skip_rc=1  # under CI a case that cannot run is a failure
  command -v qemu-system-x86_64 >/dev/null || { echo "skipped: qemu-system-x86_64 is not installed"; exit "$skip_rc"; }
  [ "$(id -u)" = 0 ] || { echo "skipped: the end-to-end cases need root for their namespace"; exit 77; }
  # Built before the namespace is entered: debootstrap needs the apt mirror.
  image_log=$(mktemp /tmp/korvel-guest-image.XXXXXX)
  if ! GUEST_IMAGE_DIR=$("$(dirname "$0")/../guest/debian_image.sh" 2>"$image_log"); then
    echo "skipped: the guest image could not be built here (is the apt mirror reachable?):"
    tail -5 "$image_log"
    rm -f "$image_log"
    exit "$skip_rc"
  fi
  rm -f "$image_log"
  export GUEST_IMAGE_DIR
fi
KORVEL_PID_NS=1
source "$(dirname "$0")/lib.sh"
command -v ssh >/dev/null || missing_tool "ssh (openssh-client) is not installed"
allow_bridge
ip addr add 192.168.86.1/24 dev br0

# The image has no boot loader, and KVM guests make no progress on some machines: the wrapper
# runs the real QEMU with create's and start's arguments, adds the image's kernel and initrd,
# and, unless KORVEL_GUEST_ACCEL=kvm, turns the KVM options into QEMU's own emulation.
real_qemu=$(command -v qemu-system-x86_64)
accel=${KORVEL_GUEST_ACCEL:-tcg}
keep_kvm=
[ "$accel" = tcg ] || keep_kvm=--keep-kvm
stand_in qemu-system-x86_64 <<SH
#!/bin/bash
exec "$EMULATED_QEMU" $keep_kvm "$real_qemu" \\
  -kernel "$GUEST_IMAGE_DIR/vmlinuz" -initrd "$GUEST_IMAGE_DIR/initrd.img" \\
  -append "root=/dev/vda rw console=ttyS0 net.ifnames=0" -- "\$@"
SH
if [ "$accel" = tcg ]; then
  echo "the guest runs under QEMU's emulation (TCG); KORVEL_GUEST_ACCEL=kvm runs it under KVM"
else
  echo "the guest runs under KVM"
fi

mkdir -p "$IMAGES"
ln -s "$GUEST_IMAGE_DIR/debian-12.qcow2" "$IMAGES/debian-13.qcow2"
ssh-keygen -q -t ed25519 -N '' -C first@admin -f "$T/first"
ssh-keygen -q -t ed25519 -N '' -C second@admin -f "$T/second"
ssh-keygen -q -t ed25519 -N '' -C carol@admin -f "$T/carol"
# The admin's own user-data: a users: list without the catalogue's user (which cost access
# with other tools), a file and a command; for the second boot, a script.
cat >"$T/own.yaml" <<YAML
#cloud-config
users:
  - name: carol
    shell: /bin/sh
    ssh_authorized_keys:
      - $(cat "$T/carol.pub")
write_files:
  - path: /etc/korvel-own.txt
    content: "written by the admin's user-data\\n"
runcmd:
  - [sh, -c, "id -un > /var/tmp/korvel-own-runcmd"]
YAML
cat >"$T/own.sh" <<'SCRIPT'
#!/bin/sh
echo "a script of the admin's, run by $(id -un)" >/var/tmp/korvel-own-script
SCRIPT
export HOME=$T/home

# The guest's serial console since its last start, as korvel-se keeps it.
console_log() { "$KORVEL_BIN" console boot1 --log --lines "${1:-30}"; }

# Runs a command in the guest at address $1 with key $2 as the catalogue's user (or as
# $GUEST_USER).
in_guest() {
  local address=$1 key=$2
  shift 2
  ssh -i "$key" -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
    -o ConnectTimeout=5 -o ServerAliveInterval=5 -o ServerAliveCountMax=3 -o LogLevel=ERROR "${GUEST_USER:-debian}@$address" "$@"
}
# Waits, at most ten minutes, until key $2 logs in at address $1, and says how long it took.
await_ssh() {
  local started=$SECONDS
  for _ in $(seq 120); do
    if in_guest "$1" "$2" true 2>/dev/null; then
      echo "SSH at $1 after $((SECONDS - started)) s"
      return 0
    fi
    sleep 5
  done
  fail "no SSH login at $1 within ten minutes; the console said: $(console_log)"
}
# The guest's checks: host name, address and route on eth0, name servers, sudo, cloud-init.
check_guest() {
  local address=$1 key=$2
  expect_eq "$(in_guest "$address" "$key" hostname)" boot1 "host name"
  in_guest "$address" "$key" ip -4 -o addr show dev eth0 | holds " inet $address/24 " ||
    fail "eth0: $(in_guest "$address" "$key" ip -4 -o addr show dev eth0)"
  in_guest "$address" "$key" ip route show default | holds '^default via 192.168.86.1 dev eth0' ||
    fail "default route: $(in_guest "$address" "$key" ip route show default)"
  servers=$(in_guest "$address" "$key" cat /etc/resolv.conf | awk '$1 == "nameserver" {print $2}' | tr '\n' ' ')
  expect_eq "$servers" "192.168.86.1 8.8.8.8 " "name servers"
  expect_eq "$(in_guest "$address" "$key" sudo -n id -un 2>/dev/null)" root "passwordless sudo"
  status=$(in_guest "$address" "$key" cloud-init status --wait --long 2>&1 || true)
  grep -q '^status: done$' <<<"$status" ||
    fail "cloud-init: $status $(in_guest "$address" "$key" sudo -n grep -E "'(WARNING|ERROR|Traceback)'" /var/log/cloud-init.log 2>/dev/null | tail -20)"
  # Warnings pass: cloud-init 22.4's schema does not know the seed's create_home key, which it
  # then ignores (a home is made anyway).
  errors=$(in_guest "$address" "$key" sudo -n grep -E "'(ERROR|CRITICAL|Traceback)'" /var/log/cloud-init.log 2>/dev/null || true)
  [ -z "$errors" ] || fail "cloud-init's log: $errors"
  in_guest "$address" "$key" test -d /home/debian || fail "no home for debian"
}

# Waits, at most ten minutes, until the guest at $1 answers with key $2 from a boot other than
# boot id $3, and says how long it took.
await_reboot() {
  local started=$SECONDS id
  for _ in $(seq 120); do
    id=$(in_guest "$1" "$2" cat /proc/sys/kernel/random/boot_id 2>/dev/null) || id=$3
    if [ "$id" != "$3" ]; then
      echo "rebooted: SSH at $1 after $((SECONDS - started)) s"
      return 0
    fi
    sleep 5
  done
  fail "no new boot at $1 within ten minutes; the console said: $(console_log)"
}

# korvel-se under the guest's own systemd (PID 1 there, as on an admin's host): the program and
# its unit installed as scripts/install installs them, stand-in QEMUs that log to the serial
# console, two guests marked for autostart and one started from an ssh session. The guest
# reboots; the marked guests come up in order, each in a scope of its own, and the one of the
# session outlives it. At the power-off that follows, the unit's stop shuts each down through
# korvel-se shutdown (see the checks after it).
guest_systemd() {
  local address=$1 key=$2 files=$T/guest-files inside=$KORVEL_SOURCE_DIR/tests/guest/inside
  DESTDIR=$files cmake --install "$KORVEL_BUILD_DIR" --prefix /usr/local >"$T/install.log" 2>&1 ||
    fail "install: $(cat "$T/install.log")"
  install -m 755 "$inside/qemu-system-x86_64" "$inside/ssh" "$files/usr/local/bin/"
  install -D -m 644 "$inside/test.conf" "$files/etc/systemd/system/korvel-se-guests.service.d/test.conf"
  install -D -m 644 "$inside/korvel-test-br0.service" "$files/etc/systemd/system/korvel-test-br0.service"
  install -D -m 644 "$inside/kill-user-processes.conf" "$files/etc/systemd/logind.conf.d/kill-user-processes.conf"
  # The sanitizers' run-time libraries, for a sanitized build.
  mkdir -p "$files/usr/local/lib"
  ldd "$KORVEL_BIN" | awk '$3 ~ /\/lib(a|ub)san/ {print $3}' | xargs -r cp -L -t "$files/usr/local/lib/"
  local g n=100
  for g in alpha beta gamma; do
    n=$((n + 1))
    mkdir -p "$files/var/lib/stavra/vms/$g"
    printf debian >"$files/var/lib/stavra/vms/$g/os.name"
    printf '192.168.86.%s' "$n" >"$files/var/lib/stavra/vms/$g/vm.ip"
    printf '0a:1b:2c:3d:4e:%02x' "$n" >"$files/var/lib/stavra/vms/$g/vm.mac"
  done
  tar -C "$files" -cf - usr etc var | in_guest "$address" "$key" sudo -n tar -C / --no-overwrite-dir -xf - ||
    fail "could not copy korvel-se into the guest"
  in_guest "$address" "$key" sudo -n sh -ec "'ldconfig; systemctl daemon-reload
    systemctl enable korvel-se-guests.service korvel-test-br0.service 2>&1
    korvel-se autostart beta on --order 1 --delay 3; korvel-se autostart alpha on --order 2
    korvel-se autostart'" >"$T/setup.log" 2>&1 || fail "set-up in the guest: $(cat "$T/setup.log")"
  local boot
  boot=$(in_guest "$address" "$key" cat /proc/sys/kernel/random/boot_id)
  in_guest "$address" "$key" sudo -n systemctl reboot 2>/dev/null || true
  await_reboot "$address" "$key" "$boot"
  in_guest "$address" "$key" systemctl --version | head -1
  # The unit is active at once and held up no boot; its guests come up meanwhile (two minutes
  # at most), each outcome in the journal.
  expect_eq "$(in_guest "$address" "$key" sudo -n systemctl is-active korvel-se-guests.service)" active "korvel-se-guests.service after the boot"
  in_guest "$address" "$key" 'for i in $(seq 120); do sudo -n journalctl -b -u korvel-se-guests.service -o cat | grep -qx "autostart: 2 of 2 marked VMs running" && exit 0; sleep 1; done; exit 1' ||
    fail "the marked guests did not come up: $(in_guest "$address" "$key" sudo -n journalctl -b -u korvel-se-guests.service -o cat)"
  local log
  log=$(in_guest "$address" "$key" cat /run/korvel-standin.log)
  expect_eq "$(awk '$3 == "started" {print $2}' <<<"$log" | tr '\n' ' ')" "beta alpha " "autostart order ($log)"
  awk '$3 == "started" {t[$2] = $5} END {exit !(t["alpha"] - t["beta"] >= 3)}' <<<"$log" ||
    fail "alpha did not wait for beta's delay: $log"
  journal=$(in_guest "$address" "$key" sudo -n journalctl -b -u korvel-se-guests.service -o cat)
  for line in 'autostart: beta: VM started: beta' 'autostart: beta: waiting 3 s before the next VM' \
    'autostart: alpha: VM started: alpha' 'autostart: 2 of 2 marked VMs running'; do
    grep -qxF "$line" <<<"$journal" || fail "the journal lacks [$line]: $journal"
  done
  ! grep -q 'not in a systemd unit' <<<"$journal" || fail "a guest was left outside a unit: $journal"
  # From an ssh session that ends at once, beside a process of that session's own.
  local control
  control=$(in_guest "$address" "$key" 'sudo -n korvel-se start gamma >/dev/null 2>&1 && { setsid sleep 600 </dev/null >/dev/null 2>&1 & echo $!; }')
  [ -n "$control" ] || fail "could not start gamma from a session"
  in_guest "$address" "$key" "for i in \$(seq 30); do [ -d /proc/$control ] || exit 0; sleep 1; done; exit 1" ||
    fail "the session's own process outlived the session: KillUserProcesses did not act"
  for g in alpha beta gamma; do
    expect_eq "$(in_guest "$address" "$key" sudo -n systemctl is-active "korvel-se-$g.scope")" active "korvel-se-$g.scope"
    in_guest "$address" "$key" sudo -n sh -c "'grep -q machine.slice/korvel-se-$g.scope /proc/\$(cat /var/lib/stavra/vms/$g/vm.pid)/cgroup'" ||
      fail "$g is not in its scope: $(in_guest "$address" "$key" sudo -n korvel-se list)"
    in_guest "$address" "$key" sudo -n korvel-se status "$g" >/dev/null || fail "$g does not run"
  done
  echo "systemd in the guest: autostart in order, each guest in its scope, gamma outlived its session"
}

# The admin's first key lives in the home of the user who runs korvel-se through sudo: a
# passwd entry of this namespace's own.
mkdir -p "$T/tester/.ssh"
cp "$T/first" "$T/tester/.ssh/id_ed25519"
cp "$T/second" "$T/tester/second"
chown -R 4242:4242 "$T/tester"
{ cat /etc/passwd; echo "tester:x:4242:4242::$T/tester:/bin/sh"; } >"$T/passwd"
mount --bind "$T/passwd" /etc/passwd
# As sudo runs it: ssh and cp then run their client as tester.
as_sudo() { KV_PREFIX="env SUDO_USER=tester SUDO_UID=4242 SUDO_GID=4242" kv "$@"; }
as_tester() { setpriv --reuid=4242 --regid=4242 --init-groups env HOME="$T/tester" "$@"; }

kv create boot1 --os debian --pubkey-path "$T/first.pub" --ip 192.168.86.20 --user-data "$T/own.yaml"
expect_rc 0
kv start boot1
expect_rc 0
guest=$(tr -d '\n' <"$VMS/boot1/vm.pid")
# wait returns once SSH answers: a login right after it succeeds at once.
KV_PREFIX="timeout 700 env SUDO_USER=tester" kv wait boot1 --timeout 600 --cloud-init
[ "$RC" = 0 ] || fail "wait: $(cat "$T/err"); the console said: $(console_log)"
cat "$T/out"
[[ $(cat "$T/out") =~ ^VM\ ready:\ boot1\ \(SSH\ after\ [0-9]+\ s,\ [0-9]+\ s\ after\ its\ start\)$ ]] || fail "wait: $(cat "$T/out" "$T/err")"
in_guest 192.168.86.20 "$T/first" true || fail "no login right after wait"
check_guest 192.168.86.20 "$T/first"
# The admin's user-data took effect beside ours: the file, the command, the second user with
# its own key.
expect_eq "$(in_guest 192.168.86.20 "$T/first" cat /etc/korvel-own.txt)" "written by the admin's user-data" "the admin's file"
expect_eq "$(in_guest 192.168.86.20 "$T/first" cat /var/tmp/korvel-own-runcmd)" root "the admin's command"
expect_eq "$(GUEST_USER=carol in_guest 192.168.86.20 "$T/carol" id -un)" carol "the admin's own user"
GUEST_USER=carol in_guest 192.168.86.20 "$T/first" true 2>/dev/null && fail "the guest's key logs in as the admin's user"
# ssh as the catalogue's user with the invoking user's key; the host key is recorded.
# The host made the guest's host keys and pinned them before its first boot: ssh checks them
# strictly (StrictHostKeyChecking=yes) and records nothing.
pinned=$(cat "$VMS/boot1/known_hosts")
as_sudo ssh boot1 -o BatchMode=yes -- hostname
expect_rc 0; expect_out 'boot1\n'
grep -q 'Permanently added' "$T/err" && fail "ssh recorded a host key: $(cat "$T/err")"
expect_eq "$(cat "$VMS/boot1/known_hosts")" "$pinned" "known_hosts after the first ssh"
for type in ed25519 ecdsa rsa; do
  served=$(in_guest 192.168.86.20 "$T/first" sudo -n cat "/etc/ssh/ssh_host_${type}_key.pub" 2>/dev/null | awk '{print $1, $2}')
  grep -qF "korvel-se-guest $served" <<<"$pinned" || fail "the guest serves another $type key: $served"
done
# A server at the guest's address with other keys than the pinned ones, as whoever took the
# address first on the bridge would be: refused, nothing recorded. (The guest itself, seen
# from a record that pins other keys.)
mkdir -p "$VMS/impostor/host_keys"
printf debian >"$VMS/impostor/os.name"
printf 192.168.86.20 >"$VMS/impostor/vm.ip"
for type in ed25519 ecdsa rsa; do
  ssh-keygen -q -t "$type" -N '' -C '' -f "$VMS/impostor/host_keys/ssh_host_${type}_key"
  echo "korvel-se-guest $(cat "$VMS/impostor/host_keys/ssh_host_${type}_key.pub")"
done >"$VMS/impostor/known_hosts"
hold_pid_file "$VMS/impostor/vm.pid" >/dev/null
as_sudo ssh impostor -o BatchMode=yes -- hostname
expect_rc 255
grep -qE 'Host key verification failed|IDENTIFICATION HAS CHANGED' "$T/err" || fail "a key that is not pinned was let through: $(cat "$T/err")"
rm -rf "${VMS:?}/impostor"
as_sudo ssh boot1 -o BatchMode=yes -- exit 3
expect_rc 3
# cp in and out, byte for byte.
head -c 200000 /dev/urandom >"$T/blob"
as_sudo cp "$T/blob" boot1:/tmp/blob
expect_rc 0
as_sudo cp boot1:/tmp/blob "$T/tester/blob.back"
expect_rc 0
cmp "$T/blob" "$T/tester/blob.back" || fail "the copy back differs"
expect_eq "$(stat -c %u "$T/tester/blob.back")" 4242 "owner of what cp wrote under sudo"
kv list
grep -q '│ boot1 │ running │ debian │ 192.168.86.20 │' "$T/out" || fail "list: $(cat "$T/out")"
# The serial console, attached through the installed program on a terminal: the guest's
# getty answers a line feed with its login prompt; the log holds the boot and cloud-init's end.
DESTDIR=$T/inst cmake --install "$KORVEL_BUILD_DIR" --prefix /usr/local >"$T/install.log" 2>&1 ||
  fail "install: $(cat "$T/install.log")"
installed=$T/inst/usr/local/bin/korvel-se
python3 "$HELPERS/console_pty.py" "$installed" boot1 '\r' 'boot1 login:' 120 >"$T/pty.out" ||
  fail "the console on a terminal: $(tail -5 "$T/pty.out"); the console said: $(console_log)"
"$installed" console boot1 --log --lines 100000 >"$T/console.txt"
grep -qaE 'Cloud-init v\. .* finished at ' "$T/console.txt" || fail "console --log lacks cloud-init's end: $(tail -20 "$T/console.txt")"
guest_systemd 192.168.86.20 "$T/first"
# shutdown presses the ACPI power button: the guest powers itself off, with no ssh to ask (the
# client on PATH fails, and says so were it run), no key and no signal needed.
mkdir -p "$T/blocked"
cat >"$T/blocked/ssh" <<SH
#!/bin/sh
echo "ssh run: \$*" >>"$T/blocked.log"
exit 255
SH
chmod 755 "$T/blocked/ssh"
# A file written just before: a power-off the guest does itself loses nothing (checked at the
# next boot), as a signal to QEMU, a power cut, would.
in_guest 192.168.86.20 "$T/first" 'cp /etc/os-release ~/config-backup' || fail "could not write the file"
KV_PREFIX="env PATH=$T/blocked:$PATH SUDO_USER=tester" kv shutdown boot1 --timeout 300
expect_rc 0; expect_out 'VM shut down: boot1 (ACPI power button)\n'
expect_absent "$T/blocked.log"
process_gone "$guest" || fail "shutdown returned while QEMU $guest still runs"
console_log 100000 >"$T/console.txt"
grep -qa 'reboot: Power down' "$T/console.txt" || fail "the guest did not power itself off: $(tail -5 "$T/console.txt")"
grep -qaiE 'power (key|button)' "$T/console.txt" || echo "(the console does not name the power key; logind logs it to the journal)"
# Inside, on the way down, korvel-se-guests.service asked each guest to power off, before
# systemd stopped their scopes: the stand-ins saw the request and no signal.
last_words=$(sed -n '/korvel-standin: .* started/,$p' "$T/console.txt" | tr -d '\r')
for g in alpha beta gamma; do
  for line in "korvel-standin-ssh: $g asked to power off" "VM shut down: $g"; do
    grep -qaF "$line" <<<"$last_words" || fail "the power-off lacks [$line]: $(grep -a korvel <<<"$last_words")"
  done
  grep -qaE "^korvel-standin: $g got the shutdown request at " <<<"$last_words" ||
    fail "$g did not get the shutdown request: $(grep -a korvel <<<"$last_words")"
done
! grep -qaE '^korvel-standin: .* got SIG' <<<"$last_words" || fail "a guest was signalled: $(grep -a 'got SIG' <<<"$last_words")"
expect_absent "$VMS/boot1/vm.pid"

# Debian publishes a newer build at its moving address: refresh keeps the stopped guest's base
# under its digest's name and moves the guest's overlay onto it; the guest boots from it below.
source "$HELPERS/../../helpers/https_proxy.sh"
make_test_pki "$T/pki"
qemu-img create -q -f qcow2 "$T/newer.qcow2" 64M
printf '%s  debian-13-generic-amd64.qcow2\n' "$(sha512sum "$T/newer.qcow2" | cut -d' ' -f1)" >"$T/sums.latest"
printf '{"cloud.debian.org/images/cloud/trixie/latest/debian-13-generic-amd64.qcow2": {"body_file": "%s"},
  "cloud.debian.org/images/cloud/trixie/latest/SHA512SUMS": {"body_file": "%s"}}' "$T/newer.qcow2" "$T/sums.latest" >"$T/proxy.json"
start_https_proxy 18443 "$T/pki/trusted-server.crt" "$T/pki/trusted-server.key" "$T/proxy.json" "$T/proxy.log" ||
  fail "the proxy did not start"
echo "$PROXY_PID" >>"$T/started.pids"
KV_PREFIX="env HTTPS_PROXY=http://127.0.0.1:18443" kv images refresh debian
[ "$RC" = 0 ] || fail "refresh: $(cat "$T/out" "$T/err")"
kept=$(find "$IMAGES" -name 'debian-13@*.qcow2' ! -name '*.sha512')
qemu-img info "$VMS/boot1/disk.qcow2" | holds -F "backing file: $kept" || fail "boot1 does not rest on the kept base: $(qemu-img info "$VMS/boot1/disk.qcow2")"
cmp "$T/newer.qcow2" "$IMAGES/debian-13.qcow2" || fail "the catalogue's image is not the newer build"
echo "refresh kept the old base as $kept and moved boot1 onto it"

# The new address in its IPv4-mapped IPv6 form: the guest gets the IPv4 address (check_guest).
kv update-cloud boot1 --pubkey-path "$T/second.pub" --ip ::ffff:192.168.86.21 --user-data "$T/own.sh"
expect_rc 0
# The new seed hands the guest the same host keys: nothing to forget.
expect_eq "$(cat "$VMS/boot1/known_hosts")" "$pinned" "known_hosts after update-cloud"
# A bigger guest from the next boot on: its cloud-init grows the root file system to the disk.
kv resize boot1 --cpus 2 --memory 1536 --disk 14
expect_rc 0
kv start boot1
expect_rc 0
guest=$(tr -d '\n' <"$VMS/boot1/vm.pid")
await_ssh 192.168.86.21 "$T/second"
check_guest 192.168.86.21 "$T/second"
in_guest 192.168.86.21 "$T/second" 'cmp /etc/os-release ~/config-backup' ||
  fail "the file written before the power-off did not survive it"
in_guest 192.168.86.21 "$T/first" true 2>/dev/null && fail "the first key still logs in"
expect_eq "$(in_guest 192.168.86.21 "$T/second" cat /var/tmp/korvel-own-script)" "a script of the admin's, run by root" "the admin's script"
expect_eq "$(in_guest 192.168.86.21 "$T/second" nproc)" 2 "CPUs after resize"
memory=$(in_guest 192.168.86.21 "$T/second" awk "'/^MemTotal:/ {print \$2}'" /proc/meminfo)
(( memory > 1300 * 1024 && memory <= 1536 * 1024 )) || fail "memory after resize: $memory kB"
root=$(in_guest 192.168.86.21 "$T/second" df -B1 --output=size / | tail -1)
(( root > 13 << 30 )) || fail "the root file system did not grow to the disk: $root bytes; $(in_guest 192.168.86.21 "$T/second" sudo -n grep -i resize /var/log/cloud-init.log | tail -5)"
echo "after resize: 2 CPUs, $((memory / 1024)) MiB, a root file system of $((root >> 20)) MiB"
# The first boot ended cleanly: no journal to replay.
console_log 100000 >"$T/console.txt"
! grep -qaE 'recovery complete|orphan inode' "$T/console.txt" || fail "the file system needed recovery: $(grep -aE 'recovery|orphan' "$T/console.txt")"
# New host keys, new key: through the agent, with no warning about a changed host key.
# tester's own agent: the client runs as tester.
eval "$(as_tester env TMPDIR="$T/tester" ssh-agent -s)" >/dev/null
echo "$SSH_AGENT_PID" >>"$T/started.pids"
as_tester env SSH_AUTH_SOCK="$SSH_AUTH_SOCK" ssh-add -q "$T/tester/second"
as_sudo ssh boot1 -o BatchMode=yes -- hostname
expect_rc 0; expect_out 'boot1\n'
grep -qE 'IDENTIFICATION HAS CHANGED|DNS SPOOFING|Host key verification failed|Permanently added' "$T/err" && fail "a host key warning: $(cat "$T/err")"
kill "$SSH_AGENT_PID"
umount /etc/passwd
# stop asks the guest to power off and waits: no signal had to end it (which it would say).
kv stop boot1 --timeout 300
expect_rc 0
expect_out 'VM stopped: boot1\n'
expect_err ''
process_gone "$guest" || fail "stop returned while QEMU $guest still runs"
grep -qa 'reboot: Power down' "$VMS/boot1/console.log" || fail "stop did not let the guest power itself off"
# Exported and imported as a new guest, after the source is gone: it boots from its one file
# with the source's files and a name and address of its own.
kv export boot1 "$T/boot1.tar"
[ "$RC" = 0 ] || fail "export: $(cat "$T/out" "$T/err")"
kv_in $'YES\n' delete boot1
expect_rc 0
expect_absent "$VMS/boot1"
kv import "$T/boot1.tar" boot2 --ip 192.168.86.22
[ "$RC" = 0 ] || fail "import: $(cat "$T/out" "$T/err")"
rm "$T/boot1.tar"
kv start boot2
expect_rc 0
await_ssh 192.168.86.22 "$T/second"
expect_eq "$(in_guest 192.168.86.22 "$T/second" hostname)" boot2 "the imported guest's host name"
in_guest 192.168.86.22 "$T/second" 'cmp /etc/os-release ~/config-backup' || fail "the imported guest lacks the source's files"
expect_eq "$(in_guest 192.168.86.22 "$T/second" cat /etc/korvel-own.txt)" "written by the admin's user-data" "the source's file in the imported guest"
kv stop boot2 --timeout 300
expect_rc 0
kv_in $'YES\n' delete boot2
expect_rc 0

echo "a real guest booted, took its seed and let the admin in, four times (one a reboot inside, one as an imported copy), in $SECONDS s"
