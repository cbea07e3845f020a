#!/usr/bin/env bash
# usage: check_deb.sh BUILD_DIR VERSION [private|system]
# Makes the .deb with cpack (into a scratch folder) and checks its name,
# fields, file list, dependencies and metadata, and that lintian,
# appstreamcli and desktop-file-validate accept it. "system" is a package
# built against the distribution's ONNX Runtime: it carries no copy of it.
set -euo pipefail
build_dir=$1 version=$2 onnxruntime=${3:-private}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail=0
bad() { echo "FAIL: $*"; fail=1; }

(cd "$work" && cpack --config "$build_dir/CPackConfig.cmake" -G DEB -B "$work/out") \
  >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; echo "FAIL: cpack"; exit 1; }
deb="$work/out/tessavo_${version}_amd64.deb"
[ -f "$deb" ] || { ls "$work/out"; echo "FAIL: no $(basename "$deb")"; exit 1; }

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tessavo ] || bad "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || bad "Version is '$(field Version)', project says $version"
[ "$(field Architecture)" = amd64 ] || bad "Architecture is '$(field Architecture)'"

# The package holds exactly what `cmake --install` lays out under /usr.
dpkg-deb -x "$deb" "$work/root"
cmake --install "$build_dir" --prefix "$work/install/usr" >/dev/null
(cd "$work/root" && find . ! -type d | sort) >"$work/deb.list"
(cd "$work/install" && find . ! -type d | sort) >"$work/install.list"
diff -u "$work/install.list" "$work/deb.list" >"$work/list.diff" ||
  { cat "$work/list.diff"; bad "package file list differs from the install layout"; }

private_onnxruntime=(
  usr/lib/x86_64-linux-gnu/tessavo/libonnxruntime.so.1
  usr/share/doc/tessavo/LICENSE.onnxruntime
  usr/share/doc/tessavo/ThirdPartyNotices.onnxruntime.txt
)
# shellcheck disable=SC2016 # the dynamic linker's own $ORIGIN
expected_runpath='$ORIGIN/../lib/x86_64-linux-gnu/tessavo'
if [ "$onnxruntime" = system ]; then
  for path in "${private_onnxruntime[@]}"; do
    [ ! -e "$work/root/$path" ] || bad "a system-ONNX-Runtime package carries /$path"
  done
  private_onnxruntime=() expected_runpath=''
fi
for path in "${private_onnxruntime[@]}" \
  usr/bin/tessavo \
  usr/lib/tessavo/realesrgan-ncnn-vulkan \
  usr/share/tessavo/page/u2netp.onnx \
  usr/share/tessavo/page/models/realesr-animevideov3-x4.bin \
  usr/share/tessavo/page/models/realesrgan-x4plus-anime.param \
  usr/share/doc/tessavo/copyright \
  usr/share/doc/tessavo/changelog.gz \
  usr/share/doc/tessavo/NOTICE-selfie-segmentation.txt \
  usr/share/man/man1/tessavo.1.gz \
  usr/share/applications/io.github.tessavo.Tessavo.desktop \
  usr/share/icons/hicolor/scalable/apps/io.github.tessavo.Tessavo.svg \
  usr/share/icons/hicolor/256x256/apps/io.github.tessavo.Tessavo.png \
  usr/share/metainfo/io.github.tessavo.Tessavo.metainfo.xml; do
  [ -e "$work/root/$path" ] || bad "missing in the package: /$path"
done
file -b "$work/root/usr/share/icons/hicolor/256x256/apps/io.github.tessavo.Tessavo.png" |
  grep -q '256 x 256' || bad "the 256 px icon is not 256 x 256"
runpath=$(readelf -d "$work/root/usr/bin/tessavo" | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]/\2/p')
[ "$runpath" = "$expected_runpath" ] || bad "tessavo's RUNPATH is '$runpath'"
# Architecture-dependent files stay out of /usr/share.
arch_in_share=$(cd "$work/root" && find usr/share -type f -exec sh -c 'head -c 4 "$1" | grep -q ELF' sh {} \; -print)
[ -z "$arch_in_share" ] || bad "ELF files under /usr/share: $arch_in_share"
# The private libraries are in no directory the linker cache reads, so
# nothing calls ldconfig for them.
for script in postinst postrm; do
  ! dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -qx "./$script" || bad "the package has a $script"
done
# Installed-Size (KiB) is what the files take, not what they took unstripped.
files_kib=$(du -sk --apparent-size "$work/root" | cut -f1)
installed=$(field Installed-Size)
[ "$installed" -ge $((files_kib * 95 / 100)) ] && [ "$installed" -le $((files_kib * 105 / 100 + 64)) ] ||
  bad "Installed-Size is $installed KiB, the files take $files_kib KiB"

# Depends, checked against this machine: every library an ELF file of the
# package links, and every file the program loads or runs at run time, must
# come from the package itself or from a package named in Depends.
depends=$(field Depends)
# Qt's SVG plugins left libqt6svg6 for qt6-svg-plugins in Qt 6.5 (Debian 13).
case ", $depends," in
  *", qt6-svg-plugins | libqt6svg6 (<< 6.5),"*) ;;
  *) bad "Depends does not name 'qt6-svg-plugins | libqt6svg6 (<< 6.5)': $depends" ;;
esac
depends_names=" $(printf '%s' "$depends" | sed 's/([^)]*)//g; s/|/,/g' | tr ',' '\n' |
  awk '{print $1}' | tr '\n' ' ') "
owner_in_depends() { # FILE WHAT
  local owner='' real candidate
  real=$(readlink -f "$1")
  # dpkg knows a file by the path its package ships, which with merged /usr
  # may be the /lib one or the /usr/lib one.
  for candidate in "$real" "$1" "${real#/usr}"; do
    owner=$(dpkg -S "$candidate" 2>/dev/null | grep -v '^diversion' | head -n 1 | cut -d: -f1 ||
      true)
    [ -n "$owner" ] && break
  done
  [ -n "$owner" ] || { bad "$2: $1 belongs to no Debian package"; return; }
  case "$depends_names" in
    *" $owner "*) ;;
    *) bad "$2 comes from $owner, which Depends does not name (Depends: $depends)" ;;
  esac
}
while IFS= read -r elf; do
  while IFS= read -r lib; do
    [ -e "$work/root/usr/lib/x86_64-linux-gnu/tessavo/$lib" ] && continue
    path=$(ldconfig -p | awk -v l="$lib" '$1 == l && /x86-64/ {print $NF}' | head -n 1)
    [ -n "$path" ] || { bad "$elf needs $lib, which this machine lacks"; continue; }
    owner_in_depends "$path" "$lib (linked by $elf)"
  done < <(readelf -d "$work/root/$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
done < <(cd "$work/root" && find . -type f -exec sh -c 'head -c 4 "$1" | grep -q ELF' sh {} \; -print)

qt_plugins=$(qtpaths6 --query QT_INSTALL_PLUGINS)
qt_translations=$(qtpaths6 --query QT_INSTALL_TRANSLATIONS)
while IFS='|' read -r what file; do
  [ -n "$file" ] && [ -e "$file" ] || { bad "$what: not found on this machine ($file)"; continue; }
  owner_in_depends "$file" "$what"
done <<LIST
X11 platform plugin|$qt_plugins/platforms/libqxcb.so
SVG icon engine|$qt_plugins/iconengines/libqsvgicon.so
SVG image reader|$qt_plugins/imageformats/libqsvg.so
JPEG reader|$qt_plugins/imageformats/libqjpeg.so
GIF reader|$qt_plugins/imageformats/libqgif.so
ICO reader|$qt_plugins/imageformats/libqico.so
TIFF reader|$qt_plugins/imageformats/libqtiff.so
WebP reader|$qt_plugins/imageformats/libqwebp.so
Qt's Chinese translations|$qt_translations/qtbase_zh_CN.qm
ffmpeg|$(command -v ffmpeg)
xdg-open|$(command -v xdg-open)
Mesa's CPU Vulkan driver|$(ls /usr/share/vulkan/icd.d/lvp_icd*.json 2>/dev/null | head -n 1)
a font with Chinese glyphs|$(fc-match -f '%{file}' 'sans-serif:lang=zh-cn')
LIST

# Desktop metadata.
metainfo="$work/root/usr/share/metainfo/io.github.tessavo.Tessavo.metainfo.xml"
appstreamcli validate --no-net "$metainfo" || bad "appstreamcli validate"
grep -q "<release version=\"$version\"" "$metainfo" || bad "metainfo's release is not $version"
desktop-file-validate "$work/root/usr/share/applications/io.github.tessavo.Tessavo.desktop" ||
  bad "desktop-file-validate"
lintian --fail-on error,warning --display-level '>=warning' "$deb" || bad "lintian"

[ $fail -eq 0 ] && echo "package ok: $(basename "$deb")"
exit $fail
