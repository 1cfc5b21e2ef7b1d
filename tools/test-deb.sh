#!/usr/bin/env bash
# Tests the Debian package on this machine: builds it (tools/make-packages.sh
# deb), installs it with dpkg -i, checks the installed program, the MIME types
# as the desktop sees them (xdg-mime, after shared-mime-info's trigger) and the
# thumbnailer entry's own command line, then removes the package and checks
# that every file it installed, and what the trigger made of it, is gone.
# Needs root (CI runs as root); skipped with a message otherwise, and when a
# thumbrix package is installed already (it is not ours to replace).
# Ends with "N passed, M failed" (or the skip, exit code 77); exits non-zero on
# a failure. Environment: THUMBRIX_BUILD_DIR, the native build folder (default
# build/native; CTest names its own).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
. "$root/tools/check-harness.sh"

if [ "$(id -u)" -ne 0 ]; then
  skip_all test-deb "installing a package needs root (CI runs as root)"
fi
if dpkg-query -W -f='${Status}' thumbrix 2>/dev/null | grep -q 'installed'; then
  skip_all test-deb "a thumbrix package is installed on this machine already"
fi

build=${THUMBRIX_BUILD_DIR:-$root/build/native}
THUMBRIX_BUILD_DIR=$build tools/make-packages.sh deb
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb=$build/packages/thumbrix_${version}_$(dpkg --print-architecture).deb
# The KDE plugin's package, where it is built, goes in and out with the main one.
kde_deb=$build/packages/thumbrix-kde_${version}_$(dpkg --print-architecture).deb
debs=("$deb")
packages=(thumbrix)
if [ -f "$kde_deb" ]; then
  debs+=("$kde_deb")
  packages=(thumbrix-kde thumbrix)
fi
sample=$root/examples/thumbrix-demo.dst
work=$(mktemp -d)
cleanup() {
  dpkg --purge "${packages[@]}" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# The package as built.
field() { dpkg-deb -f "$deb" "$1"; }
check "package $deb is thumbrix $version" \
  test "$(field Package) $(field Version)" = "thumbrix $version"
depends=$(field Depends)
echo "    Depends: $depends"
check "depends on shared-mime-info and the shared libraries it links (dpkg-shlibdeps)" \
  bash -c '[[ "$1" == *shared-mime-info* && "$1" == *libc6* && "$1" == *libtiff* && "$1" == *libjpeg* ]]' _ "$depends"
for file in "${debs[@]}"; do
  check "$(basename "$file") installs under /usr only" \
    bash -c '! dpkg-deb -c "$1" | awk "{print \$6}" | grep -v "^\./usr/" | grep -v "^\./$"' _ "$file"
done

# Folders present before, which removing may rightly leave.
for file in "${debs[@]}"; do dpkg-deb -c "$file"; done |
  awk '{print substr($6, 2)}' | sed 's,/$,,' | grep -v '^$' | sort -u >"$work/contents"
while read -r path; do [ -e "$path" ] && echo "$path"; done <"$work/contents" >"$work/before"
mime_type_file=/usr/share/mime/application/x-embroidery-dst.xml
check "no MIME type of ours before installing" test ! -e "$mime_type_file"

dpkg -i "${debs[@]}" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; false; }
check "thumbrix --version says $version" test "$(/usr/bin/thumbrix --version)" = "thumbrix $version"
check "the trigger rebuilt the MIME database" test -f "$mime_type_file"
# The picture modules, installed where the installed program looks for them.
# (The JPEG sample is cut short before its image data: only libjpeg-turbo
# shows it, not the built-in decoder that serves without the module.)
for picture in tif/embmod__sample.tif wmf/libwmf__ant.wmf jpg/pillow__ultrahdr.jpg; do
  [ -f "$root/../shared/samples/$picture" ] || continue
  check "the installed thumbrix previews $picture through its module" \
    /usr/bin/thumbrix render "$root/../shared/samples/$picture" -o "$work/picture.png" --size 64x64
done
detected=$(XDG_CURRENT_DESKTOP=GNOME xdg-mime query filetype "$sample")
check "xdg-mime query filetype gives application/x-embroidery-dst (got $detected)" \
  test "$detected" = application/x-embroidery-dst

entry=/usr/share/thumbnailers/thumbrix.thumbnailer
exec_line=$(sed -n 's/^Exec=//p' "$entry")
uri="file://$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$sample")"
command=${exec_line//%s/128}
command=${command//%u/$uri}
command=${command//%o/$work/thumbnail.png}
echo "    $command"
# The entry's words, as a thumbnail service splits them (no quoting in ours).
read -r -a words <<<"$command"
"${words[@]}" || true
check "the thumbnailer entry's command writes a PNG" \
  bash -c '[ "$(head -c 8 "$1" | od -An -tx1 | tr -d " \n")" = 89504e470d0a1a0a ]' _ "$work/thumbnail.png"
check "the thumbnailer entry's TryExec is the installed program" \
  test "$(sed -n 's/^TryExec=//p' "$entry")" = /usr/bin/thumbrix

# What apt remove does, then the purge.
dpkg -r "${packages[@]}" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; false; }
left=""
while read -r path; do
  if [ -e "$path" ] && ! grep -qxF "$path" "$work/before"; then left="$left $path"; fi
done <"$work/contents"
check "removing leaves none of the package's files or folders${left:+ (left:$left)}" test -z "$left"
check "the trigger took our MIME types out of the database" test ! -e "$mime_type_file"
detected=$(XDG_CURRENT_DESKTOP=GNOME xdg-mime query filetype "$sample" || true)
check "xdg-mime no longer gives our type (got $detected)" test "$detected" != application/x-embroidery-dst
dpkg --purge "${packages[@]}" >/dev/null
check "nothing of the packages is left in dpkg's status" \
  bash -c '! dpkg-query -W -f="\${Status}\n" "$@" 2>/dev/null | grep -v "not-installed$" | grep -q .' \
    _ "${packages[@]}"

check_summary
