// Sandstone: saturated, dimmed camera colour with grain in the shadows.
#include "effects/internal/internal_effect.h"
#include "tests/support/gl_test.h"

namespace {

const Rgba GRAIN = {100 / 255.0f, 150 / 255.0f, 200 / 255.0f, 1};
const float RED_GRAIN_WEIGHT = 0.3f * (1 - 0.299f);

struct SandCase {
    const char* name;
    Rgba camera;
    bool grain;
    Rgba expected;
};

class SandStoneTest : public GlTest, public ::testing::WithParamInterface<SandCase> {
protected:
    void SetUp() override {
        GlTest::SetUp();
        initializeInternalEffect(false);
    }
};

TEST_P(SandStoneTest, DrawsTheExpectedColour) {
    const SandCase& c = GetParam();
    if (c.grain) addOverlayImage(TEXTURE_SAND_STONE, flatImage(3, 5, GRAIN));
    Image out = drawAt(EFFECT_SAND_STONE, flatImage(2, 2, c.camera), 0.3f, 0.7f);
    EXPECT_TRUE(pixelNear(out, 0, 0, c.expected, 2));
}

INSTANTIATE_TEST_SUITE_P(
    Colours, SandStoneTest,
    ::testing::Values(
        // White: no grain, and 80 % of white is as bright as it gets.
        SandCase{"White", {1, 1, 1, 1}, true, {0.8f, 0.79993f, 0.80034f, 1}},
        SandCase{"BlackIsGrain", {0, 0, 0, 1}, true, {0.3f * GRAIN.r, 0.3f * GRAIN.g, 0.3f * GRAIN.b, 1}},
        // V = 0.9225 is limited to 0.5: (0.869, 0.094995, -0.142) before the mix.
        SandCase{"RedWithChromaLimit", {1, 0, 0, 1}, true,
                 {0.8f * 0.869f + RED_GRAIN_WEIGHT * GRAIN.r, 0.8f * 0.094995f + RED_GRAIN_WEIGHT * GRAIN.g,
                  -0.8f * 0.142f + RED_GRAIN_WEIGHT * GRAIN.b, 1}},
        // Yellow: U = -0.43586 is limited to -0.5 after the boost, V = 0.15;
        // (1.057, 0.994, -0.114) before the mix, red and green above 0.8.
        SandCase{"YellowBrighterThanWhite", {1, 1, 0, 1}, true,
                 {0.8f * 1.057f + 0.0342f * GRAIN.r, 0.8f * 0.994f + 0.0342f * GRAIN.g, 0, 1}},
        SandCase{"NoGrainYetShowsTheSaturatedColour", {1, 0, 0, 1}, false, {0.8f * 0.869f, 0.8f * 0.094995f, 0, 1}},
        SandCase{"KeepsAlpha", {0, 0, 0, 0.4f}, true, {0.3f * GRAIN.r, 0.3f * GRAIN.g, 0.3f * GRAIN.b, 0.4f}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
