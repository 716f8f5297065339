// Sepia, gray, colour fade and Nashville on flat colours.
#include "effects/internal/internal_effect.h"
#include "tests/support/gl_test.h"

namespace {

// Draws four colour effects on flat images and compares the pixel at the centre with values worked
// out by hand. Each entry of CASES gives a name, the effect, the camera colour, the position, the
// expected colour and the tolerance, and the shared FlatColourTest runs them.
const Rgba WHITE = {1, 1, 1, 1};
const Rgba BLACK = {0, 0, 0, 1};
const Rgba RED = {1, 0, 0, 1};
const Rgba MID_GREY = {0.5f, 0.5f, 0.5f, 1};

// Pure colours isolate single weights, such as 0.299 for red in gray. Nashville is 0.7 times the
// input plus an offset: red goes from 0.078 on black to 0.778 on white, and alpha 0 becomes 0.3.
const FlatCase CASES[] = {
    // Red and green reach the clamp from 1.351 and 1.203.
    {"SepiaWhite", EFFECT_SEPIA, WHITE, 0.5f, 0.5f, {1.0f, 1.0f, 0.939f, 1}, 2},
    {"SepiaMidGrey", EFFECT_SEPIA, MID_GREY, 0.5f, 0.5f, {0.6755f, 0.6015f, 0.4695f, 1}, 2},
    {"SepiaRed", EFFECT_SEPIA, RED, 0.5f, 0.5f, {0.393f, 0.349f, 0.272f, 1}, 2},
    {"SepiaKeepsAlpha", EFFECT_SEPIA, {1, 0, 0, 0.4f}, 0.5f, 0.5f, {0.393f, 0.349f, 0.272f, 0.4f}, 2},
    {"GrayWhite", EFFECT_GRAY, WHITE, 0.5f, 0.5f, WHITE, 2},
    {"GrayRed", EFFECT_GRAY, RED, 0.5f, 0.5f, {0.299f, 0.299f, 0.299f, 1}, 2},
    // Blue alone, so its weight shows unclamped.
    {"GrayBlue", EFFECT_GRAY, {0, 0, 1, 1}, 0.5f, 0.5f, {0.114f, 0.114f, 0.114f, 1}, 2},
    {"GrayKeepsAlpha", EFFECT_GRAY, {0, 1, 0, 0.4f}, 0.5f, 0.5f, {0.587f, 0.587f, 0.587f, 0.4f}, 2},
    {"ColorFadeBlack", EFFECT_COLOR_FADE, BLACK, 0.5f, 0.5f, {0.203125f, 0.1015625f, 0.140625f, 1}, 2},
    {"ColorFadeWhite", EFFECT_COLOR_FADE, WHITE, 0.5f, 0.5f, {0.978485f, 0.9687625f, 0.849617f, 1}, 2},
    {"ColorFadeForcesAlpha", EFFECT_COLOR_FADE, {0, 0, 0, 0}, 0.5f, 0.5f, {0.203125f, 0.1015625f, 0.140625f, 1}, 2},
    {"NashvilleBlack", EFFECT_NASHVILLE, BLACK, 0.5f, 0.5f, {0.078f, 0.114f, 0.204f, 1}, 2},
    {"NashvilleWhite", EFFECT_NASHVILLE, WHITE, 0.5f, 0.5f, {0.778f, 0.814f, 0.904f, 1}, 2},
    // Alpha takes part in the mix.
    {"NashvilleTransparentBlack", EFFECT_NASHVILLE, {0, 0, 0, 0}, 0.5f, 0.5f, {0.078f, 0.114f, 0.204f, 0.3f}, 2},
};

INSTANTIATE_TEST_SUITE_P(ColorTransform, FlatColourTest, ::testing::ValuesIn(CASES), flatCaseName);

}  // namespace
