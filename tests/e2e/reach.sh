#!/usr/bin/env bash
# Reaching a guest without booting one: wait against listeners of the case's own on the
# guest's address inside the namespace, ssh, scp and ssh-config through recording stand-ins,
# shutdown's fallback with the real ssh, and the known-hosts file a new seed forgets.
source "$(dirname "$0")/lib.sh"
printf '%s\n' "$KEY_TEXT" >"$T/k.pub"

# A running stand-in guest g at 192.168.86.50, an address this namespace answers for.
reach_case() {
  add_bridge
  ip link set br0 up
  ip addr add 192.168.86.50/24 dev br0
  daemonising_qemu
  make_guest g debian 192.168.86.50
  kv start g
  expect_rc 0
}

# A listener on 192.168.86.50:22 of the case's own: after $1 seconds it listens (and says so in
# $T/listening), and greets each connection with $2 (or never, when $2 is empty), $3 seconds
# (default 0) after accepting it. Each connection adds a line to $T/accepted.
listener() {
  rm -f "$T/listening" "$T/accepted"
  python3 -c 'import socket, sys, threading, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
time.sleep(float(sys.argv[1]))
s.bind(("192.168.86.50", 22)); s.listen(8)
open(sys.argv[4] + "/listening", "w").close()
held = []
def greet(c):
    time.sleep(float(sys.argv[3]))
    c.sendall(sys.argv[2].encode())
while True:
    c = s.accept()[0]; held.append(c)
    with open(sys.argv[4] + "/accepted", "a") as f:
        f.write("connection\n")
    if sys.argv[2]:
        threading.Thread(target=greet, args=(c,), daemon=True).start()' "$1" "$2" "${3:-0}" "$T" &
  echo $! >>"$T/started.pids"
}

case_wait_says_what_it_last_saw() {
  reach_case
  local t0
  t0=$SECONDS
  kv wait g --timeout 2
  expect_rc 2
  expect_err 'panic: VM g did not answer SSH at 192.168.86.50:22 within 2 s (last seen: refused)\n'
  (( SECONDS - t0 <= 15 )) || fail "a 2 s wait took $((SECONDS - t0)) s"
  listener 0 ""
  await_file "$T/listening"
  kv wait g --timeout 2
  expect_rc 2
  expect_err 'panic: VM g did not answer SSH at 192.168.86.50:22 within 2 s (last seen: connected without a banner)\n'
  kv wait g --timeout 0
  expect_rc 2; grep -q 'invalid --timeout: 0' "$T/err" || fail "timeout 0: $(cat "$T/err")"
  kv stop g
  kv wait g
  expect_rc 2; grep -q '^panic: VM is not running: g' "$T/err" || fail "stopped: $(cat "$T/err")"
  kv wait nobody
  expect_rc 2; grep -q '^panic: VM does not exist: nobody' "$T/err" || fail "absent: $(cat "$T/err")"
}

# A stand-in ssh that refuses the key ("Permission denied", ssh's 255) for its first $1 logins
# and lets the next ones in; each login adds its arguments, one line, to $T/logins.
login_stand_in() {
  rm -f "$T/logins"
  stand_in ssh <<SH
#!/bin/sh
echo "\$*" >>"$T/logins"
[ "\$(wc -l <"$T/logins")" -gt $1 ] && exit 0
echo "${2:-ubuntu@192.168.86.50: Permission denied (publickey).}" >&2
exit 255
SH
}
ready_line='^VM ready: g \(SSH after ([0-9]+) s, ([0-9]+) s after its start\)$'

case_wait_returns_soon_after_the_banner() {
  reach_case
  login_stand_in 0
  listener 2 $'SSH-2.0-stand-in\r\n'
  kv wait g --timeout 20
  expect_rc 0
  # Not before the banner; how soon after it is the benchmark's to say, not a timed test's.
  [[ $(cat "$T/out") =~ $ready_line ]] || fail "ready line: $(cat "$T/out")"
  (( BASH_REMATCH[1] >= 2 )) || fail "ready before the banner: $(cat "$T/out")"
  (( BASH_REMATCH[2] >= BASH_REMATCH[1] )) || fail "the start came after the wait began: $(cat "$T/out")"
}

# The banner is not enough: wait logs in as the admin would (the pinned host key, no prompt)
# and is ready only once that works, trying again while the key is refused.
case_wait_is_ready_only_once_a_login_works() {
  reach_case
  login_stand_in 2
  listener 0 $'SSH-2.0-stand-in\r\n'
  await_file "$T/listening"
  kv wait g --timeout 60
  expect_rc 0
  [[ $(cat "$T/out") =~ $ready_line ]] || fail "ready line: $(cat "$T/out")"
  expect_eq "$(wc -l <"$T/logins")" 3 "logins tried"
  local args
  args=$(head -1 "$T/logins")
  for want in "StrictHostKeyChecking=" "BatchMode=yes" "debian@192.168.86.50 true"; do
    [[ $args == *"$want"* ]] || fail "login arguments lack $want: $args"
  done
}

# A refusal that waiting cannot mend ends the wait at once with ssh's reason: a host key that is
# not the guest's, or a key still refused once cloud-init says it finished. A refusal while
# cloud-init works is waited out to the timeout, which says what ssh last said.
case_wait_ends_at_once_when_a_login_never_will_work() {
  reach_case
  listener 0 $'SSH-2.0-stand-in\r\n'
  await_file "$T/listening"
  login_stand_in 99 'Host key verification failed.'
  kv wait g --timeout 60
  expect_rc 2
  expect_err 'panic: VM g: cannot log in at 192.168.86.50: Host key verification failed.\n'
  expect_eq "$(wc -l <"$T/logins")" 1 "logins with a changed host key"
  login_stand_in 99
  kv wait g --timeout 2
  expect_rc 2
  expect_err 'panic: VM g answered SSH at 192.168.86.50:22 but did not let a login in within 2 s (last seen: ubuntu@192.168.86.50: Permission denied (publickey).)\n'
  printf 'Cloud-init v. 24.1 finished at Mon, 21 Dec 2026 06:00:00 +0000. Datasource DataSourceNoCloud.  Up 41.50 seconds\r\n' >>"$VMS/g/console.log"
  login_stand_in 99
  kv wait g --timeout 60
  expect_rc 2
  expect_err 'panic: VM g: cannot log in at 192.168.86.50: ubuntu@192.168.86.50: Permission denied (publickey).\n'
  expect_eq "$(wc -l <"$T/logins")" 1 "logins after cloud-init finished"
}

# A server slow to greet, as sshd in a guest under emulation on a busy host: wait holds the one
# connection until the banner comes, instead of giving it up and opening others.
case_wait_holds_one_connection_until_the_banner() {
  reach_case
  listener 0 $'SSH-2.0-stand-in\r\n' 5
  await_file "$T/listening"
  login_stand_in 0
  kv wait g --timeout 30
  expect_rc 0
  [[ $(cat "$T/out") =~ $ready_line ]] || fail "ready line: $(cat "$T/out")"
  (( BASH_REMATCH[1] >= 5 )) || fail "ready before the banner: $(cat "$T/out")"
  expect_eq "$(wc -l <"$T/accepted")" 1 "connections made"
}

# A timeout names the console's last line as well, control characters shown as "?".
case_a_timeout_names_the_console_line() {
  reach_case
  printf 'Booting...\r\nLoading \033]0;title\007initrd\r\n\r\n' >"$VMS/g/console.log"
  kv wait g --timeout 1
  expect_rc 2
  expect_err 'panic: VM g did not answer SSH at 192.168.86.50:22 within 1 s (last seen: refused)\n\tThe console'"'"'s last line: Loading ?]0;title?initrd\n'
}

# cloud-init's answer comes from the guest: its control characters never reach the terminal.
case_wait_for_cloud_init_shows_the_guests_words_safely() {
  reach_case
  listener 0 $'SSH-2.0-stand-in\r\n'
  await_file "$T/listening"
  stand_in ssh <<'SH'
#!/bin/sh
printf 'status: error\033]0;owned\007\r\nmore\n'
exit 1
SH
  kv wait g --timeout 20 --cloud-init
  expect_rc 2
  expect_err 'panic: VM g: cloud-init reports:\n\tstatus: error?]0;owned?\n\tmore\n\t\n'
}

case_an_interrupt_ends_the_wait_at_once() {
  reach_case
  listener 0 ""  # takes the connection and never greets: the wait is under way once it comes
  await_file "$T/listening"
  with_default_signals "$KORVEL_BIN" wait g --timeout 60 >"$T/out" 2>"$T/err" &
  local cmd=$! rc=0 t0
  await_file "$T/accepted"
  t0=$(date +%s%N)
  kill -INT "$cmd"
  wait "$cmd" || rc=$?
  expect_eq "$rc" 130 "exit status after SIGINT during wait"
  (( ($(date +%s%N) - t0) / 1000000 < 5000 )) || fail "the wait did not end at once"
}

# A full host disk: QEMU holds the guest at the failed write (io-error, the disk's io-status
# nospace). status and info name it; resume sends cont once space is back.
case_a_guest_paused_by_a_full_disk() {
  reach_case
  local qmp
  qmp=$(control_dir g)/qmp
  python3 "$HELPERS/qmp_stand_in.py" "$qmp" io-error nospace "$T/qmp.log" &
  echo $! >>"$T/started.pids"
  await_file "$qmp.ready"
  kv status g
  expect_rc 150; expect_out 'paused\n'
  expect_err "korvel-se: VM g is paused (io-error): a disk write failed: no space left on the host's disk; free some, then resume it; korvel-se resume g lets it go on\n"
  kv info g --json
  python3 -c 'import json, sys
g = json.load(open(sys.argv[1]))["guests"][0]
assert g["state"] == "running", g
assert g["paused"] == {"status": "io-error", "reason": "a disk write failed: no space left on the host'"'"'s disk; free some, then resume it"}, g' "$T/out" ||
    fail "info --json: $(cat "$T/out")"
  kv resume g
  expect_rc 0; expect_out 'VM resumed: g\n'
  grep -qx cont "$T/qmp.log" || fail "no cont: $(cat "$T/qmp.log")"
  kv status g
  expect_rc 0; expect_out 'running\n'
}

# ssh and scp through recording stand-ins: the pinned host key options, the user and address,
# the command after --, ssh's exit status; under sudo the invoking user's keys.
case_ssh_and_cp_run_the_client_with_the_pinned_key() {
  reach_case
  stand_in ssh <<SH
#!/bin/sh
printf '%s\n' "\$@" >"$T/ssh.args"
exit 7
SH
  stand_in scp <<SH
#!/bin/sh
printf '%s\n' "\$@" >"$T/scp.args"
SH
  local pinned="-o UserKnownHostsFile=$VMS/g/known_hosts -o StrictHostKeyChecking=accept-new -o HostKeyAlias=korvel-se-guest -o CheckHostIP=no"
  kv ssh g -p 22 -- uname -a
  expect_rc 7
  # A session to a guest that went away ends instead of hanging.
  local alive="-o ServerAliveInterval=15 -o ServerAliveCountMax=4"
  expect_eq "$(tr '\n' ' ' <"$T/ssh.args")" "$pinned $alive -p 22 -- debian@192.168.86.50 uname -a " "ssh's words"
  # Without "--", the command starts at the first word that is no option or option value.
  kv ssh g -i "$T/k" -v uname -a
  expect_eq "$(tr '\n' ' ' <"$T/ssh.args")" "$pinned $alive -i $T/k -v -- debian@192.168.86.50 uname -a " "ssh's words without --"
  # sudo's invoking user: a passwd entry of this namespace's own, with a key in its home.
  mkdir -p "$T/tester/.ssh"
  : >"$T/tester/.ssh/id_ed25519"
  { cat /etc/passwd; echo "tester:x:4242:4242::$T/tester:/bin/sh"; } >"$T/passwd"
  mount --bind "$T/passwd" /etc/passwd
  KV_PREFIX="env SUDO_USER=tester" kv ssh g
  umount /etc/passwd
  expect_rc 7
  grep -qx -- "$T/tester/.ssh/id_ed25519" "$T/ssh.args" || fail "no -i for the invoking user: $(cat "$T/ssh.args")"
  kv cp -r "$T/k.pub" g:/tmp/k.pub
  expect_rc 0
  expect_eq "$(tail -3 "$T/scp.args" | tr '\n' ' ')" "-- $T/k.pub debian@192.168.86.50:/tmp/k.pub " "scp's words"
  grep -qx -- -r "$T/scp.args" || fail "no -r"
  kv cp "$T/k.pub" "$T/other"
  expect_rc 2; grep -q 'NAME:PATH' "$T/err" || fail "cp without a guest: $(cat "$T/err")"
  kv ssh-config
  expect_out 'Host g\n  HostName 192.168.86.50\n  User debian\n  UserKnownHostsFile %s/g/known_hosts\n  HostKeyAlias korvel-se-guest\n  StrictHostKeyChecking accept-new\n  CheckHostIP no\n' "$VMS"
  kv stop g
}

# A sudoers line for korvel-se must not be one for root: under sudo, ssh and cp run the client
# as the invoking user, with that user's home, so an option (a ProxyCommand) or a local path
# (/etc/shadow) of theirs gets no more than they have. As plain root, root runs it.
case_under_sudo_the_clients_run_as_the_invoking_user() {
  reach_case
  mkdir -p "$T/tester/.ssh"
  chown -R 4242:4242 "$T/tester"
  { cat /etc/passwd; echo "tester:x:4242:4242::$T/tester:/bin/sh"; } >"$T/passwd"
  { cat /etc/group; echo "tester:x:4242:"; } >"$T/group"
  mount --bind "$T/passwd" /etc/passwd
  mount --bind "$T/group" /etc/group
  mkdir -m 1777 "$T/shared"
  stand_in ssh <<SH
#!/bin/sh
echo "\$(id -u) \$(id -g) \$HOME" >"$T/shared/ssh.who"
SH
  stand_in scp <<SH
#!/bin/sh
echo "\$(id -u)" >"$T/shared/scp.who"
cat /etc/shadow >/dev/null 2>&1 && echo read >"$T/shared/shadow"
exit 0
SH
  local sudo="env SUDO_UID=4242 SUDO_GID=4242 SUDO_USER=tester"
  KV_PREFIX=$sudo kv ssh g true
  expect_rc 0
  expect_file "$T/shared/ssh.who" "4242 4242 $T/tester"$'\n'
  KV_PREFIX=$sudo kv cp /etc/shadow g:/tmp/x
  expect_rc 0
  expect_file "$T/shared/scp.who" $'4242\n'
  expect_absent "$T/shared/shadow"
  kv ssh g true
  expect_file "$T/shared/ssh.who" "0 0 $HOME"$'\n'
  # The real client: its ProxyCommand runs as the invoking user.
  rm "$T/bin/ssh"
  KV_PREFIX=$sudo kv ssh g -o "ProxyCommand=sh -c 'id -u >$T/shared/proxy.who'" true
  expect_rc 255
  expect_file "$T/shared/proxy.who" $'4242\n'
  umount /etc/passwd /etc/group
}

# Names from before the name rules: ssh expands % and ${VAR} in its known-hosts path and splits
# it at blanks, whatever the quoting, so such a name never stands in it; ssh reads the guest's
# own file all the same (its evaluated configuration, -G, says which).
case_odd_names_reach_their_own_known_hosts() {
  add_bridge
  daemonising_qemu
  local name n=70 file
  for name in 'a b' 'p%d%%' 'x${X}' 'q"uote' 'plain'; do
    n=$((n + 1))
    make_guest "$name" debian "192.168.86.$n"
    kv start "$name"
    expect_rc 0
    echo "korvel-se-guest ssh-ed25519 AAAA$n" >"$VMS/$name/known_hosts"
    X=boom kv ssh "$name" -G
    expect_rc 0
    file=$(sed -n 's/^userknownhostsfile //p' "$T/out")
    [[ $file != *"$name"* ]] || [ "$name" = plain ] || fail "[$name]: the name stands in the path: $file"
    expect_eq "$(readlink -f -- "$file")" "$VMS/$name/known_hosts" "[$name]'s known_hosts"
    grep -qx 'hostkeyalias korvel-se-guest' "$T/out" || fail "[$name]: $(grep -i alias "$T/out")"
    kv stop "$name"
  done
}

# The host makes a guest's host keys and pins them before its first boot; a new seed keeps
# them, so known_hosts stays true; a guest made before that gets keys at its next seed.
case_the_host_keys_are_made_pinned_and_kept() {
  add_bridge
  cache_image debian
  kv create web1 --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.60
  expect_rc 0
  local pinned
  pinned=$(cat "$VMS/web1/known_hosts")
  expect_eq "$(wc -l <<<"$pinned")" 3 "pinned keys"
  echo "korvel-se-guest ssh-ed25519 AAAA" >"$VMS/web1/known_hosts"
  kv update-cloud web1 --pubkey-path "$T/k.pub"
  expect_rc 0
  expect_eq "$(cat "$VMS/web1/known_hosts")" "$pinned" "known_hosts after update-cloud"
  kv ssh-config web1
  grep -qx '  StrictHostKeyChecking yes' "$T/out" || fail "ssh-config: $(cat "$T/out")"
  # An older guest: accept-new until its next update-cloud hands it keys of ours.
  make_guest old debian 192.168.86.61
  kv ssh-config old
  grep -qx '  StrictHostKeyChecking accept-new' "$T/out" || fail "ssh-config of an older guest: $(cat "$T/out")"
  cp "$VMS/web1/disk.qcow2" "$VMS/old/disk.qcow2"
  kv update-cloud old --pubkey-path "$T/k.pub"
  expect_rc 0
  expect_eq "$(wc -l <"$VMS/old/known_hosts")" 3 "the older guest's pinned keys"
  [ "$(cat "$VMS/old/known_hosts")" != "$pinned" ] || fail "two guests share host keys"
  kv ssh-config old
  grep -qx '  StrictHostKeyChecking yes' "$T/out" || fail "ssh-config after update-cloud: $(cat "$T/out")"
}

# shutdown with no SSH server to ask and no power button (a guest without a control socket):
# ssh's own reason at once, not the timeout waited out, then stopped as stop does, and an exit
# status that says it had to (3); --force goes straight there, as asked (0).
case_shutdown_falls_back_to_stop() {
  reach_case
  local guest t0
  guest=$(tr -d '\n' <"$VMS/g/vm.pid")
  t0=$SECONDS
  KV_PREFIX="timeout 60" kv shutdown g --timeout 50
  expect_rc 3
  expect_out 'VM stopped: g\n'
  grep -q '^VM g could not be shut down from inside (ssh: .*Connection refused); stopping it$' "$T/err" ||
    fail "no word of the fallback and ssh's reason: $(cat "$T/err")"
  (( SECONDS - t0 < 40 )) || fail "the timeout was waited out after ssh failed for good"
  process_gone "$guest" || fail "the guest still runs"
  kv start g
  kv shutdown g --force
  expect_rc 0; expect_out 'VM stopped: g\n'; expect_err ''
}

run_cases
echo "all reach checks passed"
