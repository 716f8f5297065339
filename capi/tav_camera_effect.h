/* libtavcameraeffect for native hosts (NDK apps, desktop programs): the
 * operations of the Java class TavCameraEffectLib as C functions, in
 * libtavcameraeffect_native. Every call comes from the thread whose OpenGL ES
 * context is current, in the order the Java class is driven: tavInit,
 * tavInitExternalEffectResources, tavInitExternalEffects per slot,
 * tavAddTexture per overlay, then per frame tavSetCurrentEffect, tavSetSize
 * and tavDrawTexture; tavDeinit at the end. */
#ifndef TAVCAMERAEFFECT_TAV_CAMERA_EFFECT_H
#define TAVCAMERAEFFECT_TAV_CAMERA_EFFECT_H

#include <stdint.h>

/* The version of this header; tavVersion() gives the library's, which may be
 * newer. The build reads these three lines for the library's SONAME. */
#define TAV_VERSION_MAJOR 1
#define TAV_VERSION_MINOR 0
#define TAV_VERSION_PATCH 0
#define TAV_VERSION_NUMBER(major, minor, patch) ((major) * 10000 + (minor) * 100 + (patch))
#define TAV_VERSION TAV_VERSION_NUMBER(TAV_VERSION_MAJOR, TAV_VERSION_MINOR, TAV_VERSION_PATCH)

/* Log levels for tavSetLogLevel, Android's log priorities. */
#define TAV_LOG_INFO 4   /* every line (the default) */
#define TAV_LOG_ERROR 6  /* the ERROR lines only */
#define TAV_LOG_SILENT 8 /* none */

#ifdef __cplusplus
extern "C" {
#endif

#define TAV_API __attribute__((visibility("default")))

/* The library's version as TAV_VERSION gives it: 10000 major + 100 minor +
 * patch. */
TAV_API int32_t tavVersion(void);
/* Which of the library's log lines go to the log (liblog: logcat on Android,
 * standard error elsewhere): TAV_LOG_INFO, TAV_LOG_ERROR or TAV_LOG_SILENT.
 * The environment variable TAV_LOG_LEVEL (info, error or silent) sets it when
 * the library is loaded; this call overrides that. Returns 1, or 0 for
 * another value (the level is kept). */
TAV_API int32_t tavSetLogLevel(int32_t level);

/* Builds the internal effects: all of them, or only the normal effect when
 * downloadable is non-zero. Returns 1. */
TAV_API int32_t tavInit(int32_t downloadable);
/* Prepares count external slots, effect ids 8000 to 7999 + count. */
TAV_API void tavInitExternalEffectResources(int32_t count);
/* Fills a slot: one of the eight built-in filter names, or a plug-in library
 * in the device's plug-in directory of that package. */
TAV_API void tavInitExternalEffects(int32_t slot, const char* libraryName, const char* packageName);
/* Overlay images, width x height RGBA pixels (R in the lowest byte of each
 * int, first row first): type 5 old-time photo, 11 pastel sketch (a 2 x 2
 * atlas), 14 sandstone. spare is not used. */
TAV_API void tavAddTexture(int32_t type, int32_t spare, int32_t width, int32_t height, const int32_t* pixels);
/* 0 to 23 internal, 8000 + slot external; any other id draws the normal effect. */
TAV_API void tavSetCurrentEffect(int32_t effectId);
TAV_API void tavSetSize(float width, float height);
/* Draws the rectangle rect {x0, y0, x1, y1} through mvpMatrix (16 floats,
 * column-major) with the camera image of textureId, a GL_TEXTURE_2D. The
 * corners go in the order (x1, y0), (x0, y0), (x0, y1), (x1, y1), and
 * texCoords gives one (s, t) per corner in that order: {1,0, 0,0, 0,1, 1,1}
 * shows the texture upright, its first row at y0. extra is not used. */
TAV_API void tavDrawTexture(const float* mvpMatrix, int32_t textureId, const float* rect, const float* texCoords,
                            float extra);
/* Releases every GL object, plug-in and table. */
TAV_API void tavDeinit(void);

#ifdef __cplusplus
}
#endif

#endif
