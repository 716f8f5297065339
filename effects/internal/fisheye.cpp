// Fisheye: the camera image through a circular bulging lens centred on the
// quad, magnified five times at its centre, black outside the disc. The only
// internal effect that reads the preview size (as its aspect ratio).
#include "effects/internal/internal_effect.h"

// --- Shader

// norm_xy is the offset from the centre in half-heights, the same unit both
// ways; the 0.001 keeps the division away from zero at the centre. The lens
// constants feed the texture position, so they share its precision: at
// mediump 0.2 would be 0.19995, a texel off at 4K.
static const char FISHEYE_FRAGMENT_SHADER[] = R"(
precision mediump float;
#ifdef GL_FRAGMENT_PRECISION_HIGH
#define TEXCOORD_PRECISION highp
#else
#define TEXCOORD_PRECISION mediump
#endif
uniform lowp sampler2D texSampler;
uniform TEXCOORD_PRECISION float aspectRatio;
varying TEXCOORD_PRECISION vec2 v_texcoord;

const TEXCOORD_PRECISION float factor = 2.0;
const TEXCOORD_PRECISION float factor1 = 5.0;
const TEXCOORD_PRECISION float scale = 0.2;
const TEXCOORD_PRECISION vec2 center = vec2(0.5, 0.5);

void main() {
    TEXCOORD_PRECISION vec2 norm_xy = vec2(aspectRatio * factor * (v_texcoord.x - 0.5), factor * (v_texcoord.y - 0.5));
    TEXCOORD_PRECISION float dist = length(norm_xy) + 0.001;
    TEXCOORD_PRECISION float dist1 = dist + factor1 * (1.0 - sqrt(1.0 - dist * dist));
    TEXCOORD_PRECISION vec2 mod_norm_xy = dist1 * norm_xy / dist;
    TEXCOORD_PRECISION vec2 mod_xy = (mod_norm_xy / factor) * scale + center;
    vec4 c = texture2D(texSampler, mod_xy);
    gl_FragColor = vec4(c.rgb * step(dist, 1.0), 1.0);
}
)";

// --- Init and draw binding

void initFisheye() {
    GLuint program =
        buildInternalProgram(EFFECT_FISHEYE, FISHEYE_FRAGMENT_SHADER, "Could not create fish eye program.");
    if (program == 0) {
        return;
    }
    mInternalShaderInfo[EFFECT_FISHEYE].aspectRatioLocation = glGetUniformLocation(program, "aspectRatio");
}

void bindFisheye(const InternalShaderInfo& info, int width, int height) {
    // Until a real size arrives the lens is drawn round on a square, instead
    // of from an infinite or undefined ratio.
    float aspect = (width > 0 && height > 0) ? static_cast<float>(width) / static_cast<float>(height) : 1.0f;
    glUniform1f(info.aspectRatioLocation, aspect);
}
