// Sepia, gray, colour fade and Nashville: a fixed per-pixel formula on the
// camera colour. No texture or uniform beyond the common draw's.
#include "effects/internal/internal_effect.h"

// --- Shaders

static const char SEPIA_FRAGMENT_SHADER[] = R"(
precision mediump float;
#ifdef GL_FRAGMENT_PRECISION_HIGH
#define TEXCOORD_PRECISION highp
#else
#define TEXCOORD_PRECISION mediump
#endif
uniform lowp sampler2D texSampler;
varying TEXCOORD_PRECISION vec2 v_texcoord;

void main() {
    mediump vec4 c = texture2D(texSampler, v_texcoord);
    gl_FragColor = vec4(min(0.393 * c.r + 0.769 * c.g + 0.189 * c.b, 1.0),
                        min(0.349 * c.r + 0.686 * c.g + 0.168 * c.b, 1.0),
                        min(0.272 * c.r + 0.536 * c.g + 0.131 * c.b, 1.0),
                        c.a);
}
)";

static const char GRAY_FRAGMENT_SHADER[] = R"(
precision mediump float;
#ifdef GL_FRAGMENT_PRECISION_HIGH
#define TEXCOORD_PRECISION highp
#else
#define TEXCOORD_PRECISION mediump
#endif
uniform lowp sampler2D texSampler;
varying TEXCOORD_PRECISION vec2 v_texcoord;

void main() {
    lowp vec4 c = texture2D(texSampler, v_texcoord);
    lowp float y = dot(c.rgb, vec3(0.299, 0.587, 0.114));
    gl_FragColor = vec4(y, y, y, c.a);
}
)";

// The strength is fixed at 64; scale and offset per channel derive from it.
static const char COLOR_FADE_FRAGMENT_SHADER[] = R"(
precision mediump float;
#ifdef GL_FRAGMENT_PRECISION_HIGH
#define TEXCOORD_PRECISION highp
#else
#define TEXCOORD_PRECISION mediump
#endif
uniform lowp sampler2D texSampler;
varying TEXCOORD_PRECISION vec2 v_texcoord;

const float strength = 64.0;
const vec3 scale = vec3(1.0 - 0.00351 * strength,
                        1.0 - 0.002075 * strength,
                        1.0 - 0.004547 * strength);
const vec3 offset = vec3(0.8125 * strength, 0.40625 * strength, 0.5625 * strength) / 256.0;

void main() {
    vec4 c = texture2D(texSampler, v_texcoord);
    gl_FragColor = vec4(c.rgb * scale + offset, 1.0);
}
)";

// Alpha takes part in the mix: an opaque image stays opaque.
static const char NASHVILLE_FRAGMENT_SHADER[] = R"(
precision mediump float;
#ifdef GL_FRAGMENT_PRECISION_HIGH
#define TEXCOORD_PRECISION highp
#else
#define TEXCOORD_PRECISION mediump
#endif
uniform lowp sampler2D texSampler;
varying TEXCOORD_PRECISION vec2 v_texcoord;

const vec4 tint = vec4(0.26, 0.38, 0.68, 1.0);

void main() {
    vec4 c = texture2D(texSampler, v_texcoord);
    gl_FragColor = 0.7 * c + 0.3 * tint;
}
)";

// --- Init

void initSepia() {
    buildInternalProgram(EFFECT_SEPIA, SEPIA_FRAGMENT_SHADER, "Could not create sepia program.");
}

void initGray() {
    buildInternalProgram(EFFECT_GRAY, GRAY_FRAGMENT_SHADER, "Could not create gray program.");
}

void initColorFade() {
    buildInternalProgram(EFFECT_COLOR_FADE, COLOR_FADE_FRAGMENT_SHADER,
                         "Could not create color fade program.");
}

void initInstagramNashville() {
    buildInternalProgram(EFFECT_NASHVILLE, NASHVILLE_FRAGMENT_SHADER,
                         "Could not create instagram nashville program.");
}
