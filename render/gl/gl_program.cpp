/*
 * Builds shader programs, draws the shared quad, uploads byte textures and handles the GL error
 * queue for the rest of the library. createInternalProgram gets both its shaders from loadShader,
 * while linkProgramLoggingInfo works on a program and shaders the caller made. The draw and the
 * upload set the app's state aside first and put it back last, so a return added in between would
 * leave the library's state with the app. setAsideAppError and putBackAppError are a pair to call
 * around a release.
 */
#include "render/gl/gl_program.h"

#include <GLES2/gl2.h>
#include <stdlib.h>

#include "render/gl/app_state.h"
#include "render/gl/log.h"

const char SHARED_VERTEX_SHADER[] = R"(
uniform mat4 u_MVPMatrix;
attribute vec4 a_position;
attribute vec2 a_texcoord;
varying vec2 v_texcoord;

void main() {
    gl_Position = u_MVPMatrix * a_position;
    v_texcoord = a_texcoord;
}
)";

const GLushort QUAD_INDICES[6] = {0, 1, 2, 0, 2, 3};

void drawQuad(GLint positionLocation, GLint texcoordLocation, const float* vertices, const float* texCoords) {
    // The vertex, texture and index pointers below are client addresses; with a buffer of the
    // app's still bound, GL would read them as offsets into it.
    const ClientArrayBindings app = setAsideArrayBindings();
    // A shader that never reads v_texcoord (a flat colour) has no active
    // a_texcoord: location -1, which GL refuses as an index.
    const GLuint position = static_cast<GLuint>(positionLocation);
    const GLuint texcoord = static_cast<GLuint>(texcoordLocation);
    glEnableVertexAttribArray(position);
    if (texcoordLocation >= 0) glEnableVertexAttribArray(texcoord);
    // Stride 0 means tightly packed. The indices reach vertex 3, so vertices must hold 4 x 3 = 12
    // floats and texCoords 4 x 2 = 8.
    glVertexAttribPointer(position, 3, GL_FLOAT, GL_FALSE, 0, vertices);
    if (texcoordLocation >= 0) glVertexAttribPointer(texcoord, 2, GL_FLOAT, GL_FALSE, 0, texCoords);
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, QUAD_INDICES);
    if (texcoordLocation >= 0) glDisableVertexAttribArray(texcoord);
    glDisableVertexAttribArray(position);
    glUseProgram(0);
    putBackArrayBindings(app);
}

void texImage2DFromMemory(GLenum internalFormat, GLsizei width, GLsizei height, GLenum format, const void* pixels) {
    const UnpackSettings app = setAsideUnpackSettings();
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), width, height, 0, format, GL_UNSIGNED_BYTE,
                 pixels);
    putBackUnpackSettings(app);
}

GLuint loadShader(GLenum type, const char* source) {
    GLuint shader = glCreateShader(type);
    if (shader == 0) {
        return 0;
    }
    // The null length array makes GL read source up to its terminating zero.
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint compiled = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled == 0) {
        LOGE_INTERNAL("Could not compile shader %d:\n", static_cast<int>(type));
        glDeleteShader(shader);
        return 0;
    }
    LOGI_INTERNAL("%s shader compiled successfully, ShaderId = %d",
                  type == GL_VERTEX_SHADER ? "Vertex" : "Fragment", static_cast<int>(shader));
    return shader;
}

GLuint createInternalProgram(const char* vertexSource, const char* fragmentSource) {
    GLuint vertexShader = loadShader(GL_VERTEX_SHADER, vertexSource);
    if (vertexShader == 0) {
        return 0;
    }
    GLuint fragmentShader = loadShader(GL_FRAGMENT_SHADER, fragmentSource);
    if (fragmentShader == 0) {
        glDeleteShader(vertexShader);
        return 0;
    }
    GLuint program = glCreateProgram();
    // When no program could be made, control still reaches the shader deletes below, and the 0 in
    // program is returned as the failure.
    if (program != 0) {
        glAttachShader(program, vertexShader);
        glAttachShader(program, fragmentShader);
        glLinkProgram(program);
        GLint linked = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (linked != GL_TRUE) {
            LOGE_INTERNAL("Could not link program\n");
            glDeleteProgram(program);
            program = 0;
        }
    }
    // A linked program keeps working without its shaders.
    glDeleteShader(vertexShader);
    // While still attached, both shaders are only flagged, and they go when the program is
    // deleted.
    glDeleteShader(fragmentShader);
    return program;
}

GLuint linkProgramLoggingInfo(GLuint program, GLuint vertexShader, GLuint fragmentShader, const char* logTag) {
    glAttachShader(program, vertexShader);
    checkGlError("glAttachShader vshaderId");
    glAttachShader(program, fragmentShader);
    checkGlError("glAttachShader fShaderId");
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked == GL_TRUE) {
        return program;
    }
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    // Some length is needed even where the driver reports no log; calloc's zeroes then make it
    // print as an empty string.
    if (length <= 0) {
        length = 4096;
    }
    char* infoLog = static_cast<char*>(calloc(static_cast<size_t>(length), 1));
    if (infoLog != nullptr) {
        glGetProgramInfoLog(program, length, nullptr, infoLog);
        LOG_PRINT(ANDROID_LOG_ERROR, logTag, "GL Error: Program failed to link: %s", infoLog);
        free(infoLog);
    }
    glDeleteProgram(program);
    return 0;
}

void checkGlError(const char* op) {
    // GL can hold several error flags, and each glGetError clears just one.
    for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError()) {
        LOGI_EXTERNAL("checkGlError: after %s() glError (0x%x)\n", op, error);
    }
}

GLenum setAsideAppError() {
    return glGetError();
}

void putBackAppError(GLenum appError) {
    // What the release raised is cleared first, so that the error raised below is the one the app
    // reads.
    while (glGetError() != GL_NO_ERROR) {
    }
    switch (appError) {
        case GL_NO_ERROR: break;
        case GL_INVALID_ENUM: glEnable(GL_NONE); break;
        // A width must be above zero, so this raises the error and leaves the line width as it
        // was.
        case GL_INVALID_VALUE: glLineWidth(0.0f); break;
        case GL_INVALID_OPERATION: {
            // A program where a shader is asked for; it changes nothing else.
            GLuint program = glCreateProgram();
            glCompileShader(program);
            glDeleteProgram(program);
            break;
        }
        default:
            LOGE_INTERNAL("the app's GL error 0x%x, pending at deinit, cannot be raised again", appError);
            break;
    }
}
