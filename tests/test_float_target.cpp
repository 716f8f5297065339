// Effects drawn into float targets, as camera pipelines that keep HDR do:
// there a channel above 1.0 is stored as it is, so every clamp and every
// alpha of 1.0 must be the shader's own. The camera texture is float too,
// with values above 1.0 where a case needs them.
#include <GLES3/gl3.h>

#include "effects/internal/internal_effect.h"
#include "jni/effect_library.h"
#include "render/frame.h"
#include "render/gl/gl_context.h"
#include "tests/support/gl_test.h"
#include "tests/support/log_capture.h"

namespace {

// Bits that FloatCase::checked combines with |, so a case can name any subset of channels: B | A
// is 4 + 8 = 12.
enum Channel : unsigned { R = 1, G = 2, B = 4, A = 8 };

// One draw and what it must store. An expected value counts only where checked has its bit:
// SandStoneClampsAtOne lists red and green as 0, but with B | A they are never compared.
struct FloatCase {
    const char* name;
    int effect;
    Rgba camera;
    int overlayType;  // -1: none
    // Read only when overlayType is 0 or more; the cases with -1 leave it empty.
    Rgba overlay;
    Rgba expected;
    unsigned checked;  // the channels the definitions fix for this camera colour
};

const Rgba WHITE = {1, 1, 1, 1};
const Rgba HDR_WHITE = {1.2f, 1.2f, 1.2f, 1};
// Serves both as the slot handed to initExternalEffects and as the offset in the effect id, 8000 +
// 9 = 8009, so the two stay in step.
const int BUILT_IN_SLOT = 9;
const char BUILT_IN_NAME[] = "com.kelvora.android.provider.filterprovider.libaster.so";
const char BUILT_IN_PACKAGE[] = "com.kelvora.android.provider.filterprovider";

// ColorFade and the built-in effect get a camera alpha of 0 and 0.3, so a stored alpha of 1 cannot
// have been passed through from the camera.
const FloatCase CASES[] = {
    // 1.621, 1.444 and 1.127 before the clamp.
    {"SepiaClampsEachChannelAtOne", EFFECT_SEPIA, HDR_WHITE, -1, {}, {1, 1, 1, 1}, R | G | B | A},
    // Blue is 0.8 * 1.114 + 0.3 * 0.886 = 1.157 before the clamp.
    {"SandStoneClampsAtOne", EFFECT_SAND_STONE, {0, 0, 1, 1}, TEXTURE_SAND_STONE, WHITE, {0, 0, 1, 1}, B | A},
    {"ColorFadeAlphaIsOne", EFFECT_COLOR_FADE, {0, 0, 0, 0}, -1, {}, {0.203125f, 0.1015625f, 0.140625f, 1},
     R | G | B | A},
    {"FisheyeAlphaIsOne", EFFECT_FISHEYE, WHITE, -1, {}, {0, 0, 0, 1}, A},
    {"VintageAlphaIsOne", EFFECT_VINTAGE, WHITE, -1, {}, {0, 0, 0, 1}, A},
    {"OldTimePhotoAlphaIsOne", EFFECT_OLD_TIME_PHOTO, WHITE, TEXTURE_OLD_TIME_PHOTO, WHITE, {0, 0, 0, 1}, A},
    {"BuiltInAlphaIsOne", 8000 + BUILT_IN_SLOT, {0.5f, 0.5f, 0.5f, 0.3f}, -1, {}, {0, 0, 0, 1}, A},
};

// What glTexImage2D needs to allocate the target, together with the extensions that allow drawing
// into it.
struct FloatFormat {
    const char* name;
    GLenum internalFormat;
    GLenum type;
    const char* extensions[2];  // either makes it renderable (the second may be null)
};

const FloatFormat FORMATS[] = {
    {"Rgba16f", GL_RGBA16F, GL_HALF_FLOAT, {"GL_EXT_color_buffer_half_float", "GL_EXT_color_buffer_float"}},
    {"Rgba32f", GL_RGBA32F, GL_FLOAT, {"GL_EXT_color_buffer_float", nullptr}},
};

class FloatTargetTest : public GlTest, public ::testing::WithParamInterface<std::tuple<FloatFormat, FloatCase>> {
protected:
    // The base SetUp runs first because the version and extension queries need a current context.
    // A skip raised here also keeps the test body from running.
    void SetUp() override {
        GlTest::SetUp();
        const FloatFormat& format = std::get<0>(GetParam());
        if (!currentContextIsEs3()) GTEST_SKIP() << "float targets need ES 3 here";
        if (!hasGlExtension(format.extensions[0]) &&
            (format.extensions[1] == nullptr || !hasGlExtension(format.extensions[1]))) {
            GTEST_SKIP() << format.name << " is not renderable in this context";
        }
    }
};

// One fragment at (0.3, 0.4) of effect id, drawn into a 1 x 1 float target.
Rgba drawIntoFloatTarget(int id, Rgba camera, const FloatFormat& format) {
    // The first texture is the camera and the second the target; both are a single texel.
    GLuint textures[2] = {0, 0};
    glGenTextures(2, textures);
    glBindTexture(GL_TEXTURE_2D, textures[0]);
    const float cameraTexel[4] = {camera.r, camera.g, camera.b, camera.a};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 1, 1, 0, GL_RGBA, GL_FLOAT, cameraTexel);
    // The default minifying filter expects mipmaps, which this texture lacks, and ES 3.0 does not
    // promise linear filtering for 32-bit float textures. Nearest avoids both.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, textures[1]);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format.internalFormat), 1, 1, 0, GL_RGBA, format.type,
                 nullptr);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[1], 0);
    // An EXPECT rather than an ASSERT: the function returns a value, which a fatal assertion does
    // not permit, and the cleanup below still runs.
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE)) << format.name;
    glViewport(0, 0, 1, 1);
    float matrix[16];
    orthographicMatrix(1, 1, matrix);
    const float rect[4] = {0, 0, 1, 1};
    // All four corners carry the same coordinates, so interpolation gives (0.3, 0.4) wherever the
    // fragment lies in the quad.
    const float texCoords[8] = {0.3f, 0.4f, 0.3f, 0.4f, 0.3f, 0.4f, 0.3f, 0.4f};
    setCurrEffect(id);
    setSize(1, 1);
    renderFrame(matrix, static_cast<int>(textures[0]), rect, texCoords, 0);
    // A failed glReadPixels leaves the buffer as it was, so the -1 survives and the alpha
    // comparison fails instead of passing on stale data.
    float out[4] = {-1, -1, -1, -1};
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_FLOAT, out);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(2, textures);
    return {out[0], out[1], out[2], out[3]};
}

TEST_P(FloatTargetTest, StoresWhatTheDefinitionsGiveNotTheTargetsClamp) {
    const FloatFormat& format = std::get<0>(GetParam());
    const FloatCase& c = std::get<1>(GetParam());
    initializeInternalEffect(false);
    initExternalEffectResources(12);
    initExternalEffects(BUILT_IN_SLOT, BUILT_IN_NAME, BUILT_IN_PACKAGE);
    // The overlay is one flat colour, so its size and the point sampled do not affect the result.
    if (c.overlayType >= 0) addOverlayImage(c.overlayType, flatImage(6, 5, c.overlay));
    const Rgba out = drawIntoFloatTarget(c.effect, c.camera, format);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << logcapture::dump();
    // Two 8-bit steps cover mediump arithmetic; an alpha of 1.0 is exact.
    const float steps = 2.0f / 255.0f;
    if (c.checked & R) {
        EXPECT_NEAR(out.r, c.expected.r, steps);
    }
    if (c.checked & G) {
        EXPECT_NEAR(out.g, c.expected.g, steps);
    }
    if (c.checked & B) {
        EXPECT_NEAR(out.b, c.expected.b, steps);
    }
    if (c.checked & A) {
        EXPECT_EQ(out.a, 1.0f);
    }
}

// Combine pairs 2 formats with 7 cases, which makes 14 tests.
INSTANTIATE_TEST_SUITE_P(FloatTarget, FloatTargetTest,
                         ::testing::Combine(::testing::ValuesIn(FORMATS), ::testing::ValuesIn(CASES)),
                         [](const auto& info) {
                             // Joins both names with an underscore, as in
                             // Rgba16f_SepiaClampsEachChannelAtOne, because test names may hold
                             // only letters, digits and underscores and must be unique.
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
