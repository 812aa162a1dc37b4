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

# Downloads the debian image for guest $2 under umask $1 (the image served with its list) and
# checks that the image and its digest have mode $3.
download_under_umask() {
  rm -f "$IMAGES"/debian-13.qcow2*
  serve debian "$T/image.qcow2"
  (umask "$1"; kv create "$2" --os debian --pubkey-path "$T/k.pub" --ip "192.168.86.$((30 + 8#$1 % 50))"; echo "$RC" >"$T/rc")
  RC=$(cat "$T/rc"); expect_rc 0
  expect_mode "$IMAGES/debian-13.qcow2" "$3"
  expect_mode "$IMAGES/debian-13.qcow2.sha512" "$3"
  expect_mode "$IMAGES/debian-13.qcow2.proof" "$3"
}

# Success: the bytes as served, mode 0644 less the umask, the official address and then its
# checksum list, the verified digest kept beside the image.
case_a_download_is_cached_as_served() {
  download_case trusted no-debian
  download_under_umask 027 g1 640
  expect_err ''
  head -1 "$T/out" | holds -x 'Downloading debian cloud image...' || fail "download line: $(cat "$T/out")"
  cmp "$T/image.qcow2" "$IMAGES/debian-13.qcow2" || fail "cached image differs from the body"
  expect_eq "$(cat "$IMAGES/debian-13.qcow2.sha512")" "$(os_digest debian "$T/image.qcow2")" "kept digest"
  expect_eq "$(requests)" "GET cloud.debian.org $URL_PATH_debian
GET cloud.debian.org $SUMS_PATH_debian" "requests"
  no_leftovers "debian-13.qcow2 debian-13.qcow2.identity debian-13.qcow2.proof debian-13.qcow2.sha512 "
  # Debian signs no list: the digest is said to come over HTTPS from its own host, not signed.
  expect_eq "$(cat "$IMAGES/debian-13.qcow2.proof")" "https cloud.debian.org" "kept proof"
  kv images
  grep -q ' checksum over HTTPS from cloud.debian.org ' "$T/out" || fail "images: $(cat "$T/out")"
  # The digest is tied to this file: one put in its place by hand is no longer called verified.
  kv images --json
  grep -q '"verified": true' "$T/out" || fail "images --json after the download: $(cat "$T/out")"
  cp "$IMAGES/debian-13.qcow2" "$T/copy.qcow2"
  mv "$T/copy.qcow2" "$IMAGES/debian-13.qcow2"
  kv images
  grep -q 'unverified (replaced since its digest was kept)' "$T/out" || fail "images after a replacement: $(cat "$T/out")"
  kv info g1 --json
  grep -q '"base_image_verified": false' "$T/out" || fail "info after a replacement: $(cat "$T/out")"
  # verify finds the same bytes and ties the digest to the new file.
  kv images verify debian
  expect_rc 0; expect_out 'debian: ok\n'
  kv info g1 --json
  grep -q '"base_image_verified": true' "$T/out" || fail "info after verify: $(cat "$T/out")"
}

# The cache file and its digest are never writable by others, whatever the umask: every guest
# reads the image.
case_the_cache_file_is_never_writable_by_others() {
  download_case trusted no-debian
  download_under_umask 000 g1b 644
  download_under_umask 022 g1c 644
  download_under_umask 002 g1d 644
}

# Each distribution's checksum list in its own layout: the image is cached with its digest.
case_each_layout_of_checksum_list_verifies_its_image() {
  download_case
  local os file
  for os in ubuntu fedora alpine; do
    serve "$os" "$T/image.qcow2"
    create_guest "g-$os" "$os"
    expect_rc 0
    file=$(cd "$IMAGES" && find . -maxdepth 1 -name '*.qcow2' ! -name 'debian*' -printf '%P\n' | head -1)
    cmp "$T/image.qcow2" "$IMAGES/$file" || fail "$os image differs"
    expect_eq "$(cat "$IMAGES/$file".sha*)" "$(os_digest "$os" "$T/image.qcow2")" "$os digest"
    expect_eq "$(cat "$IMAGES/$file.proof")" "signature $(fingerprint_of distribution)" "$os proof"
    rm "$IMAGES/$file"*
    kv_in $'YES\n' delete "g-$os"
  done
}

# Checksum lists that do not vouch for the bytes: nothing cached, the reason, both digests
# where there are two; a list that cannot be had names the proxy it went through.
case_an_image_its_checksum_list_does_not_vouch_for_is_refused() {
  download_case
  local name=${URL_PATH_alpine##*/} url=https://dl-cdn.alpinelinux.org$URL_PATH_alpine
  local list=https://dl-cdn.alpinelinux.org$SUMS_PATH_alpine whole other cut
  head -c 100000 /dev/urandom >"$T/other"
  head -c -4096 "$T/image.qcow2" >"$T/cut.qcow2"
  whole=$(os_digest alpine "$T/image.qcow2") other=$(os_digest alpine "$T/other")
  cut=$(os_digest alpine "$T/cut.qcow2")
  local proxy="The download goes through the proxy in HTTPS_PROXY, which let the image through but not its checksum list; it must let $list through too."
  # refused WHAT LINE...: the create fails with "nothing was cached, the image's " and the lines.
  refused() {
    local what=$1 want got
    shift
    create_guest gsum alpine
    expect_rc 2
    expect_out 'Downloading alpine cloud image...\n'
    want=$(IFS=$'\n'; printf '%s' "$*")
    got=$(without_trace "$T/err")
    [ "$got" = "panic: download $url: nothing was cached, the image's ${want//$'\n'/$'\n\t'}" ] ||
      fail "$what: $got"
    expect_absent "$IMAGES/alpine-3.22.qcow2"
    expect_absent "$IMAGES/alpine-3.22.qcow2.sha512"
    expect_absent "$VMS/gsum"
    no_leftovers "debian-13.qcow2 "
  }
  sums_rule() {
    answers "{\"dl-cdn.alpinelinux.org$URL_PATH_alpine\": {\"body_file\": \"$T/image.qcow2\"},
              \"dl-cdn.alpinelinux.org$SUMS_PATH_alpine\": $1}"
  }
  # Cut by 4 KiB with no Content-Length: whole clusters still, but not the published bytes.
  serve alpine "$T/cut.qcow2" '"no_length": true' "$T/image.qcow2"
  refused "cut body" "sha512 digest is not the one its checksum list $list gives" \
    "expected: $whole" "computed: $cut"
  serve alpine "$T/image.qcow2" "" "$T/other"
  refused "other digest" "sha512 digest is not the one its checksum list $list gives" \
    "expected: $other" "computed: $whole"
  sums_rule '{"status": 404, "body": "not here"}'
  refused "absent list" "checksum list $list could not be fetched: HTTP status 404" "$proxy"
  sums_rule '{"status": 403, "body": "blocked by policy"}'
  refused "blocked list" "checksum list $list could not be fetched: HTTP status 403" "$proxy"
  printf '%s  other.qcow2\n' "$whole" >"$T/lacking"
  sums_rule "{\"body_file\": \"$T/lacking\"}"
  refused "list lacking the image" "checksum list $list: it does not list $name"
  printf '%s  %s\n' "$whole" "$name" "$other" "$name" >"$T/twice"
  sums_rule "{\"body_file\": \"$T/twice\"}"
  refused "image listed twice" "checksum list $list: it lists $name twice with different digests"
  sums_rule "{\"body_file\": \"$T/image.qcow2\"}"
  refused "huge list" "checksum list $list could not be fetched: it is longer than 1024 KiB"
}

# A qcow2 image backed by /etc/hostname whose description pads past 1 MiB with a thousand
# bitmaps with long names. qemu-img adds one bitmap a call, minutes for all: it is made once
# per machine, kept beside the guest image the boot case builds, and named by what goes into it.
padded_image() {
  local dir=/var/cache/korvel-se-tests kept i long work
  kept=$dir/padded-1000-bitmaps-v1.qcow2
  if [ ! -f "$kept" ]; then
    mkdir -p "$dir"
    work=$(mktemp "$dir/padded.XXXXXX")
    if ! { qemu-img create -q -f qcow2 -b /etc/hostname -F raw "$work" 64M &&
      long=$(printf 'b%.0s' $(seq 1000)) &&
      for i in $(seq 1000); do qemu-img bitmap --add "$work" "$long$i" || exit 1; done &&
      chmod 644 "$work"; }; then
      rm -f "$work"
      fail "the padded image could not be made"
    fi
    mv -f "$work" "$kept"  # whole or not at all, also when other runs make it at the same time
  fi
  printf '%s\n' "$kept"
}

# Answers that are no plain, whole qcow2 image, each with a checksum list that vouches for it:
# nothing at the cache path, and the reason. The header is judged before any tool opens the
# file, so headers that name a FIFO cannot make a tool wait for a writer; a description padded
# past what the runner keeps (a thousand bitmaps with long names) is refused, not half-read.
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
  head -c 300000 "$T/full.qcow2" >"$T/full-cut"
  cp "$T/full.qcow2" "$T/unknown-feature.qcow2"
  printf '\x20' | dd of="$T/unknown-feature.qcow2" bs=1 seek=79 conv=notrunc status=none
  qemu-img create -q -f qcow2 -b /etc/hostname -F raw "$T/padded-backed.qcow2" 64M
  cp "$(padded_image)" "$T/padded-backed.qcow2"
  cp "$T/padded-backed.qcow2" "$T/padded.qcow2"
  qemu-img rebase -u -b '' "$T/padded.qcow2"
  local bad file reason
  for bad in "backed.qcow2|its header names a backing file" "datafile.qcow2|it names an external data file" \
    "backed-fifo.qcow2|its header names a backing file" "datafile-fifo.qcow2|it names an external data file" \
    "padded-backed.qcow2|its header names a backing file" \
    "padded.qcow2|qemu-img info describes it in more than 1 MiB" \
    "unknown-feature.qcow2|its header sets incompatible features this program does not know (0x20)" \
    "raw-magic|its qcow2 version is [0-9]* (only 2 and 3 are known)" \
    "full.qcow2 cut|qemu-img check finds it damaged or incomplete"; do
    file=${bad%%|*} reason=${bad#*|}
    if [ "${file% cut}" != "$file" ]; then
      serve alpine "$T/${file% cut}" '"cut": 300000, "no_length": true' "$T/full-cut"
    else
      serve alpine "$T/$file"
    fi
    KV_PREFIX="timeout 60" create_guest gbad alpine
    expect_rc 2
    head -1 "$T/err" | holds "^panic: download https://dl-cdn.alpinelinux.org/.*: nothing was cached, the answer is not a plain, whole qcow2 image: $reason" ||
      fail "image $file: $(cat "$T/err")"
    expect_absent "$IMAGES/alpine-3.22.qcow2"
    expect_absent "$VMS/gbad"
    no_leftovers "debian-13.qcow2 "
  done
}

# A qemu-img that never ends is ended at the bound, which the message names (the bound is
# proven a hundred times shorter, at a second).
case_an_image_check_that_never_ends_is_ended_at_its_bound() {
  download_case
  serve alpine "$T/image.qcow2"
  stand_in qemu-img <<SH
#!/bin/sh
echo \$\$ >"$T/\$1.pid"
exec sleep 600
SH
  KV_PREFIX="env KORVEL_TEST_TIME_SCALE=0.01 timeout 120" create_guest gslow alpine
  expect_rc 2
  head -1 "$T/err" | holds "^panic: download .*: nothing was cached, the answer is not a plain, whole qcow2 image: qemu-img info did not finish within 60 seconds and was ended" ||
    fail "bounded check: $(cat "$T/err")"
  local run
  for run in info check; do
    process_gone "$(cat "$T/$run.pid")" || fail "qemu-img $run left running after its bound"
  done
  expect_absent "$IMAGES/alpine-3.22.qcow2"
  no_leftovers "debian-13.qcow2 "
}

# The two image checks run at once; a signal meanwhile reaches both, and nothing is cached.
case_a_signal_during_the_image_checks_ends_both() {
  download_case
  serve alpine "$T/image.qcow2"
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
  serve alpine "$T/full.qcow2" '"no_length": true'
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
  sums_list fedora "$(os_digest fedora "$T/image.qcow2")" >"$T/sums.fedora"
  local archive=archives.fedoraproject.org/pub/archive
  answers "{\"$archive${URL_PATH_fedora#/pub}\": {\"body_file\": \"$T/image.qcow2\"},
            \"$archive${SUMS_PATH_fedora#/pub}\": {\"body_file\": \"$T/sums.fedora\"}}"
  create_guest g3 fedora
  expect_rc 0
  expect_eq "$(grep -c Downloading "$T/out")" 1 "download lines"
  cmp "$T/image.qcow2" "$IMAGES/fedora-43.qcow2" || fail "fedora image differs"
  expect_eq "$(requests)" "GET download.fedoraproject.org $URL_PATH_fedora
GET archives.fedoraproject.org /pub/archive${URL_PATH_fedora#/pub}
GET archives.fedoraproject.org /pub/archive${SUMS_PATH_fedora#/pub}" "fedora requests"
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
    sums_list alpine "$(os_digest alpine "$T/image.qcow2")" >"$T/sums.alpine"
    rules+=", $(published_rules alpine "$T/image.qcow2")"
    answers "{$rules}"
  }
  redirect_script 9
  create_guest g7 alpine
  expect_rc 0
  cmp "$T/image.qcow2" "$IMAGES/alpine-3.22.qcow2" || fail "image after nine redirects"
  rm "$IMAGES"/alpine-3.22.qcow2*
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
  serve ubuntu "$T/image.qcow2"
  create_guest g13 ubuntu
  expect_rc 0
  cmp "$T/image.qcow2" "$IMAGES/ubuntu-24.04.qcow2" || fail "image after a killed download"
  no_leftovers "debian-13.qcow2 ubuntu-24.04.qcow2 ubuntu-24.04.qcow2.identity ubuntu-24.04.qcow2.proof ubuntu-24.04.qcow2.sha256 "
}

# On a terminal, a progress line is drawn on standard error and cleared at the end.
case_a_terminal_shows_progress() {
  download_case
  serve ubuntu "$T/image.qcow2" '"chunk_delay": 0.01'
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
  serve alpine "$T/image.qcow2" '"chunk_delay": 0.005'
  pids=()
  for i in $(seq 20); do
    "$KORVEL_BIN" create "c$i" --os alpine --pubkey-path "$T/k.pub" --ip "192.168.86.$((100 + i))" >"$T/out.c$i" 2>"$T/err.c$i" &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p" || fail "a concurrent create failed: $(cat "$T"/err.c*)"; done
  expect_eq "$(requests)" "GET dl-cdn.alpinelinux.org $URL_PATH_alpine
GET dl-cdn.alpinelinux.org $SUMS_PATH_alpine
GET dl-cdn.alpinelinux.org $SIG_PATH_alpine" "requests of concurrent runs"
  expect_eq "$(cat "$T"/out.c* | grep -c Downloading)" 1 "download lines of concurrent runs"
  expect_eq "$(cat "$T"/out.c* | grep -c 'VM created:')" 20 "concurrent creates"
  cmp "$T/image.qcow2" "$IMAGES/alpine-3.22.qcow2" || fail "image of concurrent runs"
}

run_cases
echo "all download checks passed"
