#!/usr/bin/env bash
# Builds, once, the Debian 12 guest image that the booting case runs: debootstrap from the apt
# mirror this machine is configured with, the kernel, cloud-init, OpenSSH, sudo and ifupdown,
# an ext4 file system made from the tree with mke2fs -d (no loop device), turned into qcow2.
# The image has no boot loader: its kernel and initrd lie beside it for QEMU to boot directly.
# Cached under /var/cache, in a directory named with this script's version; a change to the
# script must raise the version so that the image is built again.
# Usage: tests/guest/debian_image.sh   (as root; prints the cache directory)
set -euo pipefail
version=5
cache=/var/cache/korvel-se-tests/debian12-guest-v$version
if [ -f "$cache/done" ]; then
  echo "$cache"
  exit 0
fi
[ "$(id -u)" = 0 ] || { echo "debian_image.sh: building the guest image needs root" >&2; exit 1; }

need=()
for p in debootstrap e2fsprogs qemu-utils; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q >&2
  apt-get install -y -q --no-install-recommends "${need[@]}" >&2
fi

# The first Debian mirror in the apt configuration, as the machine's admin set it.
mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null |
  grep -oE '^(URIs:|deb) +https?://[^ ]+/debian/?( |$)' | awk '{print $2}' | head -1 || true)
mirror=${mirror:-http://deb.debian.org/debian}

work=$(mktemp -d /var/cache/korvel-se-tests.build.XXXXXX)
trap 'rm -rf "$work"' EXIT
root=$work/root
# debootstrap does not resolve virtual packages: python3-cffi-backend provides the ones that
# python3-cryptography (for cloud-init) names. cloud-init's ifupdown configuration adds the
# default route with net-tools' route, resolvconf puts its name servers in resolv.conf, and its
# locale module needs the locales package.
packages=systemd-sysv,udev,linux-image-amd64,cloud-init,python3-cffi-backend,openssh-server,sudo
packages+=,ifupdown,net-tools,resolvconf,iproute2,netbase,locales
# As on a Debian host: logind (with D-Bus) makes each ssh login a session of its own.
packages+=,dbus,libpam-systemd
echo "debian_image.sh: debootstrap bookworm from $mirror (a few minutes, once)" >&2
if ! debootstrap --variant=minbase --include="$packages" bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1; then
  tail -15 "$work/debootstrap.log" >&2
  tail -40 "$root/debootstrap/debootstrap.log" >&2 2>/dev/null || true
  exit 1
fi

# What a cloud image holds: root on the whole disk, no host name, no machine id and no SSH host
# keys of its own (the first boot makes them), cloud-init looking only for a NoCloud seed.
echo '/dev/vda / ext4 defaults 0 1' >"$root/etc/fstab"
: >"$root/etc/hostname"
: >"$root/etc/machine-id"
rm -f "$root"/etc/ssh/ssh_host_*
printf 'datasource_list: [ NoCloud, None ]\n' >"$root/etc/cloud/cloud.cfg.d/90-korvel-test.cfg"
# cloud-init sets the locale en_US.UTF-8, which Debian's locale-gen makes only when listed.
sed -i 's/^# *\(en_US.UTF-8 UTF-8\)/\1/' "$root/etc/locale.gen"
chroot "$root" locale-gen >"$work/locale-gen.log" 2>&1 || { cat "$work/locale-gen.log" >&2; exit 1; }
rm -rf "$root"/var/cache/apt/archives/*.deb "$root"/var/lib/apt/lists/*

kernel=$(printf '%s\n' "$root"/boot/vmlinuz-* | sort -V | tail -1)
initrd=$(printf '%s\n' "$root"/boot/initrd.img-* | sort -V | tail -1)
mkdir -p "$work/out"
cp "$kernel" "$work/out/vmlinuz"
cp "$initrd" "$work/out/initrd.img"
# Standard output carries only the cache directory: mke2fs says "Creating regular file" even
# with -q.
mke2fs -q -t ext4 -L root -d "$root" "$work/root.raw" 3G >&2
qemu-img convert -f raw -O qcow2 "$work/root.raw" "$work/out/debian-12.qcow2" >&2
mkdir -p "$(dirname "$cache")"
rm -rf "$cache"
mv "$work/out" "$cache"
touch "$cache/done"
echo "$cache"
