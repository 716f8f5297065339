// The driver finishes compiling a program only at its first draw: an effect
// drawn for the first time would stall that frame (tens of milliseconds on a
// phone's first run). So each program is drawn once where it is built, into
// a small target of the library's own, with its textures bound as a frame
// binds them. The app's GL state is put back afterwards and nothing made for
// the warm-up outlives it.
#pragma once

#include <GLES2/gl2.h>

struct WarmUp {
    GLuint framebuffer;  // the 3 x 3 target; 0 when it could not be made
    GLuint target;       // its colour texture
    GLuint camera;       // a 3 x 3 RGBA texture filtered and clamped as a camera image is
    // The app's state, as it was.
    GLint appDrawFramebuffer, appReadFramebuffer;
    GLint appViewport[4];
    GLint appProgram;
    GLint appActiveTexture;
    GLint appTextures[6];  // bound to GL_TEXTURE_2D on units 0 to 4 and on the app's active unit
};

// Saves the app's state and makes the target current; false (logged) when
// the target cannot be made, and then nothing is to be drawn or ended.
bool beginWarmUp(WarmUp* warmUp);
void endWarmUp(WarmUp* warmUp);

// The target's width and height, handed to the draws as the preview size.
constexpr int WARM_UP_SIZE = 3;

// Geometry of a frame covering the target: identity matrix, the quad's
// vertices in clip space and the usual texture coordinates.
extern const float WARM_UP_MATRIX[16];
extern const float WARM_UP_VERTICES[12];
extern const float WARM_UP_TEX_COORDS[8];
