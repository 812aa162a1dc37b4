#!/usr/bin/env bash
# Times the base-image download of `korvel-se create` (the body, its digest on the way and the
# checksum list after it) against `curl -o` of the same body followed by an fsync of the file
# (`sync FILE`), so that both leave the body on disk, both
# through the same loopback HTTPS-intercepting proxy, and reports throughput and peak memory
# for bodies of 100 MiB and 1 GiB. Runs in a private namespace; needs root.
# Usage: sudo bench/download.sh [path to korvel-se]   (default build/korvel-se)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
source "$here/../tests/helpers/https_proxy.sh"
make_test_pki "$T/pki"

dir=/images/cloud/trixie/20251117-2299
path=$dir/debian-13-generic-amd64-20251117-2299.qcow2
url=https://cloud.debian.org$path
# The image and the checksum list the download verifies it by (curl fetches the image alone).
printf '{"cloud.debian.org%s": {"body_file": "%s"}, "cloud.debian.org%s/SHA512SUMS": {"body_file": "%s"}}' \
  "$path" "$T/body" "$dir" "$T/sums" >"$T/script.json"
trap 'kill $PROXY_PID 2>/dev/null || true' EXIT
start_https_proxy 18443 "$T/pki/trusted-server.crt" "$T/pki/trusted-server.key" "$T/script.json" \
  "$T/requests.log" || { echo "the proxy did not start"; exit 1; }
export HTTPS_PROXY=http://127.0.0.1:18443
echo 'ssh-ed25519 AAAA bench' >"$T/k.pub"

# Prints "seconds max-RSS-KiB" of one run of the command: the wall time to the microsecond
# (time's own %e has 10 ms steps, a twentieth of a 100 MiB download), the peak from time.
measure() {
  local t0 t1
  t0=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$T/time" "$@" >/dev/null 2>&1
  t1=$(date +%s%N)
  local us=$(( (t1 - t0) / 1000 ))
  printf '%d.%06d %s\n' $((us / 1000000)) $((us % 1000000)) "$(cat "$T/time")"
}

# korvel's time is the download's share of a create: from its start to the moment the verified
# image is renamed into the cache, which an inotify watch reports as it happens (nothing traces
# or slows korvel-se), so that the guest's own making, whose host keys take a time that varies
# by hundreds of milliseconds, is no part of it. The peak memory is that of a whole create.
download_share() {
  /usr/bin/python3 - "$@" <<'PY'
import ctypes, os, select, struct, subprocess, sys, time
libc = ctypes.CDLL(None, use_errno=True)
watch = libc.inotify_init1(os.O_CLOEXEC)
IN_MOVED_TO = 0x80
if watch < 0 or libc.inotify_add_watch(watch, b"/var/lib/stavra/images", IN_MOVED_TO) < 0:
    sys.exit("inotify: " + os.strerror(ctypes.get_errno()))
start = time.monotonic()
child = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
ended = os.pidfd_open(child.pid)  # readable once the child has ended: a create that failed
cached = None
while cached is None:
    ready, _, _ = select.select([watch, ended], [], [])
    if watch not in ready:
        sys.exit(0)  # nothing printed: the image was never cached
    events = os.read(watch, 65536)
    at = 0
    while at < len(events):
        _, _, _, length = struct.unpack_from("iIII", events, at)
        name = events[at + 16:at + 16 + length].rstrip(b"\0")
        at += 16 + length
        if name == b"debian-13.qcow2":
            cached = time.monotonic()
child.wait()
print("%.6f" % (cached - start))
PY
}

printf '%8s %12s %10s %11s %10s %7s %10s\n' body "download s" "curl s" "korvel MB/s" "curl MB/s" ratio "max RSS"
for mib in 100 1024; do
  qemu-img create -q -f qcow2 "$T/body" 64M
  truncate -s "${mib}M" "$T/body"
  printf '%s  %s\n' "$(sha512sum "$T/body" | cut -d' ' -f1)" "${path##*/}" >"$T/sums"
  best_k=999999; best_c=999999; rss=0
  for _ in 1 2 3 4 5; do
    rm -rf /var/lib/stavra/images/* /var/lib/stavra/vms/*
    k=$(download_share "$bin" create b1 --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.20)
    [ -n "$k" ] || { echo "the image was never cached"; exit 1; }
    cmp -s "$T/body" /var/lib/stavra/images/debian-13.qcow2 || { echo "cached image differs"; exit 1; }
    # The same durability as the cache's: the file synced before it counts as fetched.
    read -r c _ < <(measure sh -c 'curl -s -o "$1" "$2" && sync "$1"' curl "$T/curl.out" "$url")
    rm -rf /var/lib/stavra/images/* /var/lib/stavra/vms/*
    read -r _ m < <(measure "$bin" create b1 --os debian --pubkey-path "$T/k.pub" --ip 192.168.86.20)
    best_k=$(awk -v a="$best_k" -v b="$k" 'BEGIN {print (b < a ? b : a)}')
    best_c=$(awk -v a="$best_c" -v b="$c" 'BEGIN {print (b < a ? b : a)}')
    [ "$m" -gt "$rss" ] && rss=$m
    rm -f "$T/curl.out"
  done
  awk -v mib="$mib" -v k="$best_k" -v c="$best_c" -v rss="$rss" 'BEGIN {
    printf "%6dMiB %12.3f %10.3f %11.1f %10.1f %7.2f %7.1fMiB\n", mib, k, c, mib*1.048576/k, mib*1.048576/c, c/k, rss/1024 }'
done
