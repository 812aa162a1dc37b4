#!/usr/bin/env bash
# The download's two time limits: no answer during the connection phase for 30 s, and a
# transfer that stays below 1 KiB/s for 60 s. Each ends as a clear failure with nothing cached.
# Both are proven twenty times shorter (1.5 s and 3 s); the messages name the real bounds.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/helpers/download_setup.sh"
export KORVEL_TEST_TIME_SCALE=0.05
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# A body that stops flowing after its first megabyte.
start_proxy
answers "{\"cloud-images.ubuntu.com$URL_PATH_ubuntu\": {\"body_file\": \"$T/image.qcow2\", \"cut\": 1000000, \"stall\": 90}}"
started=$(now_ms)
create_guest slow ubuntu
expect_rc 2
# The bound is named in our words; what libcurl adds in brackets is its own.
grep -qx "panic: download https://cloud-images.ubuntu.com$URL_PATH_ubuntu: the transfer stayed below 1 KiB/s for 60 seconds (.*)" "$T/err" ||
  fail "stalled transfer: $(cat "$T/err")"
# Not before the bound; how much later depends on the machine's load, so no upper bound here.
took=$(($(now_ms) - started))
[ "$took" -ge 3000 ] || fail "stalled transfer ended after $took ms, before its bound"
no_leftovers
stop_proxy

# A proxy that takes the connection and never answers CONNECT.
/usr/bin/python3 -c '
import socket, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", '"$PORT"')); s.listen(8)
held = []
while True:
    held.append(s.accept()[0])
' &
echo $! >>"$T/started.pids"
await_port "$PORT" || fail "the silent proxy did not start"
started=$(now_ms)
create_guest mute ubuntu
expect_rc 2
grep -q "^panic: download https://cloud-images.ubuntu.com$URL_PATH_ubuntu: no connection within 30 seconds (.*)$" "$T/err" ||
  fail "silent connection: $(cat "$T/err")"
took=$(($(now_ms) - started))
[ "$took" -ge 1500 ] || fail "silent connection ended after $took ms, before its bound"
no_leftovers
echo "both download time limits hold"
