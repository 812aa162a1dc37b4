#!/usr/bin/env bash
# The key file given to create and update-cloud: read once, bounded in size and time, checked
# before anything is kept. Every refusal writes nothing and says why on its second line; a
# pipe or FIFO that delivers a good key makes a working guest.
source "$(dirname "$0")/lib.sh"
add_bridge
cache_image debian
mkdir "$T/keys"
good="$KEY_TEXT"

# A FIFO that nobody writes to: refused once the writer's time is up (proven ten times shorter),
# not waited on for ever. Started first, checked last, so that its wait overlaps the others.
mkfifo "$T/keys/silent"
KORVEL_TEST_TIME_SCALE=0.1 timeout 60 "$KORVEL_BIN" create silent --os debian --pubkey-path "$T/keys/silent" --ip 192.168.86.20 \
  >"$T/silent.out" 2>"$T/silent.err" </dev/null &
silent=$!

ssh-keygen -q -t ed25519 -N '' -C admin@host -f "$T/keys/id_ed25519"
printf '%s\001x\n' "$good" >"$T/keys/c0"
printf '%s\177x\n' "$good" >"$T/keys/del"
printf '%s\302\220x\n' "$good" >"$T/keys/c1"
printf '%s\377x\n' "$good" >"$T/keys/latin1"
printf '%s\\nx\n' "$good" >"$T/keys/backslash"
{ printf 'ssh-ed25519 AAAA'; head -c $((65 * 1024)) /dev/zero | tr '\0' a; echo; } >"$T/keys/big"
mkdir "$T/keys/dir"
at=$((${#good} + 1))

# file | the line after "panic: " | the line after it ("" when there is none)
cases=(
  "$T/keys/id_ed25519|invalid SSH public key|this is a private key; give the public key file (the one ending in .pub)"
  "$T/keys/c0|invalid SSH public key|it holds the control character U+0001 at byte $at of the key; remove it from the comment"
  "$T/keys/del|invalid SSH public key|it holds the control character U+007F at byte $at of the key; remove it from the comment"
  "$T/keys/c1|invalid SSH public key|it holds the control character U+0090 at byte $at of the key; remove it from the comment"
  "$T/keys/latin1|invalid SSH public key|it holds a byte that is not UTF-8 (0xff) at byte $at of the key; write the comment in UTF-8"
  "$T/keys/backslash|invalid SSH public key|it holds a backslash at byte $at of the key; remove it from the comment"
  "$T/keys/big|read $T/keys/big: larger than 64 KiB; an SSH public key file holds one line|"
  "/dev/zero|read /dev/zero: a character device, not a regular file or pipe; give the key's .pub file|"
  "$T/keys/dir|read $T/keys/dir: Is a directory|"
)
make_guest kept debian 192.168.86.30  # an address of its own: the silent create checks .20 late
cp "$VMS/kept/pubkey.pub" "$T/kept.pub"
for c in "${cases[@]}"; do
  IFS='|' read -r file first second <<<"$c"
  want="panic: $first"$'\n'
  [ -n "$second" ] && want+=$'\t'"$second"$'\n'
  kv create refused --os debian --pubkey-path "$file" --ip 192.168.86.21
  expect_rc 2
  expect_out ''
  [ "$(without_trace "$T/err"; echo x)" = "${want}x" ] || fail "create with $file: stderr differs from: $want"
  expect_absent "$VMS/refused"
  kv update-cloud kept --pubkey-path "$file"
  expect_rc 2
  [ "$(without_trace "$T/err"; echo x)" = "${want}x" ] || fail "update-cloud with $file: stderr differs from: $want"
  cmp "$T/kept.pub" "$VMS/kept/pubkey.pub" || fail "update-cloud with $file replaced the key copy"
  expect_absent "$VMS/kept/seed.iso"
done
expect_eq "$(names_in "$TMPDIR")" "" "staging directories left"

# Good keys through a pipe and a FIFO: read once, so every step of create gets the same bytes,
# and the guest's key copy and seed hold the key.
check_guest() {
  expect_rc 0
  expect_eq "$(cat "$VMS/$1/pubkey.pub")" "$good" "key copy of $1"
  isoinfo -i "$VMS/$1/seed.iso" -R -x /user-data | holds -F "echo '$good' > /home/debian/.ssh/authorized_keys" ||
    fail "seed of $1 lacks the key"
  grep -qx "Cloud-init updated for VM: $1" "$T/out" || fail "create $1: $(cat "$T/out")"
}
kv create piped --os debian --pubkey-path <(printf '%s\n' "$good") --ip 192.168.86.22
check_guest piped
mkfifo "$T/keys/fifo"
(sleep 0.3; printf '%s\n' "$good" >"$T/keys/fifo") &
kv create fifo --os debian --pubkey-path "$T/keys/fifo" --ip 192.168.86.23
wait $!
check_guest fifo

RC=0; wait "$silent" || RC=$?
expect_rc 2
expect_eq "$(without_trace "$T/silent.err")" "panic: read $T/keys/silent: the writer sent no end within 30 seconds" "silent FIFO"
expect_absent "$VMS/silent"
echo "all key file checks passed"
