# shellcheck shell=bash
# The paths set here are read by the case scripts that source this file.
# shellcheck disable=SC2034
# Sourced by the download cases after lib.sh: a test CA that only this namespace trusts, a
# second CA nobody trusts, the intercepting proxy on 127.0.0.1:$PORT as HTTPS_PROXY, a qcow2
# body in $T/image.qcow2, helpers to script the proxy's answers, and a test signing key that
# this namespace pins for every signing distribution (in the program's own key directory,
# by a bind mount), with a stranger's key beside it.
source "$(dirname "${BASH_SOURCE[0]}")/../../helpers/https_proxy.sh"
make_test_pki "$T/pki"

PORT=18443
start_proxy() {
  local which=${1:-trusted} started=0
  start_https_proxy "$PORT" "$T/pki/$which-server.crt" "$T/pki/$which-server.key" "$T/script.json" "$T/requests.log" ||
    started=$?
  echo "$PROXY_PID" >>"$T/started.pids"
  [ "$started" = 0 ] || fail "proxy did not start"
}
stop_proxy() { /bin/kill "$PROXY_PID"; wait "$PROXY_PID" 2>/dev/null || true; }
answers() { printf '%s' "$1" >"$T/script.json"; }
requests() { cat "$T/requests.log" 2>/dev/null || true; }
export HTTPS_PROXY="http://127.0.0.1:$PORT"

# The signing keys: "distribution" is pinned, "stranger" is not; "expired" was valid for one day
# in 2020. sign_as KEY ARGS... runs gpg with that key's home.
KEYS=$T/pinned-keys
mkdir -p "$KEYS"
make_signing_key() {
  local name=$1 home=$T/gpg-$1; shift
  mkdir -m 700 "$home"
  # gpg starts an agent that would outlive the case: cleanup (lib.sh) ends it.
  echo "$home" >>"$T/gpg-homes"
  gpg --homedir "$home" --batch --quiet --passphrase '' "$@" --quick-gen-key "$name <$name@test>" ed25519 sign "${QUICK_VALIDITY:-never}" 2>/dev/null
}
make_signing_key distribution
make_signing_key stranger
QUICK_VALIDITY=1d make_signing_key expired --faked-system-time 20200101T000000
fingerprint_of() { gpg --homedir "$T/gpg-$1" --with-colons --list-keys 2>/dev/null | awk -F: '/^fpr/ {print $10; exit}'; }
sign_as() { local key=$1; shift; gpg --homedir "$T/gpg-$key" --batch --quiet --yes "$@" 2>/dev/null; }
# Pins key $1 for every signing distribution.
pin_key() {
  local os
  for os in ubuntu fedora alpine; do
    gpg --homedir "$T/gpg-$1" --armor --export >"$KEYS/$os.asc" 2>/dev/null
    fingerprint_of "$1" >"$KEYS/$os.fingerprint"
  done
}
pin_key distribution
bind_private_dir "$KEYS" "$KORVEL_KEY_DIR"
# The key that signs what serve publishes; a case may set another (stranger, expired).
SIGNER=distribution
sign_with_signer() {
  case $SIGNER in
    expired) sign_as expired --faked-system-time 20200101T120000 "$@" ;;
    *) sign_as "$SIGNER" "$@" ;;
  esac
}

add_bridge
printf '%s\n' "$KEY_TEXT" >"$T/k.pub"
qemu-img create -q -f qcow2 "$T/image.qcow2" 64M
head -c 3000000 /dev/urandom >>"$T/image.qcow2"   # a body larger than any buffer
URL_PATH_debian=/images/cloud/trixie/20251117-2299/debian-13-generic-amd64-20251117-2299.qcow2
URL_PATH_fedora=/pub/fedora/linux/releases/43/Cloud/x86_64/images/Fedora-Cloud-Base-Generic-43-1.6.x86_64.qcow2
URL_PATH_ubuntu=/noble/current/noble-server-cloudimg-amd64.img
URL_PATH_alpine=/alpine/v3.22/releases/cloud/generic_alpine-3.22.2-x86_64-bios-cloudinit-r0.qcow2
# Creates guest $1 of OS $2, each guest of a case with an address of its own (.20 first).
GUEST_HOST=19
create_guest() {
  GUEST_HOST=$((GUEST_HOST + 1))
  kv create "$1" --os "$2" --pubkey-path "$T/k.pub" --ip "192.168.86.$GUEST_HOST"
}
no_leftovers() {
  expect_eq "$(cd "$IMAGES" && find . -mindepth 1 -maxdepth 1 ! -name '*.lock' -printf '%P\n' | sort | tr '\n' ' ')" "${1:-}" "image cache"
}

# Each image's checksum list beside it, as the distribution publishes it.
SUMS_PATH_ubuntu=/noble/current/SHA256SUMS
SUMS_PATH_debian=/images/cloud/trixie/20251117-2299/SHA512SUMS
SUMS_PATH_fedora=/pub/fedora/linux/releases/43/Cloud/x86_64/images/Fedora-Cloud-43-1.6-x86_64-CHECKSUM
SUMS_PATH_alpine=$URL_PATH_alpine.sha512
declare -A IMAGE_HOST=([ubuntu]=cloud-images.ubuntu.com [debian]=cloud.debian.org
  [fedora]=download.fedoraproject.org [alpine]=dl-cdn.alpinelinux.org)

# Prints OS $1's checksum list in its distribution's layout, giving digest $2 for its image
# (and another file's digest beside it).
sums_list() {
  local os=$1 digest=$2 path name
  path=URL_PATH_$os; name=${!path##*/}
  case $os in
    ubuntu) printf '%064d *noble-server-cloudimg-amd64-disk-kvm.img\n%s *%s\n' 0 "$digest" "$name" ;;
    debian) printf '%s  %s\n%0128d  %s\n' "$digest" "$name" 0 "${name%.qcow2}.raw" ;;
    fedora) printf '# %s: 4 bytes\nSHA256 (%s) = %s\n' "$name" "$name" "$digest" | sign_with_signer --clearsign -o - ;;
    alpine) printf '%s  %s\n' "$digest" "$name" ;;
  esac
}

# The digest of file $2 by OS $1's algorithm.
os_digest() {
  case $1 in ubuntu | fedora) sha256sum "$2" ;; *) sha512sum "$2" ;; esac | cut -d' ' -f1
}

# Where each signing distribution publishes its signature: Ubuntu's over its list, Alpine's
# over the image itself (Fedora's list is clear-signed).
SIG_PATH_ubuntu=/noble/current/SHA256SUMS.gpg
SIG_PATH_alpine=$URL_PATH_alpine.asc

# Writes OS $1's signature file (when it has one) as $T/sig.$1: over its list $T/sums.$1, or
# for Alpine over the image file $2.
sign_published() {
  case $1 in
    ubuntu) sign_with_signer --detach-sign -o "$T/sig.ubuntu" "$T/sums.ubuntu" ;;
    alpine) sign_with_signer --armor --detach-sign -o "$T/sig.alpine" "$2" ;;
  esac
}

# The proxy rules (JSON members) that publish OS $1's checksum list $T/sums.$1 and its
# signature, signed over the image file $2.
published_rules() {
  local os=$1 sums=SUMS_PATH_$1 sig=SIG_PATH_$1
  sign_published "$os" "$2"
  printf '"%s%s": {"body_file": "%s"}' "${IMAGE_HOST[$os]}" "${!sums}" "$T/sums.$os"
  if [ -n "${!sig:-}" ]; then
    printf ', "%s%s": {"body_file": "%s"}' "${IMAGE_HOST[$os]}" "${!sig}" "$T/sig.$os"
  fi
}

# Scripts the proxy to serve file $2 as OS $1's image, with the extra rule fields $3 (JSON, e.g.
# '"cut": 300000'), and its checksum list (and signature) giving the digest of file $4
# (default: $2).
serve() {
  local os=$1 file=$2 extra=${3:+, $3} listed=${4:-$2} path
  path=URL_PATH_$os
  sums_list "$os" "$(os_digest "$os" "$listed")" >"$T/sums.$os"
  answers "{\"${IMAGE_HOST[$os]}${!path}\": {\"body_file\": \"$file\"$extra},
            $(published_rules "$os" "$listed")}"
}
