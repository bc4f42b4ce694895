#!/usr/bin/env bash
# A newcomer's first run, for real: makes a fresh Debian 12 root with debootstrap, clones
# this repository's committed HEAD into it, and runs the README's test command there from
# nothing (the apt step, the build, every test), as root with no display. Not part of CI.
#   bash scripts/newcomer.sh [work folder]      (default: a new folder under /var/tmp)
# Needs root, debootstrap and the network to this machine's Debian mirror. The root is kept
# for a look afterwards (its folder is printed at the end); a later run in the same work
# folder starts again from debootstrap's fresh base. Extra settings pass through, e.g.
#   TAVIREL_FUZZ_SECONDS=0 bash scripts/newcomer.sh
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "newcomer.sh: needs root (debootstrap, chroot)" >&2; exit 1; }
command -v debootstrap > /dev/null || apt-get install -y -qq debootstrap > /dev/null
work=${1:-$(mktemp -d /var/tmp/tavirel-newcomer.XXXXXX)}
root=$work/root
started=$SECONDS
stamp() { printf '[newcomer %4ds] %s\n' "$((SECONDS - started))" "$*"; }

# The first Debian mirror this machine's apt uses (one-line or deb822 sources).
mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2> /dev/null |
         awk '$1 == "deb" && $2 !~ /security/ { print ($2 ~ /^\[/ ? $3 : $2); exit }' || true)
[ -n "$mirror" ] || mirror=$(cat /etc/apt/sources.list.d/*.sources 2> /dev/null |
         awk '/^URIs:/ && !/security/ { print $2; exit }' || true)
[ -n "$mirror" ] || { echo "newcomer.sh: no Debian mirror in the apt sources" >&2; exit 1; }

mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2> /dev/null || true; done
}
trap cleanup EXIT

# Never remove a root that still has the host's /dev, /proc or /sys bound into it.
if grep -qE " $root(/| )" /proc/mounts; then
  echo "newcomer.sh: $root still has mounts (an earlier run?): umount them first" >&2
  exit 1
fi
# debootstrap's result is kept as base.tar beside the root, so that a second run in the same
# work folder starts from the same fresh base without fetching it again.
if [ ! -f "$work/base.tar" ]; then
  stamp "debootstrap bookworm"
  rm -rf --one-file-system "$root"
  debootstrap bookworm "$root" "$mirror" > "$work/debootstrap.log" 2>&1 ||
    { tail -n 20 "$work/debootstrap.log"; exit 1; }
  tar -C "$root" -cf "$work/base.tar.part" . && mv "$work/base.tar.part" "$work/base.tar"
else
  stamp "a fresh root from the debootstrap base"
  rm -rf --one-file-system "$root"
  mkdir -p "$root"
  tar -C "$root" -xf "$work/base.tar"
fi
# What a fresh machine has before the README: the mirror, a name server, git to clone with.
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The root is a mount of its own, as / is on a machine: the tests' private mount namespaces
# (unshare) cannot change the propagation of a root that is not a mount point.
mount --bind "$root" "$root"
mounted+=("$root")
mount --make-private "$root"
for m in /proc /sys /dev /dev/pts; do
  mount --bind "$m" "$root$m"
  mounted+=("$root$m")
done
mount -t tmpfs tmpfs "$root/dev/shm" && mounted+=("$root/dev/shm")
mount -t tmpfs tmpfs "$root/tmp" && mounted+=("$root/tmp")
chroot "$root" apt-get update -qq
chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq git ca-certificates \
  > "$work/git.log" 2>&1

stamp "cloning the committed HEAD"
rm -rf "$root/root/tavirel-radio"
git clone -q "$src" "$root/root/tavirel-radio"

stamp "running the README's test command in the fresh root"
test_started=$SECONDS
rc=0
chroot "$root" env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
  ${TAVIREL_TEST_JOBS:+TAVIREL_TEST_JOBS=$TAVIREL_TEST_JOBS} \
  ${TAVIREL_FUZZ_SECONDS:+TAVIREL_FUZZ_SECONDS=$TAVIREL_FUZZ_SECONDS} \
  bash -c 'cd /root/tavirel-radio && bash scripts/test.sh' 2>&1 | tee "$work/test.log" || rc=$?
stamp "test command ended with $rc after $((SECONDS - test_started)) s (root kept in $work)"
exit "$rc"
