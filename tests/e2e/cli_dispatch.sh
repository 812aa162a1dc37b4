#!/usr/bin/env bash
# The front end: root refusal, usage, state directories, command words, names and options.
source "$(dirname "$0")/lib.sh"

USAGE='usage:
  korvel-se create <name> --os <ubuntu|debian|fedora|alpine> --pubkey-path <path> --ip <192.168.86.X>
  korvel-se start <name>
  korvel-se stop <name>
  korvel-se update-cloud <name> --pubkey-path <path> [--ip <192.168.86.X>]
  korvel-se delete <name>
  korvel-se list
'
REFUSAL='korvel-se must be run as root. Try: `sudo korvel-se` or login as the root user\n'
printf '%s\n' "$KEY_TEXT" >"$T/k.pub"
hint='\t(a guest name is expected right after the command, before any option: korvel-se create <name> ...)\n'

# Without root rights: only the refusal, even with no command and for every command.
case_without_root_only_the_refusal() {
  for words in "" "list" "create vm1 --os debian"; do
    RC=0
    # shellcheck disable=SC2086
    setpriv --reuid=65534 --regid=65534 --clear-groups "$KORVEL_BIN" $words >"$T/out" 2>"$T/err" || RC=$?
    expect_rc 1; expect_out ''; expect_err "$REFUSAL"
  done
  expect_absent /var/lib/stavra/vms
}

# No command word: usage, and no directory is made.
case_no_command_word_prints_usage_and_makes_nothing() {
  kv
  expect_rc 1; expect_out '%s' "$USAGE"; expect_err ''
  expect_absent "$IMAGES"; expect_absent "$VMS"
}

# Directories come first for any command word, with missing parents and mode 0755 under the
# file-creation mask; the usage text follows for an unknown word.
case_directories_come_first_with_their_modes() {
  umount /var/lib/stavra && rmdir /var/lib/stavra
  (umask 027; RC=0; "$KORVEL_BIN" LIST >"$T/out" 2>"$T/err" || RC=$?; echo "$RC" >"$T/rc")
  RC=$(cat "$T/rc"); expect_rc 1; expect_out '%s' "$USAGE"
  expect_mode /var/lib/stavra 750; expect_mode "$IMAGES" 750; expect_mode "$VMS" 750
  rm -rf /var/lib/stavra && mkdir /var/lib/stavra && mount -t tmpfs tmpfs /var/lib/stavra

  for word in "LIST" "list " "lis" "" "--os"; do
    kv "$word"
    expect_rc 1; expect_out '%s' "$USAGE"
  done
  [ -d "$IMAGES" ] && [ -d "$VMS" ] || fail "state directories missing after a command word"
}

# A command that needs a name and has none: usage after the directories exist.
case_a_command_without_a_name_prints_usage() {
  for cmd in create start stop update-cloud delete; do
    rm -rf "$IMAGES" "$VMS"
    kv "$cmd"
    expect_rc 1; expect_out '%s' "$USAGE"
    [ -d "$IMAGES" ] && [ -d "$VMS" ] || fail "$cmd: state directories missing"
  done
}

# list ignores every word after the command.
case_list_ignores_every_word_after_it() {
  kv list anything else
  expect_rc 0; expect_out 'No VMs found.\n'
}

# Names that break the rule fail before the command runs (no prompt, no stop message).
case_names_that_break_the_rule_fail_first() {
  for name in "a/b" ".." "." "a,b" "" $'a\nb' $'a\rb'; do
    for cmd in start stop delete; do
      kv "$cmd" "$name"
      expect_rc 2
      expect_out ''
      grep -q '^panic: invalid VM name' "$T/err" || fail "$cmd [$name]: $(cat "$T/err")"
    done
  done
}

# Missing options: the first missing key in the order --os, --pubkey-path, --ip; nothing made.
case_missing_options_are_named_in_order() {
  kv create vm1 --os ubuntu --pubkey-path "$T/k.pub"
  expect_rc 2; expect_err 'panic: missing required argument: --ip\n'
  kv create vm1 --pubkey-path "$T/k.pub" --ip 192.168.86.20 --os
  expect_rc 2; expect_err 'panic: missing required argument: --os\n'
  kv create vm1
  expect_rc 2; expect_err 'panic: missing required argument: --os\n'
  kv create vm1 --os debian --pubkey-path "$T/k.pub" --ip=192.168.86.20
  expect_rc 2; expect_err 'korvel-se: ignoring unknown option --ip=192.168.86.20\npanic: missing required argument: --ip\n'
  kv update-cloud vm1 --ip 192.168.86.21
  expect_rc 2; expect_err 'panic: missing required argument: --pubkey-path\n\tno VM named "vm1"; `korvel-se list` shows the guests\n'
  expect_eq "$(names_in "$VMS")" "" "guests after failed option lookups"
}

# The option scan covers the name too: a create named --os takes the next word as its OS key.
# Without the bridge, create stops at the bridge check, which shows the OS key was accepted.
# Such a name is likely a slip, so the failure adds where the name goes.
case_the_option_scan_covers_the_name() {
  kv create --os ubuntu --pubkey-path "$T/k.pub" --ip 192.168.86.20
  expect_rc 2
  expect_err 'panic: VM name "--os" is not a host name\n\tThe name becomes the guest'"'"'s host name: use letters, digits and hyphens, not starting or ending with a hyphen; the guest would otherwise run as localhost.\n'"$hint"
}

# The first occurrence of a key wins.
case_the_first_occurrence_of_a_key_wins() {
  kv create vm1 --ip 192.168.86.20 --os Debian --os fedora --pubkey-path "$T/k.pub"
  expect_rc 2; expect_err 'panic: unsupported OS: Debian\n'
}

# update-cloud with --ip in last place: the key counts as absent, so the stored address is used.
case_update_cloud_with_a_trailing_ip_keeps_the_stored_address() {
  make_guest vm1
  kv update-cloud vm1 --pubkey-path "$T/k.pub" --ip
  expect_file "$VMS/vm1/vm.ip" 192.168.86.20
}

# Help and version, as root or not, and without touching the state directories.
case_help_and_version_touch_nothing() {
  rm -rf "$IMAGES" "$VMS"
  # The usage text first, as it is, then the further commands.
  for word in --help -h help; do
    kv "$word"
    expect_rc 0; expect_err ''
    [[ $(cat "$T/out") == "$USAGE"* ]] || fail "$word: the usage text does not come first"
    grep -q '^more commands:$' "$T/out" || fail "$word: no further commands"
  done
  version=$(sed -n 's/^project(korvel-se VERSION \([0-9.]*\).*/\1/p' "$KORVEL_SOURCE_DIR/CMakeLists.txt")
  kv --version
  expect_rc 0; expect_out 'korvel-se %s\n' "$version"; expect_err ''
  RC=0
  setpriv --reuid=65534 --regid=65534 --clear-groups "$KORVEL_BIN" --help >"$T/out" 2>"$T/err" || RC=$?
  expect_rc 0; [[ $(cat "$T/out") == "$USAGE"* ]] || fail "--help without root"
  expect_absent "$VMS"
}

# Unknown command words are named before the usage text; their exit status stays 1.
case_unknown_command_words_are_named() {
  for word in creat LIST -v; do
    kv "$word"
    expect_rc 1; expect_out '%s' "$USAGE"; expect_err 'korvel-se: unknown command "%s"\n' "$word"
  done
}

# Words that look like options but are none are named, then ignored as before.
case_words_that_look_like_options_are_named() {
  make_guest w1
  kv start w1 --force
  expect_err 'korvel-se: ignoring unknown option --force\npanic: bridge not found: br0 (expected at /sys/class/net/br0)\n'
  kv list --all
  expect_rc 0; expect_err 'korvel-se: ignoring unknown option --all\n'
  kv update-cloud w1 --pubkey k.pub --IP 192.168.86.2 --ip --weird
  expect_rc 2
  expect_err 'korvel-se: ignoring unknown option --pubkey\nkorvel-se: ignoring unknown option --IP\npanic: missing required argument: --pubkey-path\n'
}

# Words a command does not take: create, start, stop, update-cloud, delete and list name them
# and go on; every other command refuses them as a usage error (exit 1, its help) before it
# does anything.
case_stray_words_are_named_or_refused() {
  make_guest w1
  local args rc want
  while IFS='|' read -r args rc want; do
    # shellcheck disable=SC2086
    kv $args
    expect_rc "$rc"
    grep -qxF -- "$want" "$T/err" || fail "$args: $(cat "$T/err")"
    [ "$rc" != 1 ] || grep -q '^usage: korvel-se ' "$T/out" || fail "$args: no help: $(cat "$T/out")"
  done <<'TABLE'
start w1 w2|2|korvel-se: ignoring extra word w2
list anything|0|korvel-se: ignoring extra word anything
delete nobody now -y|2|korvel-se: ignoring extra word now
snapshot w1 --lst|1|korvel-se: snapshot takes no option --lst
snapshot w1 one two|1|korvel-se: snapshot takes no word two here
resize w1 extra --cpus 1|1|korvel-se: resize takes no word extra here
restore w1 tag more|1|korvel-se: restore takes no word more here
clone w1 w2 w3 --ip 192.168.86.30|1|korvel-se: clone takes no word w3 here
wait w1 w2|1|korvel-se: wait takes no word w2 here
shutdown w1 w2|1|korvel-se: shutdown takes no word w2 here
shutdown --all w2|1|korvel-se: shutdown takes no word w2 here
status w1 w2|1|korvel-se: status takes no word w2 here
resume w1 now|1|korvel-se: resume takes no word now here
autostart w1 on later|1|korvel-se: autostart takes no word later here
autostart w1 on --ordr 3|1|korvel-se: autostart takes no option --ordr
info --jsn|1|korvel-se: info takes no option --jsn
images --jsn|1|korvel-se: images takes no option --jsn
ssh-config --all|1|korvel-se: ssh-config takes no option --all
TABLE
  expect_absent "$VMS/w1/autostart"
  expect_absent "$VMS/w2"
  [ -z "$(qemu-img snapshot -l "$VMS/w1/disk.qcow2" 2>/dev/null)" ] || fail "a snapshot was taken"
}

# A name that starts with "-": the failure says where the name goes.
case_a_name_that_starts_with_a_dash_gets_a_hint() {
  kv start --force
  expect_rc 2
  expect_err 'panic: bridge not found: br0 (expected at /sys/class/net/br0)\n\t(a guest name is expected right after the command, before any option: korvel-se start <name> ...)\n'
}

# Long names: a clean refusal under a small stack, in every command; 63 bytes is the most a
# guest's host name may have.
case_long_names_are_refused_cleanly() {
  add_bridge
  long=$(printf '%030000d' 0 | tr 0 1)
  for cmd in create update-cloud start stop delete; do
    RC=0
    (ulimit -s 1024; exec "$KORVEL_BIN" "$cmd" "$long" --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.20) >"$T/out" 2>"$T/err" || RC=$?
    expect_rc 2
    expect_err 'panic: invalid VM name: it is 30000 bytes long; a guest'"'"'s directory name holds at most 255 bytes\n'
  done
  RC=0
  (ulimit -s 1024; exec "$KORVEL_BIN" create "$(printf '%0256d' 0 | tr 0 a)" --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.20) >"$T/out" 2>"$T/err" || RC=$?
  expect_rc 2; grep -q '^panic: invalid VM name: it is 256 bytes long' "$T/err" || fail "256-byte name: $(cat "$T/err")"
  cache_image debian
  kv create "$(printf '%063d' 0 | tr 0 h)" --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.40
  expect_rc 0
  kv create "$(printf '%064d' 0 | tr 0 h)" --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.20
  expect_rc 2; grep -q 'a host name label holds at most 63 bytes' "$T/err" || fail "64-byte name: $(cat "$T/err")"
  for n in 1.e .5e +2.E 1_0.0e web_1 'web 1' wéb web:1 -rf; do
    kv create "$n" --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.21
    expect_rc 2; grep -q "^panic: VM name \"$n\" is not a host name" "$T/err" || fail "host name $n: $(cat "$T/err")"
    expect_absent "$VMS/$n"
  done
}

run_cases
echo "all cli dispatch checks passed"
