// Sandstone: saturation raised by half (chroma limited to +-0.5), the colour
// dimmed to 80 % and a grain image laid over it, strongest in the shadows.
// The draw leaves unit 1 active with the grain bound.
#include "effects/internal/internal_effect.h"

// --- Shader

static const char SAND_STONE_FRAGMENT_SHADER[] = R"(
precision mediump float;
#ifdef GL_FRAGMENT_PRECISION_HIGH
#define TEXCOORD_PRECISION highp
#else
#define TEXCOORD_PRECISION mediump
#endif
uniform lowp sampler2D texSampler;
uniform lowp sampler2D sandstoneTexture;
varying TEXCOORD_PRECISION vec2 v_texcoord;

const vec3 LUMA = vec3(0.299, 0.587, 0.114);
const float chromaBoost = 1.5;
const float chromaLimit = 0.5;

void main() {
    lowp vec3 sandColor = texture2D(sandstoneTexture, v_texcoord).rgb;
    vec4 c = texture2D(texSampler, v_texcoord);
    float y = dot(c.rgb, LUMA);
    float u = -0.147 * c.r - 0.28886 * c.g + 0.436 * c.b;
    float v = 0.615 * c.r - 0.515 * c.g - 0.1 * c.b;
    u = clamp(chromaBoost * u, -chromaLimit, chromaLimit);
    v = clamp(chromaBoost * v, -chromaLimit, chromaLimit);
    vec3 rgb = vec3(y + 1.14 * v, y - 0.39 * u - 0.58 * v, y + 2.0 * u);
    rgb = min(0.3 * (1.0 - y) * sandColor + 0.8 * rgb, 1.0);
    gl_FragColor = vec4(rgb, c.a);
}
)";

// --- Init and draw binding

void initSandStone() {
    GLuint program = buildInternalProgram(EFFECT_SAND_STONE, SAND_STONE_FRAGMENT_SHADER,
                                          "Could not create sand stone program.");
    if (program == 0) {
        return;
    }
    mInternalShaderInfo[EFFECT_SAND_STONE].overlayLocation = glGetUniformLocation(program, "sandstoneTexture");
}

void bindSandStone(const InternalShaderInfo& info) {
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, mSandStone_Overlay_Texture);
    glUniform1i(info.overlayLocation, 1);
}
