#!/bin/sh
# The SDK as its users use it, installed to a new prefix and nothing of the
# build tree used: a plug-in author builds the template with CMake and with
# pkg-config alone and checks it with the installed tavfx in device trees of
# its own; a native host is built from the C example with CMake and with
# pkg-config; a Java program runs against the installed jars and GL helper.
set -eu
build="$1"
source="$2"
nm="$3"
javac="$4"
java="$5"
cc="$6"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "sdk: $*"
    exit 1
}
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" > /dev/null
export HOME="$work/home" XDG_DATA_HOME="$work/data" PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
unset TAV_DEVICE_ROOT

# The plug-in template with find_package; it exports Create and Destroy only.
cmake -S "$source/examples/filter-plugin" -B "$work/plugin" -DCMAKE_PREFIX_PATH="$prefix" > /dev/null
cmake --build "$work/plugin" > /dev/null
plugin="$work/plugin/libwarmtint.so"
exports=$("$nm" -D --defined-only "$plugin" | awk '{print $3}' | sort | tr '\n' ' ')
[ "$exports" = "Create Destroy " ] || fail "the template exports: $exports"

# With pkg-config alone: the plug-in package gives the headers and GLES, never the library.
libs=$(pkg-config --libs tavcameraeffect-plugin)
case "$libs" in *tavcameraeffect*) fail "the plug-in package links the library: $libs" ;; esac
"$cc" -shared -fPIC -fvisibility=hidden $(pkg-config --cflags tavcameraeffect-plugin) \
    -o "$work/libwarmtint_pc.so" "$source/examples/filter-plugin/warm_tint.c" $libs -Wl,--no-undefined \
    -Wl,--version-script="$(pkg-config --variable=exports tavcameraeffect-plugin)"

# The installed tool's device tree: --device-root, else TAV_DEVICE_ROOT, else the user's data directory.
check() {
    "$@" > "$work/check.txt" 2>&1 || { cat "$work/check.txt"; fail "check-plugin failed: $*"; }
    grep -q "all 11 steps passed" "$work/check.txt" || { cat "$work/check.txt"; fail "check-plugin: $*"; }
}
check "$prefix/bin/tavfx" check-plugin --device-root "$work/option-root" "$plugin"
[ -d "$work/option-root/data/DownFilters/Lib" ] || fail "--device-root was not used"
check env TAV_DEVICE_ROOT="$work/environment-root" "$prefix/bin/tavfx" check-plugin "$work/libwarmtint_pc.so"
[ -d "$work/environment-root/data/DownFilters/Lib" ] || fail "TAV_DEVICE_ROOT was not used"
check "$prefix/bin/tavfx" check-plugin "$plugin"
[ -d "$XDG_DATA_HOME/tavcameraeffect/device/data/DownFilters/Lib" ] || fail "the data directory was not used"

# A plug-in that leaves its gl functions to the host process fails, naming them.
"$cc" -shared -fPIC $(pkg-config --cflags tavcameraeffect-plugin) -o "$work/libnogles.so" \
    "$source/examples/filter-plugin/warm_tint.c"
if "$prefix/bin/tavfx" check-plugin "$work/libnogles.so" > "$work/check.txt" 2>&1; then
    fail "a plug-in without libGLESv2 passed check-plugin"
fi
grep -q "FAILED  its own libGLESv2 for the gl functions it calls: .*glCreateShader" "$work/check.txt" ||
    { cat "$work/check.txt"; fail "check-plugin did not name the gl functions"; }

# A native host, with CMake and with pkg-config.
cmake -S "$source/examples/native-host" -B "$work/native" -DCMAKE_PREFIX_PATH="$prefix" > /dev/null
cmake --build "$work/native" > /dev/null
"$work/native/native_host" | grep -q "^effect 0: 255,0,0 0,255,0 0,0,255 255,255,255$" || fail "the native host"
"$cc" -std=c99 -o "$work/native_host_pc" "$source/examples/native-host/native_host.c" \
    $(pkg-config --cflags --libs tavcameraeffect egl glesv2) -Wl,-rpath,"$prefix/lib"
"$work/native_host_pc" 1 | grep -q "^effect 1: " || fail "the native host built with pkg-config"

# A Java program with the installed jars and GL helper.
classes="$prefix/share/java/tavcameraeffect.jar:$prefix/share/java/tavcameraeffect-host.jar"
"$javac" -Xlint:all -Werror -cp "$classes" -d "$work/java" "$source/examples/java-host/EffectDemo.java"
"$java" -Xcheck:jni -Djava.library.path="$prefix/lib" -cp "$classes:$work/java" EffectDemo |
    grep -q "^effect 0: 255,0,0 0,255,0 0,0,255 255,255,255$" || fail "the Java example"
echo "sdk: installed; the template built with find_package and with pkg-config and checked in three device trees;" \
     "a plug-in without libGLESv2 refused; the native host and the Java example run"
