#!/usr/bin/env bash
# usage: chroot_install.sh DEB PROBE PORTRAIT [RELEASE [CACHE_DIR]]   (as root)
# Installs the .deb with apt into a freshly debootstrapped Debian root of
# RELEASE (bookworm unless told: the release the package was built on),
# starts the installed program under Xvfb there, runs the probe (one cut-out,
# one conversion, the run-time plugins) against the installed files, purges
# the package and checks that nothing of it is left.
# Downloaded .debs are kept in CACHE_DIR so later runs fetch nothing twice;
# the root itself is made anew every time.
set -euo pipefail
deb=$(readlink -f "$1") probe=$(readlink -f "$2") portrait=$(readlink -f "$3")
release=${4:-bookworm}
cache=${5:-${TESSAVO_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tessavo}/package-test}
mirror=${TESSAVO_DEBIAN_MIRROR:-http://deb.debian.org/debian}
started=$(date +%s)
step() { printf '[%4ds] %s\n' $(($(date +%s) - started)) "$*"; }

[ "$(id -u)" -eq 0 ] || { echo "chroot_install.sh must run as root (debootstrap, chroot)"; exit 1; }
mkdir -p "$cache/debootstrap" "$cache/apt-archives/partial"
root=$(mktemp -d /var/tmp/tessavo-chroot.XXXXXX)
chmod 755 "$root" # apt downloads as the _apt user
mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" || true; done
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
  DEBIAN_FRONTEND=noninteractive "$@"; }
apt_in_root() { in_root apt-get -q -y -o Dpkg::Options::=--force-unsafe-io "$@"; }
# The chroot has its own /tmp but shares the host's abstract sockets, so
# xvfb-run -a there would take :99 even while a server of the host holds it,
# and the program could not connect. Pick a number free on the host.
host_free_display() {
  local n
  for n in $(seq 99 199); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] ||
      grep -q "@/tmp/.X11-unix/X$n\$" /proc/net/unix || { echo "$n"; return; }
  done
  echo 99
}

step "debootstrap $release into $root"
debootstrap --variant=minbase --cache-dir="$cache/debootstrap" "$release" "$root" "$mirror" \
  >"$root.debootstrap.log" 2>&1 || { tail -n 30 "$root.debootstrap.log"; exit 1; }
rm -f "$root.debootstrap.log"
security=${mirror%/debian}/debian-security
cat >"$root/etc/apt/sources.list" <<SOURCES
deb $mirror $release main
deb $mirror $release-updates main
deb $security $release-security main
SOURCES
mount -t proc proc "$root/proc" && mounted+=("$root/proc")
mount --bind "$cache/apt-archives" "$root/var/cache/apt/archives" &&
  mounted+=("$root/var/cache/apt/archives")
apt_in_root update >/dev/null

step "apt-get install ./$(basename "$deb") (no recommends: Depends alone must do)"
cp "$deb" "$root/tmp/"
apt_in_root install --no-install-recommends "/tmp/$(basename "$deb")" >"$root/tmp/apt.log" 2>&1 ||
  { tail -n 40 "$root/tmp/apt.log"; exit 1; }
rm "$root/tmp/$(basename "$deb")" "$root/tmp/apt.log"
missing=$(in_root ldd /usr/bin/tessavo | grep 'not found' || true)
[ -z "$missing" ] || { echo "FAIL: unresolved libraries: $missing"; exit 1; }
# What is needed only to drive the program, installed after the check above.
apt_in_root install --no-install-recommends xvfb xauth x11-utils libqt6test6 >/dev/null

step "start /usr/bin/tessavo under Xvfb"
mkdir -p "$root/tmp/run"
cat >"$root/tmp/run/start.sh" <<'START'
cd /tmp/run
tessavo >tessavo.log 2>&1 &
pid=$!
for _ in $(seq 1 100); do
  xwininfo -root -tree 2>/dev/null | grep -q '"Tessavo"' && break
  sleep 0.2
done
shown=$(xwininfo -root -tree | grep -c '"Tessavo"' || true)
alive=yes; kill -0 "$pid" 2>/dev/null || alive=no
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
cat tessavo.log
[ "$alive" = yes ] && [ "$shown" -ge 1 ] && [ -f config/ui_color.ini ]
START
in_root xvfb-run -n "$(host_free_display)" -s "-screen 0 1280x1024x24" sh /tmp/run/start.sh ||
  { echo "FAIL: the installed program did not start and show its window"; exit 1; }

step "probe: plugins, one cut-out, one conversion against the installed files"
# The probe finds the photo data relative to itself, as the program does.
mkdir -p "$root/opt/tessavo-probe/bin" "$root/opt/tessavo-probe/share/tessavo"
cp "$probe" "$root/opt/tessavo-probe/bin/"
cp "$portrait" "$root/opt/tessavo-probe/portrait.png"
ln -s /usr/share/tessavo/page "$root/opt/tessavo-probe/share/tessavo/page"
mkdir -p "$root/opt/tessavo-probe/lib"
ln -s /usr/lib/tessavo "$root/opt/tessavo-probe/lib/tessavo"
in_root env LD_LIBRARY_PATH=/usr/lib/x86_64-linux-gnu/tessavo QT_QPA_PLATFORMTHEME= \
  TESSAVO_PROBE_PORTRAIT=/opt/tessavo-probe/portrait.png \
  xvfb-run -n "$(host_free_display)" -s "-screen 0 1280x1024x24" "/opt/tessavo-probe/bin/$(basename "$probe")" ||
  { echo "FAIL: the probe failed against the installed package"; exit 1; }
rm -rf "$root/opt/tessavo-probe" "$root/tmp/run"

step "apt-get purge tessavo"
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' | grep -v '/$' >"$root.files"
apt_in_root purge tessavo >/dev/null
left=$(while IFS= read -r f; do [ -e "$root$f" ] || [ -L "$root$f" ] && echo "$f"; done <"$root.files" || true)
rm -f "$root.files"
[ -z "$left" ] || { echo "FAIL: left after purge:"; echo "$left"; exit 1; }
if in_root dpkg-query -W tessavo >/dev/null 2>&1; then
  echo "FAIL: dpkg still knows tessavo after purge"; exit 1
fi
strays=$(cd "$root" && find . -path ./proc -prune -o -path ./var/cache/apt -prune -o \
  -iname '*tessavo*' -print)
[ -z "$strays" ] || { echo "FAIL: left after purge:"; echo "$strays"; exit 1; }

step "chroot install test passed"
