// Comic and gothic noir: flat areas, quantised steps, outlines and vignette.
#include "effects/internal/internal_effect.h"
#include "tests/support/gl_test.h"

namespace {

const Rgba WHITE = {1, 1, 1, 1};
const Rgba BLACK = {0, 0, 0, 1};

Rgba grey(float level) {
    return {level, level, level, 1};
}

// 1 - smoothstep(0.2, 0.9, d)
const float VIGNETTE_CORNER = 0.186f;

const FlatCase CASES[] = {
    // Flat areas: edge 0, no wrinkle; white shows the small chroma offset.
    {"ComicWhite", EFFECT_COMIC, WHITE, 0.5f, 0.5f, {0.874161f, 0.874117f, 0.874385f, 1}, 2},
    {"ComicBlack", EFFECT_COMIC, BLACK, 0.5f, 0.5f, grey(0.136161f), 2},
    {"ComicRed", EFFECT_COMIC, {1, 0, 0, 1}, 0.5f, 0.5f, {0.820041f, 0.019665f, 0.023961f, 1}, 2},
    {"ComicStepOfMidGrey", EFFECT_COMIC, grey(0.5f), 0.5f, 0.5f, grey(0.505161f), 2},
    {"ComicKeepsAlpha", EFFECT_COMIC, {0, 0, 0, 0.4f}, 0.5f, 0.5f, {0.136161f, 0.136161f, 0.136161f, 0.4f}, 2},
    // Gothic noir grey levels at the centre (no vignette within d 0.2).
    {"GothicNoirLevel0", EFFECT_GOTHIC_NOIR, grey(0.1f), 0.5f, 0.5f, grey(0.05f), 2},
    {"GothicNoirLevel1", EFFECT_GOTHIC_NOIR, grey(0.3f), 0.5f, 0.5f, grey(0.19f), 2},
    {"GothicNoirLevel2", EFFECT_GOTHIC_NOIR, grey(0.5f), 0.5f, 0.5f, grey(0.33f), 2},
    {"GothicNoirLevel3", EFFECT_GOTHIC_NOIR, grey(0.7f), 0.5f, 0.5f, grey(0.47f), 2},
    {"GothicNoirLevel4", EFFECT_GOTHIC_NOIR, grey(0.9f), 0.5f, 0.5f, grey(0.61f), 2},
    {"GothicNoirWhite", EFFECT_GOTHIC_NOIR, WHITE, 0.5f, 0.5f, grey(0.75f), 2},
    {"GothicNoirKeepsAlpha", EFFECT_GOTHIC_NOIR, {1, 1, 1, 0.4f}, 0.5f, 0.5f, {0.75f, 0.75f, 0.75f, 0.4f}, 2},
    // The vignette on white along the horizontal through the centre.
    {"GothicNoirD03", EFFECT_GOTHIC_NOIR, WHITE, 0.8f, 0.5f, grey(0.75f * 0.9446f), 2},
    {"GothicNoirD04", EFFECT_GOTHIC_NOIR, WHITE, 0.9f, 0.5f, grey(0.75f * 0.8017f), 2},
    {"GothicNoirD05", EFFECT_GOTHIC_NOIR, WHITE, 1.0f, 0.5f, grey(0.75f * 0.6064f), 2},
    {"GothicNoirD06", EFFECT_GOTHIC_NOIR, WHITE, 0.5f, 1.1f, grey(0.75f * 0.3936f), 2},
    {"GothicNoirD07", EFFECT_GOTHIC_NOIR, WHITE, 0.5f, -0.2f, grey(0.75f * 0.1983f), 2},
    {"GothicNoirCorner", EFFECT_GOTHIC_NOIR, WHITE, 0, 0, grey(0.75f * VIGNETTE_CORNER), 2},
};

INSTANTIATE_TEST_SUITE_P(EdgePosterize, FlatColourTest, ::testing::ValuesIn(CASES), flatCaseName);

// A vertical step between two greys: camera texels 0-1 of `low`, 2-3 of
// `high`, sampled nearest, so a fragment just right of the step at s = 0.5
// has N0 = N2 = low and N1 = Y = high, and edge = high - low exactly.
Image stepImage(float low, float high) {
    Image image = flatImage(4, 1, grey(high));
    Image left = flatImage(2, 1, grey(low));
    std::copy(left.rgba.begin(), left.rgba.end(), image.rgba.begin());
    return image;
}

Image drawStep(int effect, float low, float high) {
    Frame frame;
    for (int i = 0; i < 8; i += 2) {
        frame.texCoords[i] = 0.5f + 0.001f;  // within 0.002 right of the step
        frame.texCoords[i + 1] = 0.5f;
    }
    frame.filter = GL_NEAREST;
    return drawFrame(effect, stepImage(low, high), frame);
}

class EdgeTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        initializeInternalEffect(false);
    }
};

TEST_F(EdgeTest, ComicDrawsABlackOutlineOnASharpBoundary) {
    EXPECT_TRUE(pixelNear(drawStep(EFFECT_COMIC, 0, 1), 0, 0, {0, 0, 0, 1}, 0));
}

TEST_F(EdgeTest, GothicNoirOutlinesAreDarkGrey) {
    EXPECT_TRUE(pixelNear(drawStep(EFFECT_GOTHIC_NOIR, 0, 1), 0, 0, grey(0.05f), 2));
}

// No 8-bit grey pair lies exactly on a threshold (0.08 x 255 = 20.4,
// 0.07 x 255 = 17.85), so the boundary is shown from both sides: the
// largest step at or below the threshold keeps its colour, the next one is
// suppressed.
struct ThresholdCase {
    const char* name;
    int effect;
    int keptSteps;
    Rgba kept;  // the colour of the flat `high` grey
};

class ThresholdTest : public EdgeTest, public ::testing::WithParamInterface<ThresholdCase> {};

TEST_P(ThresholdTest, EdgeAtOrBelowThresholdKeepsItsColour) {
    const ThresholdCase& c = GetParam();
    const float high = 200 / 255.0f;
    Image kept = drawStep(c.effect, high - c.keptSteps / 255.0f, high);
    Image suppressed = drawStep(c.effect, high - (c.keptSteps + 1) / 255.0f, high);
    EXPECT_TRUE(pixelNear(kept, 0, 0, c.kept, 3));
    EXPECT_FALSE(pixelNear(suppressed, 0, 0, c.kept, 3));
}

INSTANTIATE_TEST_SUITE_P(
    Thresholds, ThresholdTest,
    // Comic, a 200/180 step: Ym = 190/255, floor(6 Ym) = 4, the wrinkle
    // |N2 - Ym| = 10/255, so Yp = 4/6 - 60/255 and Yq = 0.738 Yp + 0.136161.
    // Gothic noir, a 200/183 step: Ym = 191.5/255 in the 0.6 level, Yc = 0.47.
    ::testing::Values(ThresholdCase{"Comic", EFFECT_COMIC, 20, grey(0.738f * (4.0f / 6 - 60 / 255.0f) + 0.136161f)},
                      ThresholdCase{"GothicNoir", EFFECT_GOTHIC_NOIR, 17, grey(0.47f)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
