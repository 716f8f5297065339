// Rainbow and vignette: light added or taken away by the fragment's position
// in texture coordinates (no aspect correction). Camera alpha passes through.
#include "effects/internal/internal_effect.h"

// --- Shaders

// Weights are not clamped: past distance 1 a light subtracts its colour.
static const char RAINBOW_FRAGMENT_SHADER[] = R"(
precision mediump float;
#ifdef GL_FRAGMENT_PRECISION_HIGH
#define TEXCOORD_PRECISION highp
#else
#define TEXCOORD_PRECISION mediump
#endif
uniform lowp sampler2D texSampler;
varying TEXCOORD_PRECISION vec2 v_texcoord;

const vec2 redCorner = vec2(0.0, 1.0);
const vec2 yellowCorner = vec2(1.0, 1.0);
const vec2 blueCorner = vec2(1.0, 0.0);

void main() {
    vec4 c = texture2D(texSampler, v_texcoord);
    vec3 red = vec3(0.9, 0.2, 0.2) * (1.0 - distance(v_texcoord, redCorner));
    vec3 yellow = vec3(0.9, 0.9, 0.2) * (1.0 - distance(v_texcoord, yellowCorner));
    vec3 blue = vec3(0.2, 0.2, 0.9) * (1.0 - distance(v_texcoord, blueCorner));
    gl_FragColor = vec4(0.7 * c.rgb + 0.3 * red + 0.2 * yellow + 0.2 * blue, c.a);
}
)";

static const char VIGNETTE_FRAGMENT_SHADER[] = R"(
precision mediump float;
#ifdef GL_FRAGMENT_PRECISION_HIGH
#define TEXCOORD_PRECISION highp
#else
#define TEXCOORD_PRECISION mediump
#endif
uniform lowp sampler2D texSampler;
varying TEXCOORD_PRECISION vec2 v_texcoord;

void main() {
    vec4 c = texture2D(texSampler, v_texcoord);
    lowp vec2 center = vec2(0.5, 0.5);
    float k = 1.0 - smoothstep(0.3, 0.7, distance(v_texcoord, center));
    gl_FragColor = vec4(c.rgb * k, c.a);
}
)";

// --- Init

void initRainbow() {
    buildInternalProgram(EFFECT_RAINBOW, RAINBOW_FRAGMENT_SHADER, "Could not create rainbow program.");
}

void initVignette() {
    buildInternalProgram(EFFECT_VIGNETTE, VIGNETTE_FRAGMENT_SHADER, "Could not create vignette program.");
}
