// Log tags and the macros every module logs through: ERROR for failures and
// most progress lines, INFO for the few lines that say something went well.
#pragma once

#include <android/log.h>

#define TAG_INTERNAL "libtavcameraeffectI"  // internal effects, program building
#define TAG_EXTERNAL "libtavcameraeffectE"  // plug-in filters, checkGlError
#define TAG_BUILTIN "libtavcameraeffectB"   // built-in filters

// Lines below this priority are not handed to liblog. ANDROID_LOG_INFO
// passes every line (the default, and all the JNI library ever uses);
// native hosts raise it through tavSetLogLevel or TAV_LOG_LEVEL. The
// library's own filter, so a host's other liblog users are not touched.
extern int mLogPriority;

#define LOG_PRINT(priority, tag, ...) \
    ((priority) >= mLogPriority ? __android_log_print((priority), (tag), __VA_ARGS__) : 0)

#define LOGE_INTERNAL(...) LOG_PRINT(ANDROID_LOG_ERROR, TAG_INTERNAL, __VA_ARGS__)
#define LOGI_INTERNAL(...) LOG_PRINT(ANDROID_LOG_INFO, TAG_INTERNAL, __VA_ARGS__)
#define LOGE_EXTERNAL(...) LOG_PRINT(ANDROID_LOG_ERROR, TAG_EXTERNAL, __VA_ARGS__)
#define LOGI_EXTERNAL(...) LOG_PRINT(ANDROID_LOG_INFO, TAG_EXTERNAL, __VA_ARGS__)
#define LOGE_BUILTIN(...) LOG_PRINT(ANDROID_LOG_ERROR, TAG_BUILTIN, __VA_ARGS__)
