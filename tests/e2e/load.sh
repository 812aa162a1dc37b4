#!/usr/bin/env bash
# Sixty guests created, started and stopped at once with the real QEMU (under emulation where
# KVM is missing): every command succeeds, each guest gets a VNC port of its own, and list
# sees them all running, then all stopped.
source "$(dirname "$0")/lib.sh"
command -v qemu-system-x86_64 >/dev/null || fail "qemu-system-x86_64 is not installed"
allow_bridge
cache_image debian
printf '%s\n' "$KEY_TEXT" >"$T/k.pub"
tcg_qemu
count=60

# Runs "korvel-se WORDS" for every guest at once (the name and address filled in for %n and
# %i); fails naming the first command that failed.
all_at_once() {
  local i words pids=()
  for i in $(seq "$count"); do
    words=$*
    words=${words//%n/g$i}
    words=${words//%i/192.168.86.$((99 + i))}
    # shellcheck disable=SC2086
    "$KORVEL_BIN" $words </dev/null >"$T/out.$i" 2>"$T/err.$i" &
    pids+=($!)
  done
  for i in $(seq "$count"); do
    wait "${pids[$((i - 1))]}" || fail "korvel-se ${words%% *} g$i failed: $(cat "$T/err.$i")"
  done
}

all_at_once create %n --os debian --pubkey-path "$T/k.pub" --ip %i
all_at_once start %n
for i in $(seq "$count"); do tr -d '[:space:]' <"$VMS/g$i/vm.pid" >>"$T/started.pids"; echo >>"$T/started.pids"; done
kv list
expect_rc 0
expect_eq "$(grep -c '│ running │' "$T/out")" "$count" "guests listed as running"
expect_eq "$(for f in "$VMS"/g*/vnc.port; do cat "$f"; echo; done | sort -u | wc -l)" "$count" "distinct VNC ports"
# Their disks are blank: no guest to power off by the ACPI button, so the signal at once.
all_at_once stop %n --force
kv list
expect_eq "$(grep -c '│ stopped │' "$T/out")" "$count" "guests listed as stopped"
echo "sixty guests at once passed"
