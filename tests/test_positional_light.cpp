// Rainbow and vignette: light by position in texture coordinates.
#include <math.h>

#include "effects/internal/internal_effect.h"
#include "tests/support/gl_test.h"

namespace {

// Mid grey keeps 0.7 c + light inside 0..1, so nothing clips: 0.7 * 128/255.
const Rgba GREY = {128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1};
const float BASE = 0.7f * 128 / 255.0f;

Rgba lit(float r, float g, float b, float a = 1) {
    return {BASE + r, BASE + g, BASE + b, a};
}

Rgba dimmed(float k) {
    return {GREY.r * k, GREY.g * k, GREY.b * k, 1};
}

const FlatCase CASES[] = {
    // Light added at the corners and the centre.
    {"RainbowRedCorner", EFFECT_RAINBOW, GREY, 0, 1, lit(0.2534f, 0.0434f, -0.0146f), 2},
    {"RainbowYellowCorner", EFFECT_RAINBOW, GREY, 1, 1, lit(0.18f, 0.18f, 0.04f), 2},
    {"RainbowBlueCorner", EFFECT_RAINBOW, GREY, 1, 0, lit(-0.0718f, 0.0151f, 0.1551f), 2},
    {"RainbowDarkCorner", EFFECT_RAINBOW, GREY, 0, 0, lit(-0.0746f, -0.0746f, -0.0166f), 2},
    {"RainbowCentre", EFFECT_RAINBOW, GREY, 0.5f, 0.5f, lit(0.1435f, 0.082f, 0.082f), 2},
    {"RainbowKeepsAlpha", EFFECT_RAINBOW, {0.5f, 0.5f, 0.5f, 0.25f}, 1, 1, lit(0.18f, 0.18f, 0.04f, 0.25f), 2},
    // On black the corners show the lights themselves.
    {"RainbowBlackRedCorner", EFFECT_RAINBOW, {0, 0, 0, 1}, 0, 1, {0.2534f, 0.0434f, 0, 1}, 2},
    // Yellow alone at its corner, with its small blue: black is exact, so 1 step.
    {"RainbowBlackYellowCorner", EFFECT_RAINBOW, {0, 0, 0, 1}, 1, 1, {0.18f, 0.18f, 0.04f, 1}, 1},
    {"RainbowBlackDarkCorner", EFFECT_RAINBOW, {0, 0, 0, 1}, 0, 0, {0, 0, 0, 1}, 2},
    // k = 1 - smoothstep(0.3, 0.7, d) along the horizontal through the centre.
    {"VignetteInsideTheCircle", EFFECT_VIGNETTE, GREY, 0.6f, 0.5f, dimmed(1.0f), 2},
    {"VignetteD03", EFFECT_VIGNETTE, GREY, 0.8f, 0.5f, dimmed(1.0f), 2},
    {"VignetteD04", EFFECT_VIGNETTE, GREY, 0.9f, 0.5f, dimmed(0.84375f), 2},
    {"VignetteD05", EFFECT_VIGNETTE, GREY, 0.5f, 1.0f, dimmed(0.5f), 2},
    {"VignetteD06", EFFECT_VIGNETTE, GREY, 0.5f, 1.1f, dimmed(0.15625f), 2},
    {"VignetteD07", EFFECT_VIGNETTE, GREY, 0.5f, -0.2f, dimmed(0.0f), 2},
    {"VignetteCorner", EFFECT_VIGNETTE, GREY, 0, 0, dimmed(0.0f), 2},
    {"VignetteKeepsAlpha", EFFECT_VIGNETTE, {1, 1, 1, 0.25f}, 0.5f, 1.0f, {0.5f, 0.5f, 0.5f, 0.25f}, 2},
};

INSTANTIATE_TEST_SUITE_P(PositionalLight, FlatColourTest, ::testing::ValuesIn(CASES), flatCaseName);

}  // namespace
