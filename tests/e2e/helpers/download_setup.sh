# Sourced by the download cases after lib.sh: a test CA that only this namespace trusts, a
# second CA nobody trusts, the intercepting proxy on 127.0.0.1:$PORT as HTTPS_PROXY, a qcow2
# body in $T/image.qcow2, and helpers to script the proxy's answers.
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

add_bridge
printf '%s\n' "$KEY_TEXT" >"$T/k.pub"
qemu-img create -q -f qcow2 "$T/image.qcow2" 64M
head -c 3000000 /dev/urandom >>"$T/image.qcow2"   # a body larger than any buffer
URL_PATH_debian=/images/cloud/trixie/20251117-2299/debian-13-generic-amd64-20251117-2299.qcow2
URL_PATH_fedora=/pub/fedora/linux/releases/43/Cloud/x86_64/images/Fedora-Cloud-Base-Generic-43-1.6.x86_64.qcow2
URL_PATH_ubuntu=/noble/current/noble-server-cloudimg-amd64.img
URL_PATH_alpine=/alpine/v3.22/releases/cloud/generic_alpine-3.22.2-x86_64-bios-cloudinit-r0.qcow2
create_guest() { kv create "$1" --os "$2" --pubkey-path "$T/k.pub" --ip 192.168.86.20; }
no_leftovers() { expect_eq "$(cd "$IMAGES" && ls -A | { grep -v '\.lock$' || true; } | tr '\n' ' ')" "${1:-}" "image cache"; }
