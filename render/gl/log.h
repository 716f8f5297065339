// Log tags and the macros every module logs through: ERROR for failures and
// most progress lines, INFO for the few lines that say something went well.
#pragma once

#include <android/log.h>

#define TAG_INTERNAL "libtavcameraeffectI"  // internal effects, program building
#define TAG_EXTERNAL "libtavcameraeffectE"  // plug-in filters, checkGlError
#define TAG_BUILTIN "libtavcameraeffectB"   // built-in filters

#define LOGE_INTERNAL(...) __android_log_print(ANDROID_LOG_ERROR, TAG_INTERNAL, __VA_ARGS__)
#define LOGI_INTERNAL(...) __android_log_print(ANDROID_LOG_INFO, TAG_INTERNAL, __VA_ARGS__)
#define LOGE_EXTERNAL(...) __android_log_print(ANDROID_LOG_ERROR, TAG_EXTERNAL, __VA_ARGS__)
#define LOGI_EXTERNAL(...) __android_log_print(ANDROID_LOG_INFO, TAG_EXTERNAL, __VA_ARGS__)
#define LOGE_BUILTIN(...) __android_log_print(ANDROID_LOG_ERROR, TAG_BUILTIN, __VA_ARGS__)
