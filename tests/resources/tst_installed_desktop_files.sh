#!/bin/sh
# Installs the build into a temporary prefix and checks what a desktop needs
# from it: the program, its logo and its help page where the program looks
# for them, the README among the documentation, a valid
# desktop entry, the icons it names and valid AppStream metainfo that shows
# every screenshot of the README.
# Usage: installed_desktop_files_test.sh <build-dir> <source-dir> [cmake]
set -eu
build=$1
source=$2
cmake=${3:-cmake}
for tool in desktop-file-validate appstreamcli; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed (desktop-file-utils, appstream)"
        exit 77
    fi
done
prefix=$(mktemp -d "${TMPDIR:-/tmp}/lunetra-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

status=0
fail() { echo "FAIL: $*"; status=1; }
id=com.quenvale.lunetra
for f in bin/lunetra share/lunetra/Quenvale_Logo.png share/lunetra/ayuda-cuentas.html \
         share/doc/lunetra/README.md share/applications/$id.desktop share/metainfo/$id.metainfo.xml; do
    [ -s "$prefix/$f" ] || fail "$f is not installed"
done
[ -x "$prefix/bin/lunetra" ] || fail "bin/lunetra is not executable"

desktop=$prefix/share/applications/$id.desktop
if [ -f "$desktop" ]; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $id.desktop"
    grep -qx 'Exec=lunetra' "$desktop" || fail "Exec is not lunetra"
    # A menu files an entry under each main category it names (freedesktop
    # menu standard, appendix A): one keeps it in one place.
    main=$(sed -n 's/^Categories=//p' "$desktop" | tr ';' '\n' | grep -cxE \
        'AudioVideo|Audio|Video|Development|Education|Game|Graphics|Network|Office|Science|Settings|System|Utility' || true)
    [ "$main" = 1 ] || fail "Categories names $main main categories, not 1"
    icon=$(sed -n 's/^Icon=//p' "$desktop")
    [ "$icon" = "$id" ] || fail "Icon is '$icon', not $id"
    for size in 48 64 128 256; do
        png=$prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png
        [ -s "$png" ] || { fail "no ${size}x${size} icon"; continue; }
        # A PNG's width and height are the two big-endian words at byte 16.
        dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4 "x" $7*256+$8}')
        [ "$dims" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $dims"
    done
fi
metainfo=$prefix/share/metainfo/$id.metainfo.xml
if [ -f "$metainfo" ]; then
    appstreamcli validate --no-net "$metainfo" || fail "appstreamcli rejects $id.metainfo.xml"
    grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" \
        || fail "the metainfo does not launch $id.desktop"
    for shot in "$source"/docs/screenshots/*.png; do
        name=$(basename "$shot")
        grep -q "<image>[^<]*/$name</image>" "$metainfo" || fail "the metainfo does not show $name"
    done
fi
[ $status -eq 0 ] && echo "installed desktop files are valid"
exit $status
