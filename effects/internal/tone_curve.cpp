// Vintage and old-time photo: the camera colour mapped through 256-entry tone
// tables on texture units 1 to 3 (old-time photo adds its overlay on unit 4).
// The draw leaves unit 3 (vintage) or unit 4 (old-time photo) active.
#include "effects/internal/tone_curve.h"

#include "effects/internal/internal_effect.h"
#include "render/gl/gl_program.h"
#include "render/gl/log.h"

// --- Shaders

// A tone table holds entry/255 in alpha; reading it at x = level/255 with
// nearest filtering returns exactly that level's entry.
static const char VINTAGE_FRAGMENT_SHADER[] = R"(
precision mediump float;
#ifdef GL_FRAGMENT_PRECISION_HIGH
#define TEXCOORD_PRECISION highp
#else
#define TEXCOORD_PRECISION mediump
#endif
uniform lowp sampler2D texSampler;
uniform lowp sampler2D RTab;
uniform lowp sampler2D GTab;
uniform lowp sampler2D BTab;
varying TEXCOORD_PRECISION vec2 v_texcoord;

lowp float toneAt(lowp sampler2D table, TEXCOORD_PRECISION float level) {
    return texture2D(table, vec2(level, 0.0)).a;
}

void main() {
    mediump vec4 c = texture2D(texSampler, v_texcoord);
    lowp vec2 center = vec2(0.5, 0.5);
    float d = distance(v_texcoord, center);
    float falloff = 1.0 - 1.75 * d * d;
    gl_FragColor = vec4(toneAt(RTab, c.r) * falloff, toneAt(GTab, c.g) * falloff, toneAt(BTab, c.b) * falloff, 1.0);
}
)";

// All three tables are indexed by the brightest camera channel; the result is
// three parts curve to one part overlay.
static const char OLD_TIME_PHOTO_FRAGMENT_SHADER[] = R"(
precision mediump float;
#ifdef GL_FRAGMENT_PRECISION_HIGH
#define TEXCOORD_PRECISION highp
#else
#define TEXCOORD_PRECISION mediump
#endif
uniform lowp sampler2D texSampler;
uniform lowp sampler2D overlay1Texture;
uniform lowp sampler2D RTab;
uniform lowp sampler2D GTab;
uniform lowp sampler2D BTab;
varying TEXCOORD_PRECISION vec2 v_texcoord;

lowp float toneAt(lowp sampler2D table, TEXCOORD_PRECISION float level) {
    return texture2D(table, vec2(level, 0.0)).a;
}

void main() {
    lowp vec3 c = texture2D(texSampler, v_texcoord).rgb;
    lowp vec3 o = texture2D(overlay1Texture, v_texcoord).rgb;
    lowp float m = max(max(c.r, c.g), c.b);
    lowp vec3 curve = vec3(toneAt(RTab, m), toneAt(GTab, m), toneAt(BTab, m));
    gl_FragColor = vec4((3.0 * curve + o) / 4.0, 1.0);
}
)";

// --- Tables

// Vintage curves are hand-shaped: these are their fixed points. Red is black
// up to 93 and holds 243 from 217; green is black up to 41 and reaches 255 at
// 210; blue lifts black to 57 and holds 221 from 200.
static constexpr CurvePoint VINTAGE_RTAB_POINTS[] = {
    {0, 0},     {16, 0},    {32, 0},    {48, 0},    {64, 0},    {80, 0},    {93, 0},
    {94, 11},   {95, 20},   {96, 26},   {97, 40},   {98, 49},   {99, 57},   {100, 58},
    {101, 63},  {112, 98},  {128, 135}, {144, 162}, {160, 183}, {176, 203}, {192, 219},
    {208, 235}, {212, 239}, {213, 241}, {214, 241}, {215, 242}, {216, 242}, {217, 243},
    {224, 243}, {240, 243}, {255, 243},
};
static constexpr CurvePoint VINTAGE_GTAB_POINTS[] = {
    {0, 0},     {16, 0},    {32, 0},    {41, 0},    {42, 5},    {43, 5},    {44, 8},
    {48, 12},   {64, 34},   {80, 60},   {96, 82},   {112, 106}, {128, 134}, {144, 152},
    {160, 181}, {176, 205}, {192, 227}, {205, 245}, {206, 245}, {207, 246}, {208, 253},
    {209, 254}, {210, 255}, {224, 255}, {240, 255}, {255, 255},
};
static constexpr CurvePoint VINTAGE_BTAB_POINTS[] = {
    {0, 57},    {4, 57},    {5, 58},    {6, 58},    {16, 60},   {32, 66},   {48, 76},
    {64, 84},   {80, 95},   {96, 109},  {112, 121}, {128, 141}, {144, 154}, {160, 170},
    {176, 194}, {192, 210}, {196, 218}, {197, 220}, {198, 220}, {199, 220}, {200, 221},
    {208, 221}, {224, 221}, {240, 221}, {255, 221},
};

enum OldTimePhotoChannel { OLD_TIME_PHOTO_RED, OLD_TIME_PHOTO_GREEN, OLD_TIME_PHOTO_BLUE };

// Red is floor(i (128 + i) / 256) up to 255 (reached at 200); blue and green
// are 70 % and 77 % of red, and green is one higher at four hand-set entries.
static constexpr ToneCurve oldTimePhotoCurve(OldTimePhotoChannel channel) {
    ToneCurve curve = {};
    for (int i = 0; i < 256; ++i) {
        int red = i * (128 + i) / 256;
        red = red < 255 ? red : 255;
        int value = red;
        if (channel == OLD_TIME_PHOTO_BLUE) {
            value = 70 * red / 100;
        } else if (channel == OLD_TIME_PHOTO_GREEN) {
            value = 77 * red / 100;
            if (i == 99 || i == 157 || i == 164 || i == 196) {
                value += 1;
            }
        }
        curve[size_t(i)] = uint8_t(value);
    }
    return curve;
}

constexpr ToneCurve VINTAGE_RTAB = monotoneCurve(VINTAGE_RTAB_POINTS);
constexpr ToneCurve VINTAGE_GTAB = monotoneCurve(VINTAGE_GTAB_POINTS);
constexpr ToneCurve VINTAGE_BTAB = monotoneCurve(VINTAGE_BTAB_POINTS);
constexpr ToneCurve OLDTIMEPHOTO_RTAB = oldTimePhotoCurve(OLD_TIME_PHOTO_RED);
constexpr ToneCurve OLDTIMEPHOTO_GTAB = oldTimePhotoCurve(OLD_TIME_PHOTO_GREEN);
constexpr ToneCurve OLDTIMEPHOTO_BTAB = oldTimePhotoCurve(OLD_TIME_PHOTO_BLUE);

// --- Init

// 256 x 1 alpha texture, nearest both ways, S clamped.
static void uploadToneTable(GLuint texture, const ToneCurve& curve) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLfloat>(GL_NEAREST));
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLfloat>(GL_NEAREST));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    texImage2DFromMemory(GL_ALPHA, 256, 1, GL_ALPHA, curve.data());
}

void initVintage() {
    GLuint program =
        buildInternalProgram(EFFECT_VINTAGE, VINTAGE_FRAGMENT_SHADER, "Could not create vintage program.");
    if (program == 0) {
        return;
    }
    InternalShaderInfo& info = mInternalShaderInfo[EFFECT_VINTAGE];
    info.rTabLocation = glGetUniformLocation(program, "RTab");
    info.gTabLocation = glGetUniformLocation(program, "GTab");
    info.bTabLocation = glGetUniformLocation(program, "BTab");
    glGenTextures(3, mVintage_RGBTable);
    uploadToneTable(mVintage_RGBTable[0], VINTAGE_RTAB);
    uploadToneTable(mVintage_RGBTable[1], VINTAGE_GTAB);
    uploadToneTable(mVintage_RGBTable[2], VINTAGE_BTAB);
}

void initOldTimePhoto(int width, int height, const int32_t* pixels) {
    LOGE_INTERNAL("initOldTimePhoto");
    InternalShaderInfo& info = mInternalShaderInfo[EFFECT_OLD_TIME_PHOTO];
    GLuint previousProgram = info.program;
    GLuint program = buildInternalProgram(EFFECT_OLD_TIME_PHOTO, OLD_TIME_PHOTO_FRAGMENT_SHADER,
                                          "Could not create old-time photo program.");
    if (program == 0) {
        return;  // an earlier build, if any, keeps drawing
    }
    if (previousProgram != 0) {
        glDeleteProgram(previousProgram);
    }
    info.overlayLocation = glGetUniformLocation(program, "overlay1Texture");
    info.rTabLocation = glGetUniformLocation(program, "RTab");
    info.gTabLocation = glGetUniformLocation(program, "GTab");
    info.bTabLocation = glGetUniformLocation(program, "BTab");

    GLuint textures[4] = {0, 0, 0, 0};
    glGenTextures(4, textures);
    uploadToneTable(textures[0], OLDTIMEPHOTO_RTAB);
    uploadToneTable(textures[1], OLDTIMEPHOTO_GTAB);
    uploadToneTable(textures[2], OLDTIMEPHOTO_BTAB);
    uploadOverlayImage(textures[3], width, height, pixels);

    GLuint previous[4] = {mOldTimePhoto_RGBTable[0], mOldTimePhoto_RGBTable[1], mOldTimePhoto_RGBTable[2],
                          mOldTimePhoto_Overlay_Texture};
    if (previous[0] != 0) {
        glDeleteTextures(4, previous);
    }
    mOldTimePhoto_RGBTable[0] = textures[0];
    mOldTimePhoto_RGBTable[1] = textures[1];
    mOldTimePhoto_RGBTable[2] = textures[2];
    mOldTimePhoto_Overlay_Texture = textures[3];
}

// --- Draw bindings

// Red, green and blue tables on units 1, 2 and 3.
static void bindToneTables(const GLuint tables[3], const InternalShaderInfo& info) {
    const GLint locations[3] = {info.rTabLocation, info.gTabLocation, info.bTabLocation};
    for (int i = 0; i < 3; ++i) {
        glActiveTexture(static_cast<GLenum>(GL_TEXTURE1 + i));
        glBindTexture(GL_TEXTURE_2D, tables[i]);
        glUniform1i(locations[i], i + 1);
    }
}

void bindVintage(const InternalShaderInfo& info) {
    bindToneTables(mVintage_RGBTable, info);
}

void bindOldTimePhoto(const InternalShaderInfo& info) {
    bindToneTables(mOldTimePhoto_RGBTable, info);
    glActiveTexture(GL_TEXTURE4);
    glBindTexture(GL_TEXTURE_2D, mOldTimePhoto_Overlay_Texture);
    glUniform1i(info.overlayLocation, 4);
}
