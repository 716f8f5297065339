/*
 * Creates a set of GL objects once and binds them all, with unusual settings, each time apply is
 * called. The constructor only prepares, so a test calls apply before the library call it wants to
 * check. Whether the context is ES 3 is asked once, in the constructor; the vertex array and the
 * read target exist only then. The same context must be current from construction to destruction.
 */
#include "tests/support/app_gl_state.h"

#include <GLES3/gl3.h>

#include <string>

#include "render/gl/gl_context.h"
#include "render/gl/gl_program.h"
#include "tests/support/gl_test.h"

AppGlState::AppGlState(GLuint drawFramebuffer, int width, int height)
    : draw_(drawFramebuffer), width_(width), height_(height) {
    es3_ = currentContextIsEs3();
    GLint units = 0;
    glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
    for (GLint unit = 0; unit < units; ++unit) {
        // Each unit gets a texture of its own. The red repeats every seven units: unit 9 has 2/7,
        // as unit 2 has.
        textures_.push_back(createCameraTexture(flatImage(1, 1, {float(unit % 7) / 7, 0.5f, 0.25f, 1})));
    }
    glGenBuffers(2, buffers_);
    glBindBuffer(GL_ARRAY_BUFFER, buffers_[0]);
    glBufferData(GL_ARRAY_BUFFER, 64, nullptr, GL_STATIC_DRAW);
    glGenRenderbuffers(1, &renderbuffer_);
    program_ = createInternalProgram(SHARED_VERTEX_SHADER,
                                     "precision mediump float;\nvoid main() { gl_FragColor = vec4(1.0); }\n");
    if (es3_) {
        glGenVertexArrays(1, &vertexArray_);
        readTarget_ = new RenderTarget;
        createRenderTarget(readTarget_, 4, 4);
    }
    // Making the read target may have left another framebuffer bound.
    glBindFramebuffer(GL_FRAMEBUFFER, draw_);
}

AppGlState::~AppGlState() {
    // The defaults back for the tests that follow: a pack row length of 5
    // makes their read-backs overflow their images.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    if (es3_) {
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    }
    glDisable(GL_SCISSOR_TEST);
    glEnable(GL_DITHER);
    for (GLuint attribute = 0; attribute < 4; ++attribute) glDisableVertexAttribArray(attribute);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glUseProgram(0);
    glDeleteProgram(program_);
    glDeleteTextures(GLsizei(textures_.size()), textures_.data());
    glDeleteBuffers(2, buffers_);
    glDeleteRenderbuffers(1, &renderbuffer_);
    if (es3_) {
        glBindVertexArray(0);
        glDeleteVertexArrays(1, &vertexArray_);
        destroyRenderTarget(readTarget_);
        delete readTarget_;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, draw_);
}

void AppGlState::apply() const {
    for (size_t unit = 0; unit < textures_.size(); ++unit) {
        glActiveTexture(GLenum(GL_TEXTURE0 + unit));
        glBindTexture(GL_TEXTURE_2D, textures_[unit]);
    }
    // The loop leaves the last unit active, so the app's own is chosen after it.
    glActiveTexture(GL_TEXTURE0 + ACTIVE_UNIT);
    glUseProgram(program_);
    glBindBuffer(GL_ARRAY_BUFFER, buffers_[0]);
    for (GLuint attribute = 0; attribute < 4; ++attribute) {
        glEnableVertexAttribArray(attribute);
        // The offsets differ so that no two attributes look alike: attribute 3 starts at byte 12,
        // and with a stride of 8 its vertices 0 to 5 end at byte 60 of the 64.
        glVertexAttribPointer(attribute, 2, GL_FLOAT, GL_FALSE, 8, reinterpret_cast<void*>(4 * attribute));
    }
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers_[1]);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer_);
    glViewport(0, 0, width_, height_);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, width_, height_);
    glDisable(GL_BLEND);
    glDisable(GL_DITHER);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0, 0, 0, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glPixelStorei(GL_PACK_ALIGNMENT, 8);
    if (es3_) {
        // A vertex array object keeps its own attributes, so attribute 2 is described again here,
        // with 3 floats and a stride of 12 against the 2 and 8 above.
        glBindVertexArray(vertexArray_);
        glBindBuffer(GL_ARRAY_BUFFER, buffers_[0]);
        glEnableVertexAttribArray(2);
        glVertexAttribPointer(2, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
        // Binding GL_FRAMEBUFFER sets both targets at once. With two different ones, a restore
        // through that name alone is noticed.
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw_);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, readTarget_->framebuffer);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 3);
        glPixelStorei(GL_PACK_ROW_LENGTH, 5);
    } else {
        glBindFramebuffer(GL_FRAMEBUFFER, draw_);
    }
}
