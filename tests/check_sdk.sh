#!/bin/sh
# The SDK as its users use it: installed to a new prefix with cmake --install,
# nothing of the build tree used, every program built and run from a folder
# of its own. One table per kind of user, a row per step the README gives
# them: the plug-in author (CMake, the pkg-config line, check-plugin in
# three device trees, the tool's man page), the camera-app developer in C
# (versioned library, CMake and pkg-config hosts, the log level) and in Java
# (versioned jars, the example on the installed jars).
set -eu
build="$1"
source="$2"
nm="$3"
javac="$4"
java="$5"
cc="$6"
readelf="$7"
jar="$8"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "sdk: $*"
    exit 1
}
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" > /dev/null
export HOME="$work/home" XDG_DATA_HOME="$work/data" PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
unset TAV_DEVICE_ROOT TAV_LOG_LEVEL LD_LIBRARY_PATH
version=$(sed -n 's/^#define TAV_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' "$source/capi/tav_camera_effect.h" |
          tr '\n' . | sed 's/\.$//')
major=${version%%.*}
user="$work/user"  # where a user's own sources and builds live
mkdir -p "$user"
cd "$user"

rows=0
row() {
    name="$1"
    shift
    if ! "$@" > "$work/row.txt" 2>&1; then
        cat "$work/row.txt"
        fail "$table: $name"
    fi
    rows=$((rows + 1))
}
# Exits 0 when "$1" matches the extended regular expression "$2".
has() { printf '%s\n' "$1" | grep -Eq "$2" || { echo "not /$2/ in:"; printf '%s\n' "$1"; return 1; }; }

# --- The plug-in author

exports_of() { "$nm" -D --defined-only "$1" | awk '{print $3}' | sort | tr '\n' ' '; }
template_with_cmake() {
    cmake -S "$source/examples/filter-plugin" -B "$user/plugin" -DCMAKE_PREFIX_PATH="$prefix" &&
    cmake --build "$user/plugin" &&
    [ "$(exports_of "$user/plugin/libwarmtint.so")" = "Create Destroy " ]
}
# A line of the README's quick start, run as it stands with this compiler.
SRC="$source"
run_readme_line() {
    grep -qxF "$1" "$source/README.md" || { echo "the README has no line: $1"; return 1; }
    eval "\"\$cc\"${1#cc}"
}
# Everything (shared, PIC, hidden, no undefined symbols, the exports) comes from the package.
readme_line_builds() {
    run_readme_line 'cc -o libwarmtint.so "$SRC/examples/filter-plugin/warm_tint.c" $(pkg-config --cflags --libs tavcameraeffect-plugin)' &&
    [ "$(exports_of libwarmtint.so)" = "Create Destroy " ] &&
    has "$("$readelf" -d libwarmtint.so)" 'NEEDED.*\[libGLESv2\.so' &&
    case "$(pkg-config --libs tavcameraeffect-plugin)" in *tavcameraeffect*) false ;; esac
}
without_gles_fails_at_link() {
    libs=$(pkg-config --libs tavcameraeffect-plugin | sed 's/-lGLESv2//')
    if "$cc" -o libnogles.so "$SRC/examples/filter-plugin/warm_tint.c" $(pkg-config --cflags tavcameraeffect-plugin) \
        $libs 2> link.txt; then
        echo "linked without libGLESv2"
        return 1
    fi
    grep -q "undefined reference to .gl" link.txt
}
check() {
    "$@" > check.txt 2>&1 || { cat check.txt; return 1; }
    grep -q "all 11 steps passed" check.txt || { cat check.txt; return 1; }
}
# The installed tool's device tree: --device-root, else TAV_DEVICE_ROOT, else the user's data directory.
check_in_option_root() {
    check "$prefix/bin/tavfx" check-plugin --device-root "$work/option-root" "$user/plugin/libwarmtint.so" &&
    [ -d "$work/option-root/data/DownFilters/Lib" ]
}
check_in_environment_root() {
    check env TAV_DEVICE_ROOT="$work/environment-root" "$prefix/bin/tavfx" check-plugin libwarmtint.so &&
    [ -d "$work/environment-root/data/DownFilters/Lib" ]
}
check_in_data_directory() {
    check "$prefix/bin/tavfx" check-plugin libwarmtint.so &&
    [ -d "$XDG_DATA_HOME/tavcameraeffect/device/data/DownFilters/Lib" ]
}
# The file name is the effect's name: libwarmtint.so is warmtint.
file_name_is_effect_name() {
    has "$("$prefix/bin/tavfx" list --plugin libwarmtint.so)" '^8008 +warmtint +plug-in +libwarmtint\.so$'
}
# A plug-in linked by hand without libGLESv2 (no --no-undefined) fails check-plugin, naming the functions.
check_refuses_one_without_gles() {
    "$cc" -shared -fPIC $(pkg-config --cflags tavcameraeffect-plugin) -o libnogles.so \
        "$SRC/examples/filter-plugin/warm_tint.c" &&
    if "$prefix/bin/tavfx" check-plugin libnogles.so > check.txt 2>&1; then return 1; fi &&
    grep -q "FAILED  its own libGLESv2 for the gl functions it calls: .*glCreateShader" check.txt
}
man_page_from_help() {
    page="$prefix/share/man/man1/tavfx.1"
    has "$(cat "$page")" "^\.TH TAVFX 1 .*tavfx $version" &&
    for command in list render sheet check-plugin video; do
        grep -qx "\.SS $command" "$page" || { echo "no section $command"; return 1; }
    done
}

table="plug-in author"
row "the template with find_package" template_with_cmake
row "the README's pkg-config line, from another folder" readme_line_builds
row "that line without libGLESv2 fails at link" without_gles_fails_at_link
row "check-plugin with --device-root" check_in_option_root
row "check-plugin with TAV_DEVICE_ROOT" check_in_environment_root
row "check-plugin in the data directory" check_in_data_directory
row "libwarmtint.so is the effect warmtint" file_name_is_effect_name
row "check-plugin refuses a plug-in without libGLESv2" check_refuses_one_without_gles
row "man tavfx, made from its help" man_page_from_help

# --- The camera-app developer, in C

# libX.so -> libX.so.MAJOR (the SONAME) -> libX.so.VERSION, for both libraries.
versioned_libraries() {
    for library in libtavcameraeffect libtavcameraeffect_native; do
        [ "$(readlink "$prefix/lib/$library.so")" = "$library.so.$major" ] &&
        [ "$(readlink "$prefix/lib/$library.so.$major")" = "$library.so.$version" ] &&
        [ -f "$prefix/lib/$library.so.$version" ] && [ ! -L "$prefix/lib/$library.so.$version" ] &&
        has "$("$readelf" -d "$prefix/lib/$library.so.$version")" "SONAME.*\[$library\.so\.$major\]" ||
        { echo "$library"; ls -l "$prefix/lib"; return 1; }
    done
}
cat > version.c <<'C'
#include <stdio.h>
#include <tavcameraeffect/tav_camera_effect.h>
int main(void) {
    printf("%d.%d.%d %d %d\n", TAV_VERSION_MAJOR, TAV_VERSION_MINOR, TAV_VERSION_PATCH, TAV_VERSION, tavVersion());
    return 0;
}
C
one_version_everywhere() {
    "$cc" -o version version.c $(pkg-config --cflags --libs tavcameraeffect) &&
    number=$(echo "$version" | awk -F. '{print $1 * 10000 + $2 * 100 + $3}') &&
    [ "$(./version)" = "$version $number $number" ] &&
    [ "$(pkg-config --modversion tavcameraeffect)" = "$version" ] &&
    [ "$(pkg-config --modversion tavcameraeffect-plugin)" = "$version" ] &&
    [ "$("$prefix/bin/tavfx" --version)" = "tavfx $version" ]
}
host_with_cmake() {
    cmake -S "$source/examples/native-host" -B "$user/native" -DCMAKE_PREFIX_PATH="$prefix" &&
    cmake --build "$user/native" &&
    has "$("$user/native/native_host")" '^effect 0: 255,0,0 0,255,0 0,0,255 255,255,255$'
}
# The README's line, and the program run as built: the package's rpath
# finds the library, no LD_LIBRARY_PATH.
host_with_pkg_config() {
    run_readme_line 'cc -o native_host "$SRC/examples/native-host/native_host.c" $(pkg-config --cflags --libs tavcameraeffect egl glesv2)' &&
    has "$(./native_host 1)" '^effect 1: '
}
# TAV_LOG_LEVEL as the host's user sets it; liblog's lines on standard error
# carry the priority letter after the tag.
log_levels() {
    every=$(./native_host 2>&1 > /dev/null) &&
    has "$every" '^libtavcameraeffectI I .*Vertex shader compiled successfully' &&
    has "$every" '^libtavcameraeffectI E .*release initernal effect$' &&
    errors=$(TAV_LOG_LEVEL=error ./native_host 2>&1 > /dev/null) &&
    has "$errors" '^libtavcameraeffectI E .*release initernal effect$' &&
    ! printf '%s\n' "$errors" | grep -q '^libtavcameraeffect. I ' &&
    [ -z "$(TAV_LOG_LEVEL=silent ./native_host 2>&1 > /dev/null)" ] &&
    has "$(TAV_LOG_LEVEL=loud ./native_host 2>&1 > /dev/null)" \
        'TAV_LOG_LEVEL=loud is not info, error or silent; logging every line$'
}
# tavSetLogLevel from the host's code, over the environment.
cat > quiet_host.c <<'C'
#include <tavcameraeffect/tav_camera_effect.h>
int main(void) {
    if (tavSetLogLevel(TAV_LOG_SILENT) != 1 || tavSetLogLevel(7) != 0) return 1;
    tavInit(0); /* no context: every line it would log is silenced */
    tavDeinit();
    return 0;
}
C
log_level_call() {
    "$cc" -o quiet_host quiet_host.c $(pkg-config --cflags --libs tavcameraeffect) &&
    [ -z "$(TAV_LOG_LEVEL=info ./quiet_host 2>&1)" ]
}

table="camera-app developer, C"
row "versioned libraries with their links" versioned_libraries
row "one version in the header, the call, the packages and tavfx" one_version_everywhere
row "the native host with find_package" host_with_cmake
row "the README's pkg-config line runs without LD_LIBRARY_PATH" host_with_pkg_config
row "TAV_LOG_LEVEL info, error, silent and a wrong value" log_levels
row "tavSetLogLevel" log_level_call

# --- The camera-app developer, in Java

classes="$prefix/share/java/tavcameraeffect.jar:$prefix/share/java/tavcameraeffect-host.jar"
versioned_jars() {
    for name in tavcameraeffect tavcameraeffect-host; do
        [ "$(readlink "$prefix/share/java/$name.jar")" = "$name-$version.jar" ] || return 1
        rm -rf manifest && mkdir manifest &&
        (cd manifest && "$jar" xf "$prefix/share/java/$name-$version.jar" META-INF/MANIFEST.MF) &&
        manifest=$(tr -d '\r' < manifest/META-INF/MANIFEST.MF) &&
        has "$manifest" "^Implementation-Title: tavcameraeffect$" &&
        has "$manifest" "^Implementation-Version: $version$" || return 1
    done
}
java_example() {
    "$javac" -Xlint:all -Werror -cp "$classes" -d "$user/java" "$source/examples/java-host/EffectDemo.java" &&
    has "$("$java" -Xcheck:jni -Djava.library.path="$prefix/lib" -cp "$classes:$user/java" EffectDemo)" \
        '^effect 0: 255,0,0 0,255,0 0,0,255 255,255,255$'
}

table="camera-app developer, Java"
row "versioned jars with their manifest" versioned_jars
row "the example on the installed jars, System.loadLibrary through the link" java_example

echo "sdk: $rows steps of the plug-in author and the camera-app developer (C and Java) passed"
