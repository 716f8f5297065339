// Program building shared by every effect family, and the GL conventions that
// every draw of the library shares: one vertex shader and one quad index list.
#pragma once

#include <GLES2/gl2.h>

// Inputs every fragment shader can rely on: v_texcoord from this shader, and
// the camera image on texture unit 0 as texSampler.
//
// Fragment shaders declare v_texcoord, and every texture position they
// compute, as TEXCOORD_PRECISION: highp where the device has it
// (GL_FRAGMENT_PRECISION_HIGH), else mediump. Phone GPUs run mediump as
// 16-bit floats, which step by 1/2048 near 1.0, coarser than a texel of a 4K
// preview. Colour math stays mediump: plenty for 8-bit output, and fast.
extern const char SHARED_VERTEX_SHADER[];

// Two triangles, 0-1-2 and 0-2-3, over the quad that renderFrame builds.
extern const GLushort QUAD_INDICES[6];

// Draws the quad from client memory through the program in use, its
// a_position and a_texcoord arrays enabled only for the draw, then puts
// program 0 in use. Every draw path ends with this. Buffer and vertex array
// bindings of the app are left as they were.
void drawQuad(GLint positionLocation, GLint texcoordLocation, const float* vertices, const float* texCoords);

// glTexImage2D of level 0 into the texture bound to GL_TEXTURE_2D, from
// tightly packed bytes in client memory, whatever unpack state (alignment,
// row length, skips, unpack buffer) the app left set; that state is put back.
void texImage2DFromMemory(GLenum internalFormat, GLsizei width, GLsizei height, GLenum format, const void* pixels);

// Compiles one shader; 0 on failure (nothing is left behind then).
GLuint loadShader(GLenum type, const char* source);

// Links the two sources into a program; 0 on failure. No shader object
// outlives the call.
GLuint createInternalProgram(const char* vertexSource, const char* fragmentSource);

// Links a program made by the caller from the two shaders, as the plug-in and
// built-in builders do: every attach checked, the link info log logged under
// logTag on failure. Returns the program, or 0 after deleting it. The shaders
// stay the caller's.
GLuint linkProgramLoggingInfo(GLuint program, GLuint vertexShader, GLuint fragmentShader, const char* logTag);

// Drains the GL error queue, one log line per queued error.
void checkGlError(const char* op);

// Release can raise GL errors the app never asked for (a plug-in's calls,
// deleting what a plug-in already deleted). The queue is read once before,
// and an error the app had left pending is raised again after, so that the
// app reads its own and none of ours.
GLenum setAsideAppError();
void putBackAppError(GLenum appError);
