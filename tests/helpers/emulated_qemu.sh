#!/bin/bash
# The real QEMU run as create and start ask, but under QEMU's own emulation (TCG) in place of
# KVM, which the test machines may lack or run slowly: the one wrapper the tests, the real
# guest boot and scripts/sandbox put first on PATH as qemu-system-x86_64.
#
#   emulated_qemu.sh [--keep-kvm] REAL_QEMU [EXTRA_ARGUMENT...] -- ARGUMENT...
#
# The ARGUMENTs are QEMU's as korvel-se gives them; EXTRA_ARGUMENTs go after them. --keep-kvm
# passes the KVM options through unchanged.
set -euo pipefail
keep_kvm=
if [ "${1:-}" = --keep-kvm ]; then keep_kvm=1; shift; fi
real=$1
shift
extra=()
while [ "$1" != -- ]; do extra+=("$1"); shift; done
shift
args=()
while [ $# -gt 0 ]; do
  case "$keep_kvm:$1" in
    :-enable-kvm) args+=(-accel tcg) ;;
    :-cpu) args+=(-cpu max); shift ;;
    *) args+=("$1") ;;
  esac
  shift
done
exec "$real" "${args[@]}" "${extra[@]}"
