// Fisheye: the radial mapping, the disc, and the aspect ratio from the size.
#include <math.h>

#include "effects/internal/internal_effect.h"
#include "host/scene.h"
#include "tests/support/gl_test.h"

namespace {

// Green of row i is i, so with linear filtering the green read back tells
// where the sample landed: t = (green + 0.5) / 256.
Image verticalRamp() {
    Image ramp = makeImage(1, 256);
    for (int i = 0; i < 256; ++i) {
        uint8_t* p = &ramp.rgba[size_t(i) * 4];
        p[0] = 10;
        p[1] = uint8_t(i);
        p[2] = 20;
        p[3] = 255;
    }
    return ramp;
}

// Red of column i is i: the horizontal counterpart.
Image horizontalRamp() {
    Image ramp = makeImage(256, 1);
    for (int i = 0; i < 256; ++i) {
        uint8_t* p = &ramp.rgba[size_t(i) * 4];
        p[0] = uint8_t(i);
        p[1] = 10;
        p[2] = 20;
        p[3] = 255;
    }
    return ramp;
}

class FisheyeTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        initializeInternalEffect(false);
    }
};

struct Radial {
    float r;       // distance of the fragment from the centre in half-heights
    float offset;  // of the sample from the centre, in texture coordinates
};

class FisheyeRadialTest : public FisheyeTest, public ::testing::WithParamInterface<Radial> {};

TEST_P(FisheyeRadialTest, SamplesAlongTheVerticalAxis) {
    const Radial& c = GetParam();
    for (float direction : {1.0f, -1.0f}) {
        Image out = drawAt(EFFECT_FISHEYE, verticalRamp(), 0.5f, 0.5f + direction * c.r / 2, 64, 64);
        float t = 0.5f + direction * c.offset;
        // One step of green is 1/256 in t; allow rounding on top.
        EXPECT_TRUE(pixelNear(out, 0, 0, {10 / 255.0f, (256 * t - 0.5f) / 255.0f, 20 / 255.0f, 1}, 1.5f))
            << "r " << direction * c.r;
    }
}

// On a 16:9 preview the lens stays round: r half-heights right of the centre
// is s = 0.5 + r / (2 x 16/9), and it samples as far from the centre in s as
// the vertical axis does in t.
TEST_P(FisheyeRadialTest, SamplesAlongTheHorizontalAxisOfAWidePreview) {
    const Radial& c = GetParam();
    const float aspect = 1920.0f / 1080.0f;
    for (float direction : {1.0f, -1.0f}) {
        Image out = drawAt(EFFECT_FISHEYE, horizontalRamp(), 0.5f + direction * c.r / (2 * aspect), 0.5f, 1920, 1080);
        float s = 0.5f + direction * c.offset;
        EXPECT_TRUE(pixelNear(out, 0, 0, {(256 * s - 0.5f) / 255.0f, 10 / 255.0f, 20 / 255.0f, 1}, 1.5f))
            << "r " << direction * c.r;
    }
}

INSTANTIATE_TEST_SUITE_P(Radii, FisheyeRadialTest,
                         ::testing::Values(Radial{0, 0}, Radial{0.2f, 0.0302f}, Radial{0.4f, 0.0819f},
                                           Radial{0.6f, 0.1602f}, Radial{0.8f, 0.2804f}, Radial{0.9f, 0.3728f},
                                           Radial{0.95f, 0.4400f}));

TEST_F(FisheyeTest, CentreSamplesTheCentreOfTheImage) {
    Image camera = flatImage(3, 3, {0, 0, 1, 1});
    camera.rgba[4 * 4 + 0] = 255;  // texel (1, 1) alone is white
    camera.rgba[4 * 4 + 1] = 255;
    Frame frame;
    for (int i = 0; i < 8; i += 2) frame.texCoords[i] = frame.texCoords[i + 1] = 0.5f;
    frame.filter = GL_NEAREST;
    frame.targetSize = false;
    frame.sizeWidth = 1920;
    frame.sizeHeight = 1080;
    EXPECT_TRUE(pixelNear(drawFrame(EFFECT_FISHEYE, camera, frame), 0, 0, {1, 1, 1, 1}, 0));
}

struct DiscCase {
    const char* name;
    float s, t;
    bool inside;
};

class FisheyeDiscTest : public FisheyeTest, public ::testing::WithParamInterface<DiscCase> {};

// On a square preview the disc touches the middle of each edge; outside it is
// opaque black, inside the camera shows, with alpha 1 even where the camera
// is transparent.
TEST_P(FisheyeDiscTest, BlackOutsideTheDiscAlphaAlwaysOne) {
    const DiscCase& c = GetParam();
    Image out = drawAt(EFFECT_FISHEYE, flatImage(2, 2, {1, 0.5f, 0.25f, 0.2f}), c.s, c.t, 480, 480);
    Rgba expected = c.inside ? Rgba{1, 0.5f, 0.25f, 1} : Rgba{0, 0, 0, 1};
    EXPECT_TRUE(pixelNear(out, 0, 0, expected, 2));
}

INSTANTIATE_TEST_SUITE_P(Square, FisheyeDiscTest,
                         ::testing::Values(DiscCase{"Centre", 0.5f, 0.5f, true}, DiscCase{"NearTop", 0.5f, 0.999f, true},
                                           DiscCase{"TopEdge", 0.5f, 1.0f, false}, DiscCase{"NearLeft", 0.001f, 0.5f, true},
                                           DiscCase{"LeftEdge", 0.0f, 0.5f, false}, DiscCase{"Corner00", 0, 0, false},
                                           DiscCase{"Corner11", 1, 1, false}, DiscCase{"Corner01", 0, 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The disc on a full 1080p frame, pixel by pixel: a fragment shows the camera
// exactly when its distance from the centre in half-heights, plus the 0.001
// that keeps the centre finite, is at most 1. Pixels within 2e-5 of the edge
// are left out for float rounding; the 0.001 alone moves about 300 pixels.
TEST_F(FisheyeTest, DiscEdgeOfAWideFrameLiesWhereTheDefinitionPutsIt) {
    Frame frame;
    frame.width = 1920;
    frame.height = 1080;
    Image out = drawFrame(EFFECT_FISHEYE, flatImage(2, 2, {1, 1, 1, 1}), frame);
    const double aspect = 1920.0 / 1080.0;
    int wrong = 0, checked = 0;
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            double nx = aspect * 2 * (texcoordOf(x, frame.width) - 0.5);
            double ny = 2 * (texcoordOf(y, frame.height) - 0.5);
            double dist = sqrt(nx * nx + ny * ny) + 0.001;
            if (fabs(dist - 1) < 2e-5) continue;
            bool lit = out.rgba[(size_t(y) * size_t(frame.width) + size_t(x)) * 4] > 127;
            wrong += lit != (dist <= 1);
            ++checked;
        }
    }
    EXPECT_EQ(wrong, 0) << "of " << checked;
}

Image drawScene(float sizeWidth, float sizeHeight) {
    Frame frame;
    frame.width = 48;
    frame.height = 27;
    frame.targetSize = false;
    frame.sizeWidth = sizeWidth;
    frame.sizeHeight = sizeHeight;
    return drawFrame(EFFECT_FISHEYE, makeTestScene(96, 54), frame);
}

TEST_F(FisheyeTest, FractionalSizeIsTruncatedFirst) {
    Image whole = drawScene(1920, 1080);
    EXPECT_TRUE(imageNear(drawScene(1920.9f, 1080.5f), whole, 0, "fisheye-fractional-size"));
    // A wide preview keeps the lens round: the picture differs from a square one.
    EXPECT_FALSE(imageNear(drawScene(1080, 1080), whole, 2, "fisheye-square-differs"));
}

TEST_F(FisheyeTest, NoSizeYetDrawsASquareLens) {
    Image square = drawScene(1080, 1080);
    EXPECT_TRUE(imageNear(drawScene(0, 0), square, 0, "fisheye-no-size"));
    // A height below 1 truncates to 0 as well.
    EXPECT_TRUE(imageNear(drawScene(1920, 0.5f), square, 0, "fisheye-height-below-one"));
}

}  // namespace
