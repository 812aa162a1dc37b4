#!/usr/bin/env bash
# Standard output that fails, answers that never end, and what list shows a terminal.
source "$(dirname "$0")/lib.sh"
add_bridge
cache_image debian
printf '%s\n' "$KEY_TEXT" >"$T/k.pub"

# A full or closed standard output is a failure, for every command that prints.
make_guest d1
for target in full closed; do
  for words in "list" "create c1 --os debian --pubkey-path $T/k.pub --ip 192.168.86.30" "delete d1"; do
    RC=0
    # shellcheck disable=SC2086
    if [ "$target" = full ]; then
      "$KORVEL_BIN" $words </dev/null >/dev/full 2>"$T/err" || RC=$?
      reason="No space left on device"
    else
      "$KORVEL_BIN" $words </dev/null >&- 2>"$T/err" || RC=$?
      reason="Bad file descriptor"
    fi
    expect_rc 2
    expect_err 'panic: write error: %s\n' "$reason"
    rm -rf "$VMS/c1"
  done
done
# A reader that went away ends the listing quietly.
for i in $(seq 200); do mkdir "$VMS/p$i"; done
RC=0
"$KORVEL_BIN" list 2>"$T/err" | head -1 >/dev/null || RC=$?
expect_err ''
rm -rf "$VMS"/p*

# The delete answer is read in bounded time and space.
for input in zero bigword; do
  make_guest d2
  case $input in
    zero) src=/dev/zero ;;
    bigword) head -c 10000000 /dev/zero | tr '\0' Y >"$T/big"; src=$T/big ;;
  esac
  RC=0
  timeout 10 "$KORVEL_BIN" delete d2 <"$src" >"$T/out" 2>"$T/err" || RC=$?
  expect_rc 0
  tail -c 9 "$T/out" | holds -x 'Aborted.' || fail "answer from $input: $(tail -c 100 "$T/out")"
  [ -d "$VMS/d2" ] || fail "deleted on $input"
done
# From a terminal: the typed YES is taken, and the next line stays for whoever reads next.
make_guest d3
python3 - "$KORVEL_BIN" >"$T/pty.out" <<'PY'
import os, pty, sys, time
pid, fd = pty.fork()
if pid == 0:
    os.execvp("sh", ["sh", "-c", sys.argv[1] + ' delete d3; read rest; echo "rest=$rest"'])
out = b""
deadline = time.time() + 10
sent = False
while time.time() < deadline:
    try:
        chunk = os.read(fd, 4096)
    except OSError:
        break
    if not chunk:
        break
    out += chunk
    if not sent and b"Type YES to confirm: " in out:
        os.write(fd, b"YES\nleftover\n")
        sent = True
os.waitpid(pid, 0)
sys.stdout.write(out.decode(errors="replace"))
PY
grep -q 'VM deleted: d3' "$T/pty.out" || fail "typed YES: $(cat "$T/pty.out")"
grep -q 'rest=leftover' "$T/pty.out" || fail "the line after the answer was consumed: $(cat "$T/pty.out")"
expect_absent "$VMS/d3"

# list shows control characters as "?" on a terminal and passes them through a pipe.
rm -rf "${VMS:?}"/*
mkdir "$VMS/$(printf 'evil\033]0;owned\007')"
make_guest tidy
printf 'deb\033[31mian\x9b' >"$VMS/tidy/os.name"
script -qec "$KORVEL_BIN list" /dev/null >"$T/tty.out"
grep -q 'evil?\]0;owned?' "$T/tty.out" || fail "name not made safe: $(cat -v "$T/tty.out")"
grep -q 'deb?\[31mian?' "$T/tty.out" || fail "os.name not made safe: $(cat -v "$T/tty.out")"
if grep -q $'\033' "$T/tty.out"; then fail "escape reached the terminal"; fi
kv list
grep -q $'evil\033]0;owned\007' "$T/out" || fail "pipe output changed"
echo "all output checks passed"
