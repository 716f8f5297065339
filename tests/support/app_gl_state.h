// The app's GL state, set to something other than GL's defaults everywhere a
// call of the library could reach: a texture on every unit, vertex
// attributes in a buffer, element buffer, renderbuffer, scissor, pixel store,
// a program, an app vertex array object and separate read and draw
// framebuffers (ES 3).
#pragma once

#include <GLES2/gl2.h>

#include <vector>

#include "host/egl_context.h"

class AppGlState {
public:
    // The app draws into drawTarget (0 for a window surface).
    explicit AppGlState(GLuint drawFramebuffer, int width, int height);
    ~AppGlState();
    AppGlState(const AppGlState&) = delete;
    AppGlState& operator=(const AppGlState&) = delete;

    // Binds and sets it all again, as the app has it before each call.
    void apply() const;

    static constexpr int ACTIVE_UNIT = 9;  // left active; above what the library or a plug-in fixture uses

private:
    GLuint draw_;
    int width_, height_;
    bool es3_ = false;
    std::vector<GLuint> textures_;
    GLuint buffers_[2] = {};
    GLuint renderbuffer_ = 0;
    GLuint program_ = 0;
    GLuint vertexArray_ = 0;
    RenderTarget* readTarget_ = nullptr;
};
