// Texture positions at the precision a phone gives them. Mesa's llvmpipe,
// like most phone GPUs, runs mediump as 16-bit floats, which step by 1/2048
// near 1.0: coarser than a texel of a 4K preview. The lens of fisheye and the
// neighbour samples of comic are computed here in 32-bit floats from their
// definitions and compared with the frame drawn at preview sizes.
#include <math.h>

#include <string>

#include "effects/internal/internal_effect.h"
#include "tests/support/gl_test.h"
#include "tests/support/reference_effects.h"

namespace {

using reference::Rgb;
using reference::texel;

// GL_LINEAR with both edges clamped, as the camera texture is.
Rgb sampleLinear(const Image& image, float s, float t) {
    float u = s * float(image.width) - 0.5f;
    float v = t * float(image.height) - 0.5f;
    int x = int(floorf(u));
    int y = int(floorf(v));
    float fx = u - float(x);
    float fy = v - float(y);
    Rgb a = texel(image, x, y), b = texel(image, x + 1, y), c = texel(image, x, y + 1), d = texel(image, x + 1, y + 1);
    auto mix = [](float p, float q, float f) { return p + (q - p) * f; };
    return {mix(mix(a.r, b.r, fx), mix(c.r, d.r, fx), fy), mix(mix(a.g, b.g, fx), mix(c.g, d.g, fx), fy),
            mix(mix(a.b, b.b, fx), mix(c.b, d.b, fx), fy)};
}

// Fisheye at texture coordinate (s, t) of a frame of the given aspect ratio;
// false where the lens edge makes the value ill-conditioned (sqrt near 0).
bool fisheyeAt(const Image& camera, float s, float t, float aspect, Rgb* out) {
    float nx = aspect * 2.0f * (s - 0.5f);
    float ny = 2.0f * (t - 0.5f);
    float dist = sqrtf(nx * nx + ny * ny) + 0.001f;
    if (dist > 0.98f) return false;
    float dist1 = dist + 5.0f * (1.0f - sqrtf(1.0f - dist * dist));
    float mx = dist1 * nx / dist / 2.0f * 0.2f + 0.5f;
    float my = dist1 * ny / dist / 2.0f * 0.2f + 0.5f;
    *out = sampleLinear(camera, mx, my);
    return true;
}

bool comicAt(const Image& camera, float s, float t, float, Rgb* out) {
    return reference::comicAt(camera, s, t, out);
}

// Continuous, 4 levels a texel: a position off by half a texel shows.
Image triangleRamps(int width, int height) {
    Image image = makeImage(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &image.rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
            p[0] = uint8_t(abs(x % 128 - 64) * 4 > 255 ? 255 : abs(x % 128 - 64) * 4);
            p[1] = uint8_t(abs(y % 128 - 64) * 4 > 255 ? 255 : abs(y % 128 - 64) * 4);
            p[2] = 128;
            p[3] = 255;
        }
    }
    return image;
}

// Fine texture at every scale, as a photo has: seeded noise over rings a
// few texels apart, so a sub-texel shift of a position shows.
Image detailedPicture(int width, int height) {
    Image image = makeImage(width, height);
    uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const float dx = float(x - width / 2), dy = float(y - height / 2);
            const float ring = 0.5f + 0.5f * sinf(sqrtf(dx * dx + dy * dy) * 0.9f);
            uint8_t* p = &image.rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
            p[0] = uint8_t(ring * 160.0f + float(seed >> 27));
            p[1] = uint8_t((seed >> 24) & 0xff);
            p[2] = uint8_t(255.0f - ring * 200.0f);
            p[3] = 255;
        }
    }
    return image;
}

// Cells of 5 x 7 texels in two colours whose lumas keep every posterise step
// and the edge threshold far away: only where a sample lands decides.
Image checkerCells(int width, int height) {
    Image image = makeImage(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &image.rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
            bool light = ((x / 5) + (y / 7)) % 2 == 0;
            p[0] = light ? 204 : 51;
            p[1] = light ? 153 : 77;
            p[2] = light ? 102 : 128;
            p[3] = 255;
        }
    }
    return image;
}

struct PrecisionCase {
    const char* name;
    int effect;
    int width, height;
    Image (*camera)(int width, int height);
    GLenum filter;
    bool (*reference)(const Image& camera, float s, float t, float aspect, Rgb* out);
    int levels;       // a pixel is off when a channel is off by more than this
    double maxShare;  // of the pixels compared, at most this many are off
};

class TexcoordPrecisionTest : public GlTest, public ::testing::WithParamInterface<PrecisionCase> {
protected:
    void SetUp() override {
        GlTest::SetUp();
        initializeInternalEffect(false);
    }
};

// On the ramps, off by more than 8 levels: a position error of about two
// texels, a neighbour on the wrong cell for comic. With the positions at
// mediump, 9 % of fisheye's pixels at 4K (1.7 % at 1080p) and 13 % of
// comic's (3.3 %) are; at highp none but the odd one where 32-bit rounding
// differs. On the detailed picture a shift of a fraction of a texel shows:
// with one lens constant at mediump, most of fisheye's pixels are off by
// more than 3 levels at 4K; with all at the position's precision, what
// 32-bit math gives.
TEST_P(TexcoordPrecisionTest, MatchesThe32BitDefinition) {
    const PrecisionCase& c = GetParam();
    const Image camera = c.camera(c.width, c.height);
    Frame frame;
    frame.width = c.width;
    frame.height = c.height;
    frame.filter = c.filter;
    Image drawn = drawFrame(c.effect, camera, frame);
    const float aspect = float(c.width) / float(c.height);
    long compared = 0;
    long off = 0;
    int worst = 0;
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            Rgb expected;
            if (!c.reference(camera, texcoordOf(x, c.width), texcoordOf(y, c.height), aspect, &expected)) continue;
            const uint8_t* p = &drawn.rgba[(size_t(y) * size_t(c.width) + size_t(x)) * 4];
            const float want[3] = {expected.r, expected.g, expected.b};
            int error = 0;
            for (int k = 0; k < 3; ++k) {
                int level = int(lroundf(fminf(fmaxf(want[k], 0.0f), 1.0f) * 255.0f));
                error = abs(int(p[k]) - level) > error ? abs(int(p[k]) - level) : error;
            }
            ++compared;
            off += error > c.levels;
            worst = error > worst ? error : worst;
        }
    }
    ASSERT_GT(compared, long(c.width) * c.height / 4);
    double share = double(off) / double(compared);
    EXPECT_LE(share, c.maxShare) << off << " of " << compared << " pixels off by more than " << c.levels
                                 << " levels (worst " << worst << ")";
}

INSTANTIATE_TEST_SUITE_P(
    PreviewSizes, TexcoordPrecisionTest,
    ::testing::Values(
        PrecisionCase{"Fisheye4K", EFFECT_FISHEYE, 3840, 2160, triangleRamps, GL_LINEAR, fisheyeAt, 8, 0.0002},
        PrecisionCase{"Fisheye1080p", EFFECT_FISHEYE, 1920, 1080, triangleRamps, GL_LINEAR, fisheyeAt, 8, 0.0002},
        PrecisionCase{"Comic4K", EFFECT_COMIC, 3840, 2160, checkerCells, GL_NEAREST, comicAt, 8, 0.0002},
        PrecisionCase{"Comic1080p", EFFECT_COMIC, 1920, 1080, checkerCells, GL_NEAREST, comicAt, 8, 0.0002},
        PrecisionCase{"FisheyeDetailed4K", EFFECT_FISHEYE, 3840, 2160, detailedPicture, GL_LINEAR, fisheyeAt, 3,
                      0.0005}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
