#!/bin/sh
# The shared library exports the eight JNI entry points and nothing else.
set -eu
nm="$1"
library="$2"
symbols=$("$nm" -D --defined-only "$library" | awk '{print $3}')
unexpected=$(printf '%s\n' "$symbols" | grep -v '^Java_com_tav_android_app_camera_plugin_TavCameraEffectLib_' || true)
count=$(printf '%s\n' "$symbols" | grep -c '^Java_com_tav_android_app_camera_plugin_TavCameraEffectLib_' || true)
if [ -n "$unexpected" ] || [ "$count" -ne 8 ]; then
    echo "exports: $count JNI entry points; unexpected symbols:"
    printf '%s\n' "$unexpected"
    exit 1
fi
echo "exports: the eight JNI entry points and nothing else"
