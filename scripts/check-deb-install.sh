#!/usr/bin/env bash
# Checks the Debian package as a user gets it: builds it on a clean clone of
# this repository (its committed HEAD), installs it with apt into a fresh
# Debian 12 root made with debootstrap, runs "poloha --version" there, and
# starts the program by its menu entry's command on an Xvfb display, taking a
# screenshot of what it shows. Not part of the test suite: it needs root and
# the Debian mirror apt is set up with, and takes a while.
#   scripts/check-deb-install.sh [WORK_FOLDER]     (default /tmp/poloha-deb-check)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/tmp/poloha-deb-check}
root="$work/root"
display=:73

[ "$(id -u)" -eq 0 ] || { echo "run as root (debootstrap and chroot need it)" >&2; exit 1; }

# The mirror apt already uses.
mirror=$(grep -hoE '^(URIs:|deb) +https?://[^ ]+/debian/?( |$)' /etc/apt/sources.list /etc/apt/sources.list.d/* 2>/dev/null |
         grep -oE 'https?://[^ ]+' | head -n 1 || true)
mirror=${mirror:-http://deb.debian.org/debian}

"$repo/scripts/install-deps.sh" debootstrap dpkg-dev imagemagick

cleanup() {
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
  for m in "$root/tmp/.X11-unix" "$root/proc"; do
    mountpoint -q "$m" 2>/dev/null && umount "$m" || true
  done
}
trap cleanup EXIT

rm -rf "$work"
mkdir -p "$work"
echo "== clean clone of $(git -C "$repo" rev-parse --short HEAD)"
git clone -q "$repo" "$work/clone"
cd "$work/clone"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPOLOHA_BENCH=OFF \
      -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build build --target poloha
(cd build && cpack -G DEB)
deb=$(ls "$work"/clone/build/poloha_*.deb)
echo "== package $(basename "$deb")"
dpkg-deb --field "$deb" Package Version Architecture Depends Recommends

echo "== fresh Debian 12 root from $mirror"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -n 20 "$work/debootstrap.log"; exit 1; }
cp "$deb" "$root/tmp/"
mount -t proc proc "$root/proc"
echo "== apt install ./$(basename "$deb")"
chroot "$root" apt-get update -qq
chroot "$root" sh -c "cd /tmp && DEBIAN_FRONTEND=noninteractive apt-get install -y -q ./$(basename "$deb")" |
  tail -n 5
echo "== poloha --version (in the fresh root, no display)"
chroot "$root" env -u DISPLAY poloha --version
echo "== menu entry"
chroot "$root" cat /usr/share/applications/poloha.desktop
exec_line=$(chroot "$root" sed -n 's/^Exec=//p' /usr/share/applications/poloha.desktop)

echo "== starting \"$exec_line\" from the menu entry on display $display"
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 2
mkdir -p "$root/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
set +e
mkdir -m 0700 -p "$root/tmp/runtime"
chroot "$root" env DISPLAY="$display" HOME=/root XDG_RUNTIME_DIR=/tmp/runtime sh -c "cd /root && timeout 10 $exec_line" \
  >"$work/program.log" 2>&1 &
program=$!
sleep 7
DISPLAY="$display" import -window root "$work/started-from-menu.png"
wait "$program"
status=$?
set -e
echo "program output:"
cat "$work/program.log"
if [ "$status" -ne 124 ]; then
  echo "the program ended by itself (status $status) instead of running until stopped" >&2
  exit 1
fi
echo "== the program ran until stopped; screenshot: $work/started-from-menu.png"
