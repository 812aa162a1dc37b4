#!/usr/bin/env bash
# The base-image download through the real libcurl path: a loopback HTTPS-intercepting proxy
# with a certificate from a test CA that only this namespace trusts.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/helpers/download_setup.sh"

# Every case: the bridge, the proxy with the trusted certificate (or the one its first word
# names), no scripted answers, an empty request log and (unless its second word is no-debian)
# a cached debian image.
download_case() {
  add_bridge
  answers '{}'
  start_proxy "${1:-trusted}"
  : >"$T/requests.log"
  [ "${2:-}" = no-debian ] || cache_image debian
}

# Success: the bytes as served, mode 0644 less the umask, one request for the official address.
case_a_download_is_cached_as_served() {
  download_case trusted no-debian
  answers "{\"cloud.debian.org$URL_PATH_debian\": {\"body_file\": \"$T/image.qcow2\"}}"
  (umask 027; create_guest g1 debian; echo "$RC" >"$T/rc")
  RC=$(cat "$T/rc"); expect_rc 0; expect_err ''
  head -1 "$T/out" | grep -qx 'Downloading debian cloud image...' || fail "download line: $(cat "$T/out")"
  cmp "$T/image.qcow2" "$IMAGES/debian-13.qcow2" || fail "cached image differs from the body"
  expect_mode "$IMAGES/debian-13.qcow2" 640
  expect_eq "$(requests)" "GET cloud.debian.org $URL_PATH_debian" "requests"
  no_leftovers "debian-13.qcow2 "
}

# The cache file is 0644 less the umask, never writable by others: every guest reads it.
case_the_cache_file_is_never_writable_by_others() {
  download_case trusted no-debian
  answers "{\"cloud.debian.org$URL_PATH_debian\": {\"body_file\": \"$T/image.qcow2\"}}"
  (umask 000; create_guest g1b debian; echo "$RC" >"$T/rc")
  RC=$(cat "$T/rc"); expect_rc 0
  expect_mode "$IMAGES/debian-13.qcow2" 644
  rm "$IMAGES/debian-13.qcow2"
  create_guest g1c debian  # in the case's umask, 022
  expect_mode "$IMAGES/debian-13.qcow2" 644
}

# Answers that are no plain, whole qcow2 image: nothing at the cache path, and the reason.
# Two headers name a FIFO: a check that opened the named file would wait for a writer for ever,
# so the refusal must come from what qemu-img info reads, before any check runs.
case_answers_that_are_no_plain_whole_image_are_refused() {
  download_case
  qemu-img create -q -f qcow2 -b /etc/hostname -F raw "$T/backed.qcow2"
  qemu-img create -q -f qcow2 -o data_file="$T/outside.raw" "$T/datafile.qcow2" 64M
  : >"$T/fifo-backing"
  qemu-img create -q -f qcow2 -b "$T/fifo-backing" -F raw "$T/backed-fifo.qcow2" 64M
  qemu-img create -q -f qcow2 -o data_file="$T/fifo-data" "$T/datafile-fifo.qcow2" 64M
  rm "$T/fifo-backing" "$T/fifo-data"
  mkfifo "$T/fifo-backing" "$T/fifo-data"
  printf 'QFI\xfbnot really an image' >"$T/raw-magic"
  head -c 1000000 /dev/urandom >>"$T/raw-magic"
  qemu-img create -q -f qcow2 "$T/full.qcow2" 64M
  qemu-io -c 'write -P 1 0 4M' "$T/full.qcow2" >/dev/null
  for bad in "backed.qcow2|its header names a backing file" "datafile.qcow2|it names an external data file" \
    "backed-fifo.qcow2|its header names a backing file" "datafile-fifo.qcow2|it names an external data file" \
    "raw-magic|qemu-img cannot read it" "full.qcow2 cut|qemu-img check finds it damaged or incomplete"; do
    file=${bad%%|*} reason=${bad#*|}
    if [ "${file% cut}" != "$file" ]; then
      rule="{\"body_file\": \"$T/${file% cut}\", \"cut\": 300000, \"no_length\": true}"
    else
      rule="{\"body_file\": \"$T/$file\"}"
    fi
    answers "{\"dl-cdn.alpinelinux.org$URL_PATH_alpine\": $rule}"
    KV_PREFIX="timeout 60" create_guest gbad alpine
    expect_rc 2
    head -1 "$T/err" | grep -q "^panic: download https://dl-cdn.alpinelinux.org/.*: nothing was cached, the answer is not a plain, whole qcow2 image: $reason" ||
      fail "image $file: $(cat "$T/err")"
    expect_absent "$IMAGES/alpine-3.22.qcow2"
    expect_absent "$VMS/gbad"
    no_leftovers "debian-13.qcow2 "
  done
}

# The two image checks run at once; a signal meanwhile reaches both, and nothing is cached.
case_a_signal_during_the_image_checks_ends_both() {
  download_case
  answers "{\"dl-cdn.alpinelinux.org$URL_PATH_alpine\": {\"body_file\": \"$T/image.qcow2\"}}"
  stand_in qemu-img <<SH
#!/bin/sh
echo \$\$ >"$T/\$1.pid"
exec sleep 30
SH
  "$KORVEL_BIN" create gsig --os alpine --pubkey-path "$T/k.pub" --ip 192.168.86.20 >/dev/null 2>&1 &
  local cmd=$! rc=0
  await_file "$T/info.pid"
  await_file "$T/check.pid"
  kill -TERM "$cmd"
  wait "$cmd" || rc=$?
  expect_eq "$rc" 143 "exit status after SIGTERM during the checks"
  for run in info check; do
    process_gone "$(cat "$T/$run.pid")" || fail "qemu-img $run left running after SIGTERM"
  done
  expect_absent "$IMAGES/alpine-3.22.qcow2"
  no_leftovers "debian-13.qcow2 "
}

# The whole image, also without a Content-Length, is cached.
case_a_whole_image_without_a_length_is_cached() {
  download_case
  qemu-img create -q -f qcow2 "$T/full.qcow2" 64M
  qemu-io -c 'write -P 1 0 4M' "$T/full.qcow2" >/dev/null
  answers "{\"dl-cdn.alpinelinux.org$URL_PATH_alpine\": {\"body_file\": \"$T/full.qcow2\", \"no_length\": true}}"
  create_guest ggood alpine
  expect_rc 0
  cmp "$T/full.qcow2" "$IMAGES/alpine-3.22.qcow2" || fail "whole image not cached as served"
  rm "$IMAGES/alpine-3.22.qcow2"
}

# Cached, even as an empty file: no line, no request.
case_a_cached_image_is_not_downloaded() {
  download_case
  : >"$T/requests.log"
  : >"$IMAGES/fedora-43.qcow2"
  create_guest g2 debian
  expect_rc 0; grep -q Downloading "$T/out" && fail "downloaded a cached image"
  kv_in $'YES\n' delete g2
  # (an empty fedora image cannot back a disk; remove it again)
  rm "$IMAGES/fedora-43.qcow2"
  expect_eq "$(requests)" "" "requests for cached images"
}

# Fedora: 404 on the download server, then the archive server; one download line.
case_fedora_falls_back_to_its_archive() {
  download_case
  answers "{\"archives.fedoraproject.org/pub/archive/fedora/linux/releases/43/Cloud/x86_64/images/Fedora-Cloud-Base-Generic-43-1.6.x86_64.qcow2\": {\"body_file\": \"$T/image.qcow2\"}}"
  create_guest g3 fedora
  expect_rc 0
  expect_eq "$(grep -c Downloading "$T/out")" 1 "download lines"
  cmp "$T/image.qcow2" "$IMAGES/fedora-43.qcow2" || fail "fedora image differs"
  expect_eq "$(requests)" "GET download.fedoraproject.org $URL_PATH_fedora
GET archives.fedoraproject.org /pub/archive${URL_PATH_fedora#/pub}" "fedora requests"
  rm "$IMAGES/fedora-43.qcow2"
}

# Fedora's archive answering 404 too: the archive address is reported.
case_fedora_archive_answering_404() {
  download_case
  answers '{}'
  create_guest g3b fedora
  expect_rc 2
  grep -qF "panic: download https://archives.fedoraproject.org/pub/archive${URL_PATH_fedora#/pub}: HTTP status 404" "$T/err" || fail "$(cat "$T/err")"
  expect_eq "$(requests | wc -l)" 2 "requests"
  no_leftovers "debian-13.qcow2 "
}

# 404 and 410: the address, the status, and where a hand-placed image would be used.
case_error_statuses_name_the_address() {
  download_case
  for status in 404 410 500; do
    answers "{\"cloud-images.ubuntu.com$URL_PATH_ubuntu\": {\"status\": $status, \"body\": \"<html>gone</html>\"}}"
    create_guest g5 ubuntu
    expect_rc 2
    expect_out 'Downloading ubuntu cloud image...\n'
    msg="panic: download https://cloud-images.ubuntu.com$URL_PATH_ubuntu: HTTP status $status"
    if [ "$status" = 500 ]; then
      expect_err '%s\n' "$msg"
    else
      expect_err '%s\n\t%s\n' "$msg" "The distribution may have moved the image. A file placed by hand at $IMAGES/ubuntu-24.04.qcow2 is used as the cached image."
    fi
    expect_absent "$VMS/g5"
    no_leftovers "debian-13.qcow2 "
  done
}

# A 200 answer that is no qcow2 image (a portal's login page): refused, nothing cached.
case_an_answer_that_is_no_qcow2_image() {
  download_case
  answers "{\"cloud-images.ubuntu.com$URL_PATH_ubuntu\": {\"body\": \"<html>please log in</html>\"}}"
  create_guest g6 ubuntu
  expect_rc 2
  grep -q '^panic: download .*: the answer is not a qcow2 image' "$T/err" || fail "$(cat "$T/err")"
  no_leftovers "debian-13.qcow2 "
}

# Redirects: nine in a row are followed, a tenth fails.
case_nine_redirects_are_followed_a_tenth_fails() {
  download_case
  redirect_script() {
    local n=$1 i rules="" base="https://dl-cdn.alpinelinux.org"
    rules="\"dl-cdn.alpinelinux.org$URL_PATH_alpine\": {\"status\": 302, \"location\": \"$base/r/1\"}"
    for ((i = 1; i < n; i++)); do
      rules+=", \"dl-cdn.alpinelinux.org/r/$i\": {\"status\": 301, \"location\": \"$base/r/$((i + 1))\"}"
    done
    rules+=", \"dl-cdn.alpinelinux.org/r/$n\": {\"body_file\": \"$T/image.qcow2\"}"
    answers "{$rules}"
  }
  redirect_script 9
  create_guest g7 alpine
  expect_rc 0
  cmp "$T/image.qcow2" "$IMAGES/alpine-3.22.qcow2" || fail "image after nine redirects"
  rm "$IMAGES/alpine-3.22.qcow2"
  redirect_script 10
  create_guest g8 alpine
  expect_rc 2
  grep -q '^panic: download .*[Rr]edirects' "$T/err" || fail "$(cat "$T/err")"
  no_leftovers "debian-13.qcow2 "
}

# A body cut off midway: refused, nothing cached.
# ...and one without a Content-Length that ends early cannot be told from a whole one by size,
# but it is still a qcow2 image only when complete enough for the magic.
case_a_body_cut_short_is_refused() {
  download_case
  answers "{\"cloud-images.ubuntu.com$URL_PATH_ubuntu\": {\"body_file\": \"$T/image.qcow2\", \"cut\": 1500000}}"
  create_guest g9 ubuntu
  expect_rc 2
  grep -q '^panic: download https://cloud-images.ubuntu.com' "$T/err" || fail "$(cat "$T/err")"
  answers "{\"cloud-images.ubuntu.com$URL_PATH_ubuntu\": {\"body\": \"QF\", \"no_length\": true}}"
  create_guest g9b ubuntu
  expect_rc 2
  grep -q 'not a qcow2 image' "$T/err" || fail "$(cat "$T/err")"
  no_leftovers "debian-13.qcow2 "
}

# A certificate from a CA the system does not trust.
case_an_untrusted_certificate_is_refused() {
  download_case other
  answers "{\"cloud-images.ubuntu.com$URL_PATH_ubuntu\": {\"body_file\": \"$T/image.qcow2\"}}"
  create_guest g10 ubuntu
  expect_rc 2
  grep -qi '^panic: download https://cloud-images.ubuntu.com.*certificate' "$T/err" || fail "$(cat "$T/err")"
  no_leftovers "debian-13.qcow2 "
}

# The cache directory on a full file system: a system error, nothing cached, no part file.
case_a_full_cache_file_system() {
  download_case
  answers "{\"cloud-images.ubuntu.com$URL_PATH_ubuntu\": {\"body_file\": \"$T/image.qcow2\"}}"
  mount -t tmpfs -o size=1m tmpfs "$IMAGES"
  create_guest g11 ubuntu
  expect_rc 2
  grep -q "^panic: write $IMAGES/.ubuntu-24.04.qcow2.part-.*: No space left on device" "$T/err" || fail "$(cat "$T/err")"
  no_leftovers
  umount "$IMAGES"
}

# Killed mid-download: the part file is left, never taken for an image, and the next run
# downloads again and clears it away.
case_a_killed_download_leaves_a_part_file_the_next_run_clears() {
  download_case
  answers "{\"cloud-images.ubuntu.com$URL_PATH_ubuntu\": {\"body_file\": \"$T/image.qcow2\", \"cut\": 1000000, \"stall\": 30}}"
  "$KORVEL_BIN" create g12 --os ubuntu --pubkey-path "$T/k.pub" --ip 192.168.86.20 >"$T/out" 2>"$T/err" &
  victim=$!
  arrived=0
  for _ in $(seq 200); do
    part=$(ls "$IMAGES"/.ubuntu-24.04.qcow2.part-* 2>/dev/null || true)
    [ -n "$part" ] && [ "$(stat -c %s "$part")" -ge 1000000 ] && { arrived=1; break; }
    sleep 0.05
  done
  /bin/kill -9 "$victim"; wait "$victim" 2>/dev/null || true
  [ "$arrived" = 1 ] || fail "the first megabyte never reached the part file before the kill"
  expect_absent "$IMAGES/ubuntu-24.04.qcow2"
  [ -n "$(ls "$IMAGES"/.ubuntu-24.04.qcow2.part-* 2>/dev/null)" ] || fail "no part file after the kill"
  answers "{\"cloud-images.ubuntu.com$URL_PATH_ubuntu\": {\"body_file\": \"$T/image.qcow2\"}}"
  create_guest g13 ubuntu
  expect_rc 0
  cmp "$T/image.qcow2" "$IMAGES/ubuntu-24.04.qcow2" || fail "image after a killed download"
  no_leftovers "debian-13.qcow2 ubuntu-24.04.qcow2 "
}

# On a terminal, a progress line is drawn on standard error and cleared at the end.
case_a_terminal_shows_progress() {
  download_case
  answers "{\"cloud-images.ubuntu.com$URL_PATH_ubuntu\": {\"body_file\": \"$T/image.qcow2\", \"chunk_delay\": 0.01}}"
  command script -qec "$KORVEL_BIN create g14 --os ubuntu --pubkey-path $T/k.pub --ip 192.168.86.20 2>&1 >$T/out" "$T/tty" >/dev/null </dev/null
  grep -qaE $'\r *[0-9.]+% [0-9.]+ [KMG]?i?B of [0-9.]+ MiB, [0-9.]+ [KMG]?i?B/s' "$T/tty" || fail "no progress line: $(cat -v "$T/tty")"
  grep -qa $'\r\e\\[K' "$T/tty" || fail "progress line not cleared"
  expect_out 'Downloading ubuntu cloud image...\nVM created: g14 OS: ubuntu IP: 192.168.86.20 BRIDGE: br0\nCloud-init updated for VM: g14\nChanges will apply on next boot.\n'
}

# Without a loadable libcurl only a download fails, before it begins: the loader's reason and
# the package, nothing written; a cached image still makes a guest.
case_without_libcurl_only_a_download_fails() {
  download_case
  curl_so=$(readlink -f "$(ldconfig -p | awk '$1 == "libcurl.so.4" { print $NF; exit }')")
  : >"$T/not-a-library"
  mount --bind "$T/not-a-library" "$curl_so"
  create_guest g15 ubuntu
  expect_rc 2
  expect_out ''
  grep -qx "panic: download https://cloud-images.ubuntu.com/.*: cannot load the HTTPS client: .*libcurl.so.4.*: file too short (Debian package libcurl4)" "$T/err" ||
    fail "missing libcurl: $(cat "$T/err")"
  expect_absent "$VMS/g15"
  no_leftovers "debian-13.qcow2 "
  create_guest g16 debian
  expect_rc 0
  umount "$curl_so"
}

# Twenty runs needing the same missing image at once: one request, all succeed.
case_concurrent_runs_download_once() {
  download_case
  : >"$T/requests.log"
  answers "{\"dl-cdn.alpinelinux.org$URL_PATH_alpine\": {\"body_file\": \"$T/image.qcow2\", \"chunk_delay\": 0.005}}"
  pids=()
  for i in $(seq 20); do
    "$KORVEL_BIN" create "c$i" --os alpine --pubkey-path "$T/k.pub" --ip 192.168.86.20 >"$T/out.c$i" 2>"$T/err.c$i" &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p" || fail "a concurrent create failed: $(cat "$T"/err.c*)"; done
  expect_eq "$(requests)" "GET dl-cdn.alpinelinux.org $URL_PATH_alpine" "requests of concurrent runs"
  expect_eq "$(cat "$T"/out.c* | grep -c Downloading)" 1 "download lines of concurrent runs"
  expect_eq "$(cat "$T"/out.c* | grep -c 'VM created:')" 20 "concurrent creates"
  cmp "$T/image.qcow2" "$IMAGES/alpine-3.22.qcow2" || fail "image of concurrent runs"
}

run_cases
echo "all download checks passed"
