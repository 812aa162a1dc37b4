#!/usr/bin/env bash
# The Debian package: built with CPack, installed with dpkg on this machine, used from the
# installed path (inside a namespace, so the host's state stays untouched), then removed with
# every file it installed.
set -Eeuo pipefail
trap 'echo "FAILED at ${BASH_SOURCE[0]}:$LINENO: $BASH_COMMAND" >&2; exit 1' ERR
fail() { echo "FAILED: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "skipped: installing a package needs root"; exit 77; }
[ "${KORVEL_SANITIZE:-OFF}" = OFF ] || { echo "skipped: the package is built from the plain build"; exit 77; }
if dpkg-query -W -f='${Status}' korvel-se 2>/dev/null | grep -q 'install ok installed'; then
  echo "skipped: korvel-se is already installed here; not replacing it"
  exit 77
fi

T=$(mktemp -d /tmp/korvel-pkg.XXXXXX)
installed=0
# The maintainer scripts enable korvel-se-guests.service, and start it where systemd runs; a
# policy of this run's own forbids the start, which would start this host's marked guests.
policy=/usr/sbin/policy-rc.d
own_policy=0
# What enabling the unit leaves, which purging must take away again: links (with their
# targets) and the helper's records. A korvel-se installed by scripts/install may have enabled
# its own unit of the same name before; purging takes those links too, so they are put back.
unit_traces() {
  find /etc/systemd/system /var/lib/systemd/deb-systemd-helper-enabled /var/lib/systemd/deb-systemd-helper-masked \
    -name '*korvel-se-guests.service*' -printf '%p %l\n' 2>/dev/null | sort || true
}
traces_before=$(unit_traces)
restore_traces() {
  find /etc/systemd/system /var/lib/systemd/deb-systemd-helper-enabled /var/lib/systemd/deb-systemd-helper-masked \
    -name '*korvel-se-guests.service*' -type l -delete 2>/dev/null || true
  local path target
  while read -r path target; do
    [ -n "$target" ] && ln -sfn "$target" "$path"
  done <<<"$traces_before"
}
cleanup() {
  [ "$installed" = 1 ] && dpkg -P korvel-se >/dev/null 2>&1 || true
  [ -z "$traces_before" ] || restore_traces
  [ "$own_policy" = 1 ] && rm -f "$policy"
  rm -rf "$T"
}
trap cleanup EXIT

(cd "$KORVEL_BUILD_DIR" && cpack -G DEB -B "$T" >"$T/cpack.log" 2>&1) || fail "cpack: $(cat "$T/cpack.log")"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$KORVEL_BUILD_DIR/CMakeCache.txt")
deb="$T/korvel-se_${version}_amd64.deb"
[ -f "$deb" ] || fail "no $deb: $(ls "$T")"
depends=$(dpkg-deb -f "$deb" Depends)
for dep in qemu-system-x86 qemu-utils genisoimage libcurl4 libssl3 libyaml-0-2 procps openssh-client gpgv libc6; do
  grep -qw "$dep" <<<"$depends" || fail "Depends lacks $dep: $depends"
done
# The pinned signing keys ship where the program reads them, root's and read-only to others (as
# apt's keyrings are).
keys=$(dpkg-deb -c "$deb" | awk '$6 ~ /^\.\/usr\/share\/korvel-se\/keys\/./ {print $1, $6}')
grep -qx -- '-rw-r--r-- ./usr/share/korvel-se/keys/ubuntu.asc' <<<"$keys" || fail "keys in the package: $keys"
grep -qx -- '-rw-r--r-- ./usr/share/korvel-se/keys/fedora.fingerprint' <<<"$keys" || fail "keys in the package: $keys"
if command -v lintian >/dev/null; then
  tags=$(lintian "$deb" 2>/dev/null || true)
  [ -z "$tags" ] || fail "lintian: $tags"
fi

source "$(dirname "$0")/../helpers/host_state.sh"
before=$(host_state)
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' >"$policy"
  chmod 755 "$policy"
  own_policy=1
fi
dpkg -i "$deb" >"$T/dpkg.log" 2>&1 || fail "dpkg -i: $(cat "$T/dpkg.log")"
installed=1
[ -L /etc/systemd/system/multi-user.target.wants/korvel-se-guests.service ] ||
  fail "the unit is not enabled: $(ls -l /etc/systemd/system/multi-user.target.wants/ 2>&1)"
grep -qx 'ExecStop=/usr/bin/korvel-se shutdown --all --timeout ${KORVEL_SE_SHUTDOWN_TIMEOUT}' \
  /usr/lib/systemd/system/korvel-se-guests.service || fail "unit: $(cat /usr/lib/systemd/system/korvel-se-guests.service)"
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify /usr/lib/systemd/system/korvel-se-guests.service >"$T/verify.log" 2>&1 ||
    fail "systemd-analyze verify: $(cat "$T/verify.log")"
fi
files=$(dpkg -L korvel-se)
out=$(unshare --mount --net --propagation private bash -c \
  'mount -t tmpfs tmpfs /var/lib && /usr/bin/korvel-se list')
[ "$out" = "No VMs found." ] || fail "installed korvel-se list printed: $out"
# The HTTPS client and the digests are loaded only for a download, never at start-up.
! ldd /usr/bin/korvel-se | grep -qE 'libcurl|libcrypto' || fail "the binary links libcurl or libcrypto: $(ldd /usr/bin/korvel-se)"
[ "$(host_state)" = "$before" ] || fail "the installed program touched the host's state"
# Only the package's manual tree: a copy installed under /usr/local may stand first on the path.
[ "$(man -M /usr/share/man -w korvel-se)" = /usr/share/man/man1/korvel-se.1.gz ] || fail "man -w: $(man -M /usr/share/man -w korvel-se 2>&1)"
completions=$(pkg-config --variable=completionsdir bash-completion 2>/dev/null || echo /usr/share/bash-completion/completions)
[ -f "$completions/korvel-se" ] || fail "no completion in $completions"
[ -f /usr/share/doc/korvel-se/README.md ] || fail "no README in the doc folder"
[ -x /usr/lib/korvel-se/inventory ] && grep -qx 'exec /usr/bin/korvel-se inventory "$@"' /usr/lib/korvel-se/inventory ||
  fail "inventory script: $(cat /usr/lib/korvel-se/inventory 2>&1)"

dpkg -r korvel-se >"$T/dpkg.log" 2>&1 || fail "dpkg -r: $(cat "$T/dpkg.log")"
while read -r f; do
  [ -d "$f" ] && continue  # shared directories such as /usr/bin stay
  [ ! -e "$f" ] || fail "$f left after dpkg -r"
done <<<"$files"
dpkg -P korvel-se >"$T/dpkg.log" 2>&1 || fail "dpkg -P: $(cat "$T/dpkg.log")"
installed=0
if [ -z "$traces_before" ]; then
  [ -z "$(unit_traces)" ] || fail "the unit's links stayed after purging: $(unit_traces)"
else
  restore_traces
  [ "$(unit_traces)" = "$traces_before" ] || fail "the links from before could not be put back: $(unit_traces)"
fi
echo "the package installs, works and removes cleanly"
