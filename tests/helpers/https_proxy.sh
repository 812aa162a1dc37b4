# shellcheck shell=bash
# The loopback HTTPS-intercepting proxy and its test certificates, shared by the download cases
# and the download benchmark. Sourced inside a private mount namespace: make_test_pki changes
# the system's CA bundle there only.
HTTPS_PROXY_PY="$(cd "$(dirname "${BASH_SOURCE[0]}")/../e2e/helpers" && pwd)/https_proxy.py"
PROXY_HOSTS=(cloud-images.ubuntu.com cloud.debian.org download.fedoraproject.org archives.fedoraproject.org dl-cdn.alpinelinux.org mirror.example.net)

# Makes two CAs in directory $1, "trusted" and "other", each signing a server certificate for
# every image host ($1/NAME-server.crt and .key), and makes this namespace trust the first.
make_test_pki() {
  local dir=$1 ca san
  mkdir -p "$dir"
  san=$(printf 'DNS:%s,' "${PROXY_HOSTS[@]}"); san=${san%,}
  for ca in trusted other; do
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
      -subj "/CN=korvel test CA $ca" -keyout "$dir/$ca-ca.key" -out "$dir/$ca-ca.crt" 2>/dev/null
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=images" \
      -keyout "$dir/$ca-server.key" -out "$dir/$ca-server.csr" 2>/dev/null
    printf 'subjectAltName=%s\n' "$san" >"$dir/$ca.ext"
    openssl x509 -req -in "$dir/$ca-server.csr" -CA "$dir/$ca-ca.crt" -CAkey "$dir/$ca-ca.key" \
      -CAcreateserial -days 2 -extfile "$dir/$ca.ext" -out "$dir/$ca-server.crt" 2>/dev/null
  done
  cat /etc/ssl/certs/ca-certificates.crt "$dir/trusted-ca.crt" >"$dir/bundle.crt"
  mount --bind "$dir/bundle.crt" /etc/ssl/certs/ca-certificates.crt
}

# Waits until something accepts connections on 127.0.0.1:$1 (at most 5 s); false if nothing did.
await_port() {
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

# Starts the proxy on 127.0.0.1:PORT with certificate CERT and key KEY, answering as the JSON
# script file SCRIPT says and logging requests to LOG; sets PROXY_PID and returns once the proxy
# accepts connections (false if it never does).
start_https_proxy() {
  /usr/bin/python3 "$HTTPS_PROXY_PY" "$@" &
  # shellcheck disable=SC2034  # read by the caller
  PROXY_PID=$!
  await_port "$1"
}
