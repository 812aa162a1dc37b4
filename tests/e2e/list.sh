#!/usr/bin/env bash
# list: every entry of the VM root in byte order, with state, OS, address and VNC endpoint.
source "$(dirname "$0")/lib.sh"

kv list
expect_rc 0; expect_out 'No VMs found.\n'; expect_err ''

# The example table: a stopped guest started once, a running guest (a process holds its pid
# file's lock, as QEMU does), a plain file.
make_guest db debian 192.168.86.21
printf '35001' >"$VMS/db/vnc.port"
sleeper=$(start_sleeper)
printf '%s' "$sleeper" >"$VMS/db/vm.pid"  # stale: a live process, but no lock (a reused pid)
make_guest web ubuntu 192.168.86.20
printf '40123\n' >"$VMS/web/vnc.port"
hold_pid_file "$VMS/web/vm.pid" >/dev/null
touch "$VMS/x"
kv list
expect_rc 0; expect_err ''
expect_out '%s\n' \
'┌──────┬─────────┬────────┬───────────────┬───────────────┬────────┐' \
'│ NAME │ STATE   │ OS     │ IP            │ VNC           │ BRIDGE │' \
'├──────┼─────────┼────────┼───────────────┼───────────────┼────────┤' \
'│ db   │ stopped │ debian │ 192.168.86.21 │ 0.0.0.0:35001 │ br0    │' \
'│ web  │ running │ ubuntu │ 192.168.86.20 │ 0.0.0.0:40123 │ br0    │' \
'│ x    │ stopped │ -      │ -             │ -             │ br0    │' \
'└──────┴─────────┴────────┴───────────────┴───────────────┴────────┘'

# Byte order (B before a, vm10 before vm2), a locked empty pid file counts as running, an empty
# vnc.port gives "0.0.0.0:", a "-" state file shows as missing, a link is listed like any entry.
rm -rf "${VMS:?}"/*
for n in vm2 vm10 a B; do mkdir "$VMS/$n"; done
hold_pid_file "$VMS/a/vm.pid" ' ' >/dev/null
: >"$VMS/a/vnc.port"
printf -- '-\n' >"$VMS/vm2/vnc.port"
printf ' fedora \n' >"$VMS/vm2/os.name"
ln -s /nonexistent "$VMS/link"
kv list
expect_rc 0
expect_out '%s\n' \
'┌──────┬─────────┬────────┬────┬──────────┬────────┐' \
'│ NAME │ STATE   │ OS     │ IP │ VNC      │ BRIDGE │' \
'├──────┼─────────┼────────┼────┼──────────┼────────┤' \
'│ B    │ stopped │ -      │ -  │ -        │ br0    │' \
'│ a    │ running │ -      │ -  │ 0.0.0.0: │ br0    │' \
'│ link │ stopped │ -      │ -  │ -        │ br0    │' \
'│ vm10 │ stopped │ -      │ -  │ -        │ br0    │' \
'│ vm2  │ stopped │ fedora │ -  │ -        │ br0    │' \
'└──────┴─────────┴────────┴────┴──────────┴────────┘'

# A multibyte name: the column is as wide in characters as the name is in bytes.
rm -rf "${VMS:?}"/*
mkdir "$VMS/knäk" "$VMS/ab"
kv list
expect_out '%s\n' \
'┌───────┬─────────┬────┬────┬─────┬────────┐' \
'│ NAME  │ STATE   │ OS │ IP │ VNC │ BRIDGE │' \
'├───────┼─────────┼────┼────┼─────┼────────┤' \
'│ ab    │ stopped │ -  │ -  │ -   │ br0    │' \
'│ knäk  │ stopped │ -  │ -  │ -   │ br0    │' \
'└───────┴─────────┴────┴────┴─────┴────────┘'

# An unreadable VM root lists nothing and reports nothing.
rm -rf "${VMS:?}"/*
mkdir "$VMS/vm1"
chmod 000 "$VMS"
RC=0
setpriv --reuid=0 --inh-caps=-all --bounding-set=-dac_override,-dac_read_search "$KORVEL_BIN" list >"$T/out" 2>"$T/err" || RC=$?
chmod 755 "$VMS"
expect_rc 0; expect_out 'No VMs found.\n'; expect_err ''

# The state directory is a plain file: the system error, exit 2.
cleanup
umount /var/lib/stavra && rmdir /var/lib/stavra && touch /var/lib/stavra
kv list
expect_rc 2; expect_err 'panic: mkdir /var/lib/stavra: Not a directory\n'
echo "all list checks passed"
