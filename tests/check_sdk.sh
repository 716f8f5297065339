#!/bin/sh
# The SDK as a plug-in author uses it: installed to a new prefix, the
# template built out of tree with find_package, checked with the installed
# tavfx, and exporting Create and Destroy only.
set -eu
build="$1"
source="$2"
nm="$3"
jar="$4"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" > /dev/null
cmake -S "$source/examples/filter-plugin" -B "$work/plugin" -DCMAKE_PREFIX_PATH="$work/prefix" > /dev/null
cmake --build "$work/plugin" > /dev/null
plugin="$work/plugin/libwarmtint.so"
exports=$("$nm" -D --defined-only "$plugin" | awk '{print $3}' | sort | tr '\n' ' ')
if [ "$exports" != "Create Destroy " ]; then
    echo "sdk: the template exports: $exports"
    exit 1
fi
"$work/prefix/bin/tavfx" check-plugin "$plugin"
PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" pkg-config --cflags tavcameraeffect | grep -q -- "-I"
"$jar" tf "$work/prefix/share/java/tavcameraeffect.jar" | grep -q "com/tav/android/app/camera/plugin/TavCameraEffectLib.class"
echo "sdk: installed, the template built out of tree with find_package, checked, exports Create and Destroy only"
