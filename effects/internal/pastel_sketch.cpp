// Pastel sketch: the luma posterised into five bands, each blended with its
// own tile of a 2 x 2 overlay atlas, with dark outlines on sharp luma changes.
// The draw leaves unit 1 active with the atlas bound.
#include "effects/internal/internal_effect.h"

// --- Shader

// Bands 0 to 3 read tiles D, C, B, A; band 4 reads A at weight 1.0, so the
// brightest band shows no pattern. The weight is chosen by comparisons because
// ES 2.0 only promises constant indices into uniform arrays here.
static const char PASTEL_SKETCH_FRAGMENT_SHADER[] = R"(
precision mediump float;
#ifdef GL_FRAGMENT_PRECISION_HIGH
#define TEXCOORD_PRECISION highp
#else
#define TEXCOORD_PRECISION mediump
#endif
uniform lowp sampler2D texSampler;
uniform lowp sampler2D pastelTexture;
uniform float wt_color[5];
varying TEXCOORD_PRECISION vec2 v_texcoord;

const vec3 LUMA = vec3(0.299, 0.587, 0.114);
const TEXCOORD_PRECISION float stepsize = 0.001;
const float edgeThreshold = 0.05;

float luma(TEXCOORD_PRECISION vec2 at) {
    return dot(texture2D(texSampler, at).rgb, LUMA);
}

float bandWeight(int index) {
    if (index == 0) return wt_color[0];
    if (index == 1) return wt_color[1];
    if (index == 2) return wt_color[2];
    if (index == 3) return wt_color[3];
    return wt_color[4];
}

void main() {
    lowp vec4 color = texture2D(texSampler, v_texcoord);
    mediump float y = dot(color.rgb, LUMA);
    mediump float u = -0.147 * color.r - 0.28886 * color.g + 0.436 * color.b;
    mediump float v = 0.615 * color.r - 0.515 * color.g - 0.1 * color.b;

    float neighbor_color[2];
    neighbor_color[0] = luma(v_texcoord + vec2(-stepsize, 0.0));
    neighbor_color[1] = luma(v_texcoord + vec2(0.0, -stepsize));
    vec2 grad_xy = vec2(neighbor_color[0] - y, neighbor_color[1] - y);
    float edge = length(grad_xy);

    mediump float yp = min(0.1 + floor(4.99 * y) / 5.0, 1.0);
    color.rgb = vec3(yp + 1.14 * v, yp - 0.39 * u - 0.58 * v, yp + 2.0 * u);

    float band = floor(5.0 * yp);
    int index = int(band);
    TEXCOORD_PRECISION vec2 texture_coord =
        vec2(v_texcoord.x / 2.0 + 0.5 * (step(band, 2.1) - band * step(band, 1.1)),
             v_texcoord.y / 2.0 + 0.5 * step(band, 1.1));
    lowp vec3 pastelColor = texture2D(pastelTexture, texture_coord).rgb;
    float weight = bandWeight(index);
    color.rgb = (weight * color.rgb + (1.0 - weight) * pastelColor) * step(edge, edgeThreshold);
    gl_FragColor = color;
}
)";

// --- Table

// Weight of the camera colour per band; the pattern takes the rest.
const GLfloat PASTEL_WT_COLOR[5] = {0.6f, 0.6f, 0.5f, 0.4f, 1.0f};

// --- Init and draw binding

void initPastelSketch() {
    GLuint program = buildInternalProgram(EFFECT_PASTEL_SKETCH, PASTEL_SKETCH_FRAGMENT_SHADER,
                                          "Could not create pastel sketch program.");
    if (program == 0) {
        return;
    }
    InternalShaderInfo& info = mInternalShaderInfo[EFFECT_PASTEL_SKETCH];
    info.overlayLocation = glGetUniformLocation(program, "pastelTexture");
    info.wtColorLocation = glGetUniformLocation(program, "wt_color");
}

void bindPastelSketch(const InternalShaderInfo& info) {
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, mPastelSketch_Overlay_Texture);
    glUniform1i(info.overlayLocation, 1);
    glUniform1fv(info.wtColorLocation, 5, PASTEL_WT_COLOR);
}
