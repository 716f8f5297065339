// The GL context every test runs in, and helpers to draw an effect on a
// camera image made by code and compare the pixels read back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/effect_render.h"
#include "host/library_start.h"
#include "host/egl_context.h"
#include "host/image_io.h"

struct Rgba {
    float r, g, b, a;
};

// The context every test runs in; current unless a test makes another one so.
const EglContext& mainContext();

// The current context's ES minor version where it is ES 3 ("OpenGL ES 3.2"
// gives 2), -1 for ES 2.
int es3MinorVersion();

// Each test starts with an empty library, no faults and a clear log, and
// leaves the library released.
class GlTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

Image flatImage(int width, int height, Rgba colour);

// Draws effect id over a width x height target from the camera image, as one
// frame (setCurrEffect, setSize, renderFrame) and reads it back.
Image drawEffect(int id, const Image& camera, int width, int height);

// One frame of effect id as the library sees it: a width x height target,
// the given texture coordinates for the four quad vertices, and the preview
// size handed to setSize. The camera texture filters as `filter` says.
struct Frame {
    int width = 1;
    int height = 1;
    float texCoords[8] = {1, 0, 0, 0, 0, 1, 1, 1};
    bool targetSize = true;  // setSize with the target's size, else with these
    float sizeWidth = 0;
    float sizeHeight = 0;
    GLenum filter = GL_LINEAR;
};
Image drawFrame(int id, const Image& camera, const Frame& frame);

// A single fragment whose v_texcoord is exactly (s, t): all four vertices
// carry the same texture coordinate.
Image drawAt(int id, const Image& camera, float s, float t, float sizeWidth = 1, float sizeHeight = 1);

// Frame after frame as the app draws them: a width x height target of its
// own (bound from construction), an orthographic matrix and a quad filling
// it; draw() is one renderFrame of the selected effect.
class AppFrames {
public:
    AppFrames(int width, int height);
    ~AppFrames();
    AppFrames(const AppFrames&) = delete;
    AppFrames& operator=(const AppFrames&) = delete;
    bool ready() const { return ready_; }
    void draw(GLuint camera) const;
    Image read() const;

private:
    RenderTarget target_;
    bool ready_;
    float matrix_[16];
    float rect_[4];
};

// The GL calls of one renderFrame of id on a 4 x 4 target from a grey camera.
std::vector<std::string> frameCalls(int id);

// Uploads an image as an addTexture overlay of the given type.
void addOverlayImage(int type, const Image& image);

// The texture coordinate of output pixel (x, y) of a width x height frame.
inline float texcoordOf(int pixel, int size) {
    return (static_cast<float>(pixel) + 0.5f) / static_cast<float>(size);
}

// The recorded calls begin with one RGBA texture made and uploaded: generated,
// bound, filtered as `filter` both ways, clamped both ways, width x height;
// and it is the only texture they leave alive.
::testing::AssertionResult isTextureUpload(GLuint texture, GLenum filter, int width, int height);

// Channel values compared in 8-bit steps of 1/255.
::testing::AssertionResult pixelNear(const Image& image, int x, int y, Rgba expected, float toleranceSteps);

// Whole images; on failure the expected, actual and difference images are
// written to test-output/<name>-*.png beside the test log.
::testing::AssertionResult imageNear(const Image& actual, const Image& expected, int toleranceSteps,
                                     const std::string& name);

// A flat camera colour drawn by one effect, read at the single fragment whose
// texture coordinate is (s, t). Tolerances are in 8-bit steps: 2 covers the
// output rounding plus an input that is not exactly representable in 8 bits.
struct FlatCase {
    const char* name;
    int effect;
    Rgba camera;
    float s, t;
    Rgba expected;
    float tolerance;
};

// All internal effects built in full mode; no overlay handed in.
class FlatColourTest : public GlTest, public ::testing::WithParamInterface<FlatCase> {
protected:
    void SetUp() override;
};

inline std::string flatCaseName(const ::testing::TestParamInfo<FlatCase>& info) {
    return info.param.name;
}
