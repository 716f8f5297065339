/*
 * The contract between the camera effect library and a filter plug-in: a
 * shared library that exports Create and Destroy. Create returns a
 * FilterObject whose operations the library calls, each with the object
 * itself first, on the thread that holds the OpenGL ES context:
 *
 *   loading:  Create, getFilterName, getFragmentShader(1); the library links
 *             that shader with its own vertex shader, calls initFilter and
 *             deletes the shader object. Later, during frames of other
 *             effects, it may draw the program once into an empty scissor
 *             box without calling the filter, so that the driver compiles
 *             it before its first frame on screen.
 *   a frame:  the filter's program is in use and the camera image is bound
 *             to texture unit 0 (sampler texSampler), unit 0 active;
 *             prepareFilterDraw(width, height, 0); the library then sets
 *             u_MVPMatrix, a_position and a_texcoord and draws. The library
 *             sets no sampler uniform of the filter's program and binds
 *             nothing after prepareFilterDraw: a picture the filter binds
 *             on unit 0 is what it draws.
 *   its world: every call is entered from the app's GL state and left with
 *             it, all of it. In between the filter has a GL state of its
 *             own: what it leaves set in initFilter (texture bindings on
 *             any unit, blending, viewport, a framebuffer of its own, ...)
 *             is set again before each prepareFilterDraw, as if nothing had
 *             changed it since, and what prepareFilterDraw sets holds for
 *             its draw. Before the draw the library resets only what would
 *             break it: bound vertex arrays and buffers, attribute arrays
 *             it does not feed, and the program if the filter changed it.
 *             GL errors are never read in a frame: they stay in the queue
 *             as GL leaves them. A frame whose program the filter deleted,
 *             or that deletes the camera texture, takes the slot out of
 *             service with one line; initFilter that deletes the program
 *             is refused, one that leaves a GL error loads with one line.
 *             The fence cannot put back what the filter writes into the
 *             app's objects (pixels of its textures, contents of buffers).
 *   release:  getFilterTextures; the library deletes the textures it reports
 *             that the filter made, in any of its calls, and no other name
 *             (the array stays the plug-in's); Destroy; the library is
 *             closed. Destroy may delete the filter's own GL objects. When
 *             its GL context is gone (a camera app paused and resumed),
 *             getFilterTextures is skipped and Destroy runs in a context of
 *             the library's own that shares nothing with the app's, so old
 *             names reach no object of the app's; with no context at all
 *             in the process it runs with none current. Either way GL gives
 *             Destroy no results to rely on.
 *
 * The fragment shader reads varying vec2 v_texcoord.
 */
#ifndef TAV_FILTER_PLUGIN_H
#define TAV_FILTER_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FilterObject FilterObject;

/* Handed to initFilter; valid only during that call, except packageName.
 * Two pointers, then two 32-bit words: 16 bytes on 32-bit ARM, 24 on arm64. */
typedef struct FilterInitInfo {
    const char* textureDirectory; /* the filter's texture files, ends in "/" */
    const char* packageName;      /* kept allocated by the library until release */
    unsigned int program;         /* the filter's linked GL program */
    int32_t linkStatus;           /* always 1 (GL_TRUE) */
} FilterInitInfo;

typedef const char* (*FilterGetNameFunction)(FilterObject* filter);
typedef void (*FilterInitFunction)(FilterObject* filter, const FilterInitInfo* info);
/* Returns the GL name of a compiled fragment shader; kind is always 1. */
typedef unsigned int (*FilterGetFragmentShaderFunction)(FilterObject* filter, int32_t kind);
/* reserved is always 0. */
typedef void (*FilterPrepareDrawFunction)(FilterObject* filter, int32_t width, int32_t height, int32_t reserved);
/* Fills in the filter's texture names and their count. */
typedef void (*FilterGetTexturesFunction)(FilterObject* filter, unsigned int** textures, int32_t* count);

/*
 * Fourteen pointer-sized words (56 bytes on 32-bit ARM, 112 on arm64); the
 * library reads words 2, 5, 6, 7 and 13 only. A plug-in may embed this as
 * the first member of a larger record.
 */
struct FilterObject {
    void* reserved0;
    void* reserved1;
    FilterGetNameFunction getFilterName;         /* word 2 */
    void* reserved3;
    void* reserved4;
    FilterInitFunction initFilter;               /* word 5 */
    FilterGetFragmentShaderFunction getFragmentShader; /* word 6 */
    FilterPrepareDrawFunction prepareFilterDraw; /* word 7 */
    void* reserved8;
    void* reserved9;
    void* reserved10;
    void* reserved11;
    void* reserved12;
    FilterGetTexturesFunction getFilterTextures; /* word 13 */
};

/* getFilterTextures reports at most this many names, far more than any
 * filter uses; a larger count is refused at release and nothing is deleted.
 * The array must hold as many names as the count says. */
#define TAV_FILTER_MAX_TEXTURES 4096

typedef FilterObject* (*FilterCreateFunction)(void);
typedef void (*FilterDestroyFunction)(FilterObject* filter);

/* Exported by every filter library (build with hidden visibility and mark
 * these two TAV_FILTER_EXPORT). */
#define TAV_FILTER_EXPORT __attribute__((visibility("default")))
TAV_FILTER_EXPORT FilterObject* Create(void);
TAV_FILTER_EXPORT void Destroy(FilterObject* filter);

#ifdef __cplusplus
}
#endif

#endif /* TAV_FILTER_PLUGIN_H */
