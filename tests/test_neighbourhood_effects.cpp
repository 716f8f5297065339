// Comic, gothic noir and pastel sketch on a frame smaller than the camera
// image, compared pixel by pixel with their definitions. The camera image is
// a slow colour field, so every posterise step and band shows, crossed by
// darker lines and dots every few texels, so the outlines show how far away
// the neighbours are read and at which luma step they begin; the frame's
// pixels fall at every offset within a texel. The pastel atlas has a colour of its own at every texel, so the
// tile position shows too.
#include <math.h>

#include "effects/internal/internal_effect.h"
#include "tests/support/gl_test.h"
#include "tests/support/reference_effects.h"

namespace {

using reference::Rgb;

Image colourField(int width, int height) {
    Image image = makeImage(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Line contrast grows across the image from 0.02 to 0.12, through
            // every edge threshold (0.05, 0.07, 0.08). Between the lines, dots
            // of 3 x 3 texels: at their corners one neighbour differs from the
            // other three, which straight edges never give.
            float line = (x % 24 < 2 ? 0.02f + 0.1f * float(y) / float(height) : 0.0f) +
                         (y % 20 < 2 ? 0.02f + 0.1f * float(x) / float(width) : 0.0f) +
                         (x % 24 >= 10 && x % 24 < 13 && y % 20 >= 8 && y % 20 < 11 ? 0.06f : 0.0f);
            float rgb[3] = {0.5f + 0.4f * sinf(float(x) / 41.0f), 0.5f + 0.4f * sinf(float(y) / 29.0f + float(x) / 97.0f),
                            0.5f + 0.4f * sinf(float(x - y) / 61.0f)};
            uint8_t* p = &image.rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
            for (int k = 0; k < 3; ++k) p[k] = uint8_t(lroundf(fmaxf(rgb[k] - line, 0.0f) * 255.0f));
            p[3] = 255;
        }
    }
    return image;
}

Image gradientAtlas() {
    Image image = makeImage(64, 64);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            uint8_t* p = &image.rgba[(size_t(y) * 64 + size_t(x)) * 4];
            p[0] = uint8_t(x * 4);
            p[1] = uint8_t(y * 4);
            p[2] = uint8_t(255 - x * 2 - y * 2);
            p[3] = 255;
        }
    }
    return image;
}

struct DefinitionCase {
    const char* name;
    int effect;
    bool (*reference)(const Image& camera, const Image& atlas, float s, float t, Rgb* out);
};

class NeighbourhoodTest : public GlTest, public ::testing::WithParamInterface<DefinitionCase> {
protected:
    void SetUp() override {
        GlTest::SetUp();
        initializeInternalEffect(false);
    }
};

// More than 3 levels off counts as wrong (llvmpipe runs the colour math at
// 16 bits); at most 0.1 % of the compared pixels may be, for the odd
// rounding at a step that the ambiguity margins do not catch.
TEST_P(NeighbourhoodTest, EveryPixelFollowsTheDefinition) {
    const DefinitionCase& c = GetParam();
    const Image camera = colourField(1000, 750);
    const Image atlas = gradientAtlas();
    addOverlayImage(TEXTURE_PASTEL_SKETCH, atlas);
    Frame frame;
    frame.width = 640;
    frame.height = 480;
    frame.filter = GL_NEAREST;
    Image drawn = drawFrame(c.effect, camera, frame);
    long compared = 0, wrong = 0;
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            Rgb expected;
            if (!c.reference(camera, atlas, texcoordOf(x, frame.width), texcoordOf(y, frame.height), &expected)) continue;
            const uint8_t* p = &drawn.rgba[(size_t(y) * size_t(frame.width) + size_t(x)) * 4];
            const float want[3] = {expected.r, expected.g, expected.b};
            bool off = false;
            for (int k = 0; k < 3; ++k) {
                int level = int(lroundf(fminf(fmaxf(want[k], 0.0f), 1.0f) * 255.0f));
                off = off || abs(int(p[k]) - level) > 3;
            }
            ++compared;
            wrong += off;
        }
    }
    ASSERT_GT(compared, long(frame.width) * frame.height / 2);
    EXPECT_LE(wrong, compared / 1000) << wrong << " of " << compared << " pixels";
}

INSTANTIATE_TEST_SUITE_P(
    Effects, NeighbourhoodTest,
    ::testing::Values(
        DefinitionCase{"Comic", EFFECT_COMIC,
                       [](const Image& camera, const Image&, float s, float t, Rgb* out) {
                           return reference::comicAt(camera, s, t, out);
                       }},
        DefinitionCase{"GothicNoir", EFFECT_GOTHIC_NOIR,
                       [](const Image& camera, const Image&, float s, float t, Rgb* out) {
                           return reference::gothicNoirAt(camera, s, t, out);
                       }},
        DefinitionCase{"PastelSketch", EFFECT_PASTEL_SKETCH, reference::pastelSketchAt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
