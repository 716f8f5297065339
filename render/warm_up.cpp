#include "render/warm_up.h"

#include <GLES3/gl3.h>

#include "render/gl_context.h"
#include "render/gl_program.h"
#include "render/log.h"

const float WARM_UP_MATRIX[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const float WARM_UP_VERTICES[12] = {1, -1, 0, -1, -1, 0, -1, 1, 0, 1, 1, 0};
const float WARM_UP_TEX_COORDS[8] = {1, 0, 0, 0, 0, 1, 1, 1};

// Not a power of two: camera images are none, and a driver may compile
// differently for those.
static GLuint makeTexture(GLenum filter) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(filter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(filter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    GLubyte texels[WARM_UP_SIZE * WARM_UP_SIZE * 4];
    for (GLubyte& texel : texels) texel = 128;
    texImage2DFromMemory(GL_RGBA, WARM_UP_SIZE, WARM_UP_SIZE, GL_RGBA, texels);
    return texture;
}

bool beginWarmUp(WarmUp* warmUp) {
    *warmUp = WarmUp{};
    const bool es3 = currentContextIsEs3();
    glGetIntegerv(es3 ? GL_DRAW_FRAMEBUFFER_BINDING : GL_FRAMEBUFFER_BINDING, &warmUp->appDrawFramebuffer);
    warmUp->appReadFramebuffer = warmUp->appDrawFramebuffer;
    if (es3) glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &warmUp->appReadFramebuffer);
    glGetIntegerv(GL_VIEWPORT, warmUp->appViewport);
    glGetIntegerv(GL_CURRENT_PROGRAM, &warmUp->appProgram);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &warmUp->appActiveTexture);
    for (int unit = 0; unit < 5; ++unit) {
        glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &warmUp->appTextures[unit]);
    }
    glActiveTexture(static_cast<GLenum>(warmUp->appActiveTexture));
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &warmUp->appTextures[5]);

    warmUp->target = makeTexture(GL_NEAREST);
    warmUp->camera = makeTexture(GL_LINEAR);
    glGenFramebuffers(1, &warmUp->framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, warmUp->framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, warmUp->target, 0);
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (warmUp->framebuffer == 0 || status != GL_FRAMEBUFFER_COMPLETE) {
        LOGE_INTERNAL("warm-up skipped: no target of its own (status 0x%x); first frames compile their programs",
                      status);
        endWarmUp(warmUp);
        return false;
    }
    glViewport(0, 0, WARM_UP_SIZE, WARM_UP_SIZE);
    return true;
}

void endWarmUp(WarmUp* warmUp) {
    const bool es3 = currentContextIsEs3();
    if (es3) {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(warmUp->appDrawFramebuffer));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(warmUp->appReadFramebuffer));
    } else {
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(warmUp->appDrawFramebuffer));
    }
    if (warmUp->framebuffer != 0) glDeleteFramebuffers(1, &warmUp->framebuffer);
    const GLuint textures[2] = {warmUp->target, warmUp->camera};
    glDeleteTextures(2, textures);
    glViewport(warmUp->appViewport[0], warmUp->appViewport[1], warmUp->appViewport[2], warmUp->appViewport[3]);
    glUseProgram(static_cast<GLuint>(warmUp->appProgram));
    for (int unit = 0; unit < 5; ++unit) {
        glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(warmUp->appTextures[unit]));
    }
    glActiveTexture(static_cast<GLenum>(warmUp->appActiveTexture));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(warmUp->appTextures[5]));
    *warmUp = WarmUp{};
}
