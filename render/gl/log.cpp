/*
 * Holds the threshold that LOG_PRINT compares each line's priority with.
 */
#include "render/gl/log.h"

int mLogPriority = ANDROID_LOG_INFO;
