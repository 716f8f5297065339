// Comic and gothic noir: the luma of the texel and three neighbours gives an
// edge strength and a smoothed luma, which is quantised into flat steps; edge
// texels are suppressed. Camera alpha passes through.
#include "effects/internal/internal_effect.h"

// --- Shaders

// Neighbours lie 0.002 texture units to the left, below and diagonally.
// Chroma is kept at 80 % around the quantised, lifted luma.
static const char COMIC_FRAGMENT_SHADER[] = R"(
precision mediump float;
#ifdef GL_FRAGMENT_PRECISION_HIGH
#define TEXCOORD_PRECISION highp
#else
#define TEXCOORD_PRECISION mediump
#endif
uniform lowp sampler2D texSampler;
varying TEXCOORD_PRECISION vec2 v_texcoord;

const vec3 LUMA = vec3(0.299, 0.587, 0.114);
const TEXCOORD_PRECISION float stepsize = 0.002;
const float edgeThreshold = 0.08;
const float levels = 6.0;
const vec3 textureGray = vec3(0.738, 0.738, 0.738);

float luma(TEXCOORD_PRECISION vec2 at) {
    return dot(texture2D(texSampler, at).rgb, LUMA);
}

void main() {
    vec4 c = texture2D(texSampler, v_texcoord);
    float y = dot(c.rgb, LUMA);
    float u = (-0.147 * c.r - 0.28886 * c.g + 0.436 * c.b) * 0.8;
    float v = (0.615 * c.r - 0.515 * c.g - 0.1 * c.b) * 0.8;

    float neighbor_color[3];
    neighbor_color[0] = luma(v_texcoord + vec2(-stepsize, -stepsize));
    neighbor_color[1] = luma(v_texcoord + vec2(0.0, -stepsize));
    neighbor_color[2] = luma(v_texcoord + vec2(-stepsize, 0.0));
    vec2 grad_xy = vec2((neighbor_color[0] - neighbor_color[1]) + (neighbor_color[2] - y),
                        (neighbor_color[0] - neighbor_color[2]) + (neighbor_color[1] - y)) / 2.0;
    float edge = length(grad_xy);

    float ym = (y + neighbor_color[0] + neighbor_color[1] + neighbor_color[2]) / 4.0;
    float wrinkle_factor = abs(neighbor_color[2] - ym);
    float yp = max(floor(levels * ym) / levels - levels * wrinkle_factor, 0.0);
    float textureIntensity = dot(LUMA, textureGray);
    float yq = (yp + textureIntensity / 4.0) * textureIntensity;

    vec3 rgb = vec3(yq + 1.14 * v, yq - 0.39 * u - 0.58 * v, yq + 2.0 * u);
    gl_FragColor = vec4(rgb * step(edge, edgeThreshold), c.a);
}
)";

// Grey only: five levels at 70 % contrast, dark-grey outlines, and a vignette
// that never reaches black inside the unit square.
static const char GOTHIC_NOIR_FRAGMENT_SHADER[] = R"(
precision mediump float;
#ifdef GL_FRAGMENT_PRECISION_HIGH
#define TEXCOORD_PRECISION highp
#else
#define TEXCOORD_PRECISION mediump
#endif
uniform lowp sampler2D texSampler;
varying TEXCOORD_PRECISION vec2 v_texcoord;

const vec3 LUMA = vec3(0.299, 0.587, 0.114);
const TEXCOORD_PRECISION float stepsize = 0.002;
const float edgeThreshold = 0.07;
const float levels = 5.0;
const vec2 center = vec2(0.5, 0.5);

float luma(TEXCOORD_PRECISION vec2 at) {
    return dot(texture2D(texSampler, at).rgb, LUMA);
}

void main() {
    vec4 c = texture2D(texSampler, v_texcoord);
    float y = dot(c.rgb, LUMA);

    float neighbor_color[3];
    neighbor_color[0] = luma(v_texcoord + vec2(-stepsize, -stepsize));
    neighbor_color[1] = luma(v_texcoord + vec2(0.0, -stepsize));
    neighbor_color[2] = luma(v_texcoord + vec2(-stepsize, 0.0));
    vec2 grad_xy = vec2((neighbor_color[0] - neighbor_color[1]) + (neighbor_color[2] - y),
                        (neighbor_color[0] - neighbor_color[2]) + (neighbor_color[1] - y)) / 2.0;
    float edge = length(grad_xy);

    float ym = (y + neighbor_color[0] + neighbor_color[1] + neighbor_color[2]) / 4.0;
    float yp = step(edge, edgeThreshold) * min(floor(levels * ym) / levels, 1.0);
    float dist = distance(v_texcoord, center);
    float yc = (yp - 0.5) * 0.7 + 0.4;
    float yv = yc * (1.0 - smoothstep(0.2, 0.9, dist));
    gl_FragColor = vec4(yv, yv, yv, c.a);
}
)";

// --- Init

void initComic() {
    buildInternalProgram(EFFECT_COMIC, COMIC_FRAGMENT_SHADER, "Could not create comic program.");
}

void initGothicNoir() {
    buildInternalProgram(EFFECT_GOTHIC_NOIR, GOTHIC_NOIR_FRAGMENT_SHADER,
                         "Could not create gothic noir program.");
}
