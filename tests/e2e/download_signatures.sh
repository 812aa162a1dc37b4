#!/usr/bin/env bash
# Whose word a download takes: each signing distribution's list (or image) must be signed by
# its pinned key, and only the signed text counts; Debian's unsigned list counts only over
# HTTPS from cloud.debian.org. The pinned key here is a test key, put into the program's own
# key directory by a bind mount in this namespace: the check itself is the program's.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/helpers/download_setup.sh"

signature_case() {
  add_bridge
  answers '{}'
  start_proxy
  : >"$T/requests.log"
  SIGNER=distribution
  pin_key distribution
}

# Expects the last create to have failed with standard error "panic: $1", nothing cached for
# OS $2 and no guest $3.
refused_with() {
  expect_rc 2
  local got
  got=$(without_trace "$T/err")
  [ "$got" = "panic: $1" ] || fail "expected: panic: $1"
  expect_eq "$(cd "$IMAGES" && find . -maxdepth 1 -name "$2-*" -printf '%P\n')" "" "$2 files in the cache"
  expect_absent "$VMS/$3"
}

# Fedora's download server sends every client to a mirror. A mirror that serves its own image
# and its own CHECKSUM cannot vouch for it: not signed, signed by another key, signed by an
# expired key, changed after signing, or with lines outside the signed part.
case_a_mirror_cannot_vouch_for_itself() {
  signature_case
  local mirror=https://mirror.example.net/fedora name=${URL_PATH_fedora##*/} own digest
  local image_url=$mirror/$name list_url=$mirror/${SUMS_PATH_fedora##*/}
  qemu-img create -q -f qcow2 "$T/own.qcow2" 64M
  head -c 200000 /dev/urandom >>"$T/own.qcow2"
  digest=$(os_digest fedora "$T/own.qcow2")
  own="SHA256 (%s) = $digest\n"
  mirror_serves() {
    answers "{\"download.fedoraproject.org$URL_PATH_fedora\": {\"status\": 302, \"location\": \"$image_url\"},
              \"download.fedoraproject.org$SUMS_PATH_fedora\": {\"status\": 302, \"location\": \"$list_url\"},
              \"mirror.example.net/fedora/$name\": {\"body_file\": \"$T/own.qcow2\"},
              \"mirror.example.net/fedora/${SUMS_PATH_fedora##*/}\": {\"body_file\": \"$T/mirror.list\"}}"
  }
  local signed_part="the signature of its checksum list https://download.fedoraproject.org$SUMS_PATH_fedora"
  local prefix="download https://download.fedoraproject.org$URL_PATH_fedora: $signed_part"
  # shellcheck disable=SC2059
  printf "$own" "$name" >"$T/mirror.list"
  mirror_serves
  create_guest gm1 fedora
  refused_with "$prefix: it is not a clear-signed text; nothing was cached" fedora gm1
  # shellcheck disable=SC2059
  printf "$own" "$name" | sign_as stranger --clearsign -o "$T/mirror.list"
  create_guest gm2 fedora
  refused_with "$prefix: it was made by another key ($(fingerprint_of stranger | cut -c25-)), not the pinned $(fingerprint_of distribution); nothing was cached" fedora gm2
  SIGNER=expired
  pin_key expired
  sums_list fedora "$digest" >"$T/mirror.list"
  create_guest gm3 fedora
  refused_with "$prefix: it was made by an expired key; nothing was cached" fedora gm3
  SIGNER=distribution
  pin_key distribution
  sums_list fedora "$(os_digest fedora "$T/image.qcow2")" | sed "s/$(os_digest fedora "$T/image.qcow2")/$digest/" >"$T/mirror.list"
  create_guest gm4 fedora
  refused_with "$prefix: the signature is bad: the signed bytes are not the ones that were signed; nothing was cached" fedora gm4
  # A good signature over the distribution's lines, with the mirror's own line after it.
  { sums_list fedora "$(os_digest fedora "$T/image.qcow2")"
    # shellcheck disable=SC2059
    printf "$own" "$name"; } >"$T/mirror.list"
  create_guest gm5 fedora
  refused_with "$prefix: it has text after its signature; nothing was cached" fedora gm5
  # The signed text alone is read: the armour's digest-looking lines never count.
  sums_list fedora "$(os_digest fedora "$T/image.qcow2")" >"$T/mirror.list"
  create_guest gm6 fedora
  refused_with "download https://download.fedoraproject.org$URL_PATH_fedora: nothing was cached, the image's sha256 digest is not the one its checksum list https://download.fedoraproject.org$SUMS_PATH_fedora gives
	expected: $(os_digest fedora "$T/image.qcow2")
	computed: $digest" fedora gm6
  # The distribution's own image, through the same mirror, with its signed list: cached.
  cp "$T/image.qcow2" "$T/own.qcow2"
  create_guest gm7 fedora
  expect_rc 0
  cmp "$T/image.qcow2" "$IMAGES/fedora-43.qcow2" || fail "the signed image was not cached as served"
  kv images
  grep -q ' signed by the distribution ' "$T/out" || fail "images: $(cat "$T/out")"
}

# Ubuntu signs its SHA256SUMS in SHA256SUMS.gpg: without it, or signed by another key, nothing
# is cached; the signature is fetched from the catalogue's address.
case_ubuntu_lists_need_their_detached_signature() {
  signature_case
  local list=https://cloud-images.ubuntu.com$SUMS_PATH_ubuntu sig=https://cloud-images.ubuntu.com$SIG_PATH_ubuntu
  local url=https://cloud-images.ubuntu.com$URL_PATH_ubuntu
  sums_list ubuntu "$(os_digest ubuntu "$T/image.qcow2")" >"$T/sums.ubuntu"
  answers "{\"cloud-images.ubuntu.com$URL_PATH_ubuntu\": {\"body_file\": \"$T/image.qcow2\"},
            \"cloud-images.ubuntu.com$SUMS_PATH_ubuntu\": {\"body_file\": \"$T/sums.ubuntu\"}}"
  create_guest gu1 ubuntu
  refused_with "download $url: nothing was cached, the image's signature $sig could not be fetched: HTTP status 404
	The download goes through the proxy in HTTPS_PROXY, which let the image through but not its signature; it must let $sig through too." ubuntu gu1
  SIGNER=stranger
  serve ubuntu "$T/image.qcow2"
  create_guest gu2 ubuntu
  refused_with "download $url: the signature $sig of its checksum list: it was made by another key ($(fingerprint_of stranger | cut -c25-)), not the pinned $(fingerprint_of distribution); nothing was cached" ubuntu gu2
  SIGNER=distribution
  serve ubuntu "$T/image.qcow2"
  create_guest gu3 ubuntu
  expect_rc 0
  expect_eq "$(requests | tail -3)" "GET cloud-images.ubuntu.com $URL_PATH_ubuntu
GET cloud-images.ubuntu.com $SUMS_PATH_ubuntu
GET cloud-images.ubuntu.com $SIG_PATH_ubuntu" "ubuntu requests"
}

# Alpine signs the image itself: the signature is checked over the downloaded file before it
# is cached, after its digest matched the .sha512 list.
case_alpine_images_need_their_own_signature() {
  signature_case
  local url=https://dl-cdn.alpinelinux.org$URL_PATH_alpine
  head -c 100000 /dev/urandom >"$T/other"
  serve alpine "$T/image.qcow2"
  sign_as distribution --armor --detach-sign -o "$T/sig.alpine" "$T/other"
  create_guest ga1 alpine
  refused_with "download $url: the signature $url.asc of the image: the signature is bad: the signed bytes are not the ones that were signed; nothing was cached" alpine ga1
  SIGNER=expired
  pin_key expired
  serve alpine "$T/image.qcow2"
  create_guest ga2 alpine
  refused_with "download $url: the signature $url.asc of the image: it was made by an expired key; nothing was cached" alpine ga2
  # The pinned fingerprint is what counts, not whichever key the keyring holds.
  SIGNER=distribution
  pin_key distribution
  serve alpine "$T/image.qcow2"
  fingerprint_of stranger >"$KEYS/alpine.fingerprint"
  create_guest ga3 alpine
  refused_with "download $url: the signature $url.asc of the image: it was made by another key ($(fingerprint_of distribution)), not the pinned $(fingerprint_of stranger); nothing was cached" alpine ga3
  pin_key distribution
  create_guest ga4 alpine
  expect_rc 0
  cmp "$T/image.qcow2" "$IMAGES/alpine-3.22.qcow2" || fail "alpine image"
}

# Debian's list counts only from cloud.debian.org itself: a redirect to another host is
# refused; one on the same host is followed.
case_a_debian_list_counts_only_from_its_own_host() {
  signature_case
  local url=https://cloud.debian.org$URL_PATH_debian list=https://cloud.debian.org$SUMS_PATH_debian
  sums_list debian "$(os_digest debian "$T/image.qcow2")" >"$T/sums.debian"
  answers "{\"cloud.debian.org$URL_PATH_debian\": {\"body_file\": \"$T/image.qcow2\"},
            \"cloud.debian.org$SUMS_PATH_debian\": {\"status\": 302, \"location\": \"https://mirror.example.net/SHA512SUMS\"},
            \"mirror.example.net/SHA512SUMS\": {\"body_file\": \"$T/sums.debian\"}}"
  create_guest gd1 debian
  refused_with "download $url: nothing was cached, the image's checksum list $list could not be fetched: it was redirected to https://mirror.example.net/SHA512SUMS, off cloud.debian.org, the only host whose list counts" debian gd1
  answers "{\"cloud.debian.org$URL_PATH_debian\": {\"body_file\": \"$T/image.qcow2\"},
            \"cloud.debian.org$SUMS_PATH_debian\": {\"status\": 301, \"location\": \"https://cloud.debian.org/moved/SHA512SUMS\"},
            \"cloud.debian.org/moved/SHA512SUMS\": {\"body_file\": \"$T/sums.debian\"}}"
  create_guest gd2 debian
  expect_rc 0
  expect_eq "$(cat "$IMAGES/debian-13.qcow2.proof")" "https cloud.debian.org" "debian proof"
}

# Without its pinned key a signing distribution's image is refused before anything is
# downloaded; the message names the file.
case_a_missing_pinned_key_is_refused_before_the_download() {
  signature_case
  rm "$KEYS/fedora.asc"
  serve fedora "$T/image.qcow2"
  create_guest gk1 fedora
  refused_with "download https://download.fedoraproject.org$URL_PATH_fedora: the key that signs fedora's images cannot be read: $KORVEL_KEY_DIR/fedora.asc: No such file or directory" fedora gk1
  expect_eq "$(requests)" "" "requests without a key"
  pin_key distribution
  printf 'not a fingerprint\n' >"$KEYS/fedora.fingerprint"
  create_guest gk2 fedora
  refused_with "download https://download.fedoraproject.org$URL_PATH_fedora: $KORVEL_KEY_DIR/fedora.fingerprint does not hold the signing key's fingerprint (40 upper-case hexadecimal digits)" fedora gk2
}

# A digest kept by an earlier version (no proof beside it) shows as verified by checksum only
# until images verify proves it against the signed list; a list that does not prove it leaves
# it so.
case_an_old_digest_counts_once_the_signed_list_proves_it() {
  signature_case
  mkdir -p "$IMAGES"
  cp "$T/image.qcow2" "$IMAGES/fedora-43.qcow2"
  os_digest fedora "$T/image.qcow2" >"$IMAGES/fedora-43.qcow2.sha256"
  kv images --json
  grep -q '"proof": "checksum"' "$T/out" || fail "images --json: $(cat "$T/out")"
  kv images
  grep -q ' verified by checksum only ' "$T/out" || fail "images: $(cat "$T/out")"
  SIGNER=stranger
  serve fedora "$T/image.qcow2"
  kv images verify fedora
  expect_rc 2
  grep -q "it was made by another key" "$T/err" || fail "verify against a stranger's list"
  kv images
  grep -q ' verified by checksum only ' "$T/out" || fail "images after a failed proof: $(cat "$T/out")"
  SIGNER=distribution
  serve fedora "$T/image.qcow2"
  kv images verify fedora
  expect_rc 0
  expect_out 'fedora: ok (its digest is now proved by the distribution'"'"'s list)\n'
  kv images
  grep -q ' signed by the distribution ' "$T/out" || fail "images after the proof: $(cat "$T/out")"
  : >"$T/requests.log"
  kv images verify fedora
  expect_rc 0
  expect_out 'fedora: ok\n'
  expect_eq "$(requests)" "" "requests of a verify of a proved digest"
}

run_cases
echo "all signature checks passed"
