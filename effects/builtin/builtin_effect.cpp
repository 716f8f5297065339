// Built-in filters: the registry of known names, a colour table texture and
// four uniform values per slot, and the one program they all draw through.
// The draw leaves unit 1 active with the slot's colour table bound.
#include "effects/builtin/builtin_effect.h"

#include <stdlib.h>
#include <string.h>

#include "effects/builtin/builtin_tables.h"
#include "render/gl/gl_context.h"
#include "render/gl/gl_program.h"
#include "render/gl/log.h"

// --- Shader

// The table is 256 x 1 with linear filtering: x reads entry 256 x - 0.5.
static const char BUILTIN_FRAGMENT_SHADER[] = R"(
precision mediump float;
#ifdef GL_FRAGMENT_PRECISION_HIGH
#define TEXCOORD_PRECISION highp
#else
#define TEXCOORD_PRECISION mediump
#endif
uniform lowp sampler2D texSampler;
uniform lowp sampler2D colorSampler;
uniform float u_level;
uniform float u_bw;
uniform float u_saturate;
uniform float u_fade;
varying TEXCOORD_PRECISION vec2 v_texcoord;

const vec3 LUMA = vec3(0.299, 0.587, 0.114);

lowp vec4 tableAt(TEXCOORD_PRECISION float level) {
    return texture2D(colorSampler, vec2(level, 1.0));
}

lowp vec3 image_proc(lowp vec3 c) {
    lowp vec3 n = vec3(tableAt(c.r).r, tableAt(c.g).g, tableAt(c.b).b);
    float intensity = u_level;
    if (u_bw == 0.0) {
        n = mix(c, n, intensity);
        intensity = u_saturate;
    }
    lowp float gray = dot(n, LUMA);
    return mix(n, vec3(gray), intensity);
}

void main() {
    lowp vec4 c = texture2D(texSampler, v_texcoord);
    lowp vec3 n = mix(image_proc(c.rgb), vec3(1.0), u_fade);
    gl_FragColor = vec4(n, 1.0);
}
)";

// --- Registry

const char* const BUILTIN_FILTER_NAMES[BUILTIN_TABLE_ROWS] = {
    "com.kelvora.android.provider.filterprovider.libaster.so",
    "com.kelvora.android.provider.filterprovider.libbirch.so",
    "com.kelvora.android.provider.filterprovider.libcedar.so",
    "com.kelvora.android.provider.filterprovider.libdahlia.so",
    "com.kelvora.android.provider.filterprovider.libelmwood.so",
    "com.kelvora.android.provider.filterprovider.libfernleaf.so",
    "com.kelvora.android.provider.filterprovider.libginkgo.so",
    "com.kelvora.android.provider.filterprovider.libhazel.so",
};

// --- State

std::unordered_map<std::string, int32_t> mInternalFilterDataMap;
int32_t mNumBuiltInExternalEffect = 0;
BuiltInShaderInfo* mBuiltInExternalShaderInfo = nullptr;
GLuint mProgram = 0;
bool mProgramWarm = false;

static GLint mPositionHandle;          // a_position
static GLint mTexcoordHandle;          // a_texcoord
static GLint mMVPMatrixHandle;         // u_MVPMatrix
static GLint mTextureRGBHandle;        // texSampler
static GLint mTextureRGBTableHandle;   // colorSampler
static GLint mLevelHandle;             // u_level
static GLint mSaturateHandle;          // u_saturate
static GLint mFadeHandle;              // u_fade
static GLint mBWHandle;                // u_bw

static GlContextOwner mBuiltInContext;  // where the program and the colour tables live

static const char BUILTIN_FAMILY[] = "built-in filters";

// --- Init

// Names of a context that is gone are forgotten, never passed to GL; the
// slot records stay for the slots to be filled again.
static void dropStaleBuiltInNames() {
    if (!holdsStaleNames(mBuiltInContext)) {
        return;
    }
    reportDroppedNames(&mBuiltInContext, TAG_BUILTIN, BUILTIN_FAMILY);
    mProgram = 0;
    for (int32_t i = 0; mBuiltInExternalShaderInfo != nullptr && i < mNumBuiltInExternalEffect; ++i) {
        mBuiltInExternalShaderInfo[i].texture = 0;
    }
}

int initializeBuiltInExternalEffect(int32_t count) {
    if (mBuiltInExternalShaderInfo != nullptr || mProgram != 0) {
        releaseBuiltInExternalEffect();  // the Java layer started again without deinit
    }
    LOGE_BUILTIN("initialize built-in external effect");
    const bool named = adoptCurrentContext(&mBuiltInContext, TAG_BUILTIN, BUILTIN_FAMILY);
    if (count < 0) {
        count = 0;
    }
    size_t slots = static_cast<size_t>(count);
    mBuiltInExternalShaderInfo = static_cast<BuiltInShaderInfo*>(calloc(slots ? slots : 1, sizeof(BuiltInShaderInfo)));
    mNumBuiltInExternalEffect = mBuiltInExternalShaderInfo != nullptr ? count : 0;
    for (int32_t row = 0; row < BUILTIN_TABLE_ROWS; ++row) {
        mInternalFilterDataMap.emplace(BUILTIN_FILTER_NAMES[row], row);
    }
    if (named) loadBuiltInShader();
    return 1;
}

bool isBuiltInFilterName(const char* libraryName) {
    for (const char* name : BUILTIN_FILTER_NAMES) {
        if (strcmp(name, libraryName) == 0) return true;
    }
    return false;
}

int isBuiltInExternalEffect(const char* libraryName) {
    return mInternalFilterDataMap.count(libraryName) != 0 ? 1 : 0;
}

int32_t getBuiltInEffectIndex(const char* libraryName, const char* /*packageName*/) {
    auto entry = mInternalFilterDataMap.find(libraryName);
    return entry != mInternalFilterDataMap.end() ? entry->second : 0;
}

int loadBuiltInExternalEffect(int32_t slot, const char* libraryName, const char* packageName) {
    dropStaleBuiltInNames();
    if (!adoptCurrentContext(&mBuiltInContext, TAG_BUILTIN, BUILTIN_FAMILY)) {
        return 0;
    }
    BuiltInShaderInfo& info = mBuiltInExternalShaderInfo[slot];
    int32_t row = getBuiltInEffectIndex(libraryName, packageName);
    info.tableRow = row;
    if (info.texture != 0) {
        glDeleteTextures(1, &info.texture);  // the slot is filled again
    }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    info.texture = texture;
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLfloat>(GL_LINEAR));
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLfloat>(GL_LINEAR));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    texImage2DFromMemory(GL_RGBA, 256, 1, GL_RGBA, RGBTABLE_EFFECT[size_t(row)].data());

    const int32_t* options = OPTIONTABLE_EFFECT[row];
    float level = static_cast<float>(options[4]) / 10.0f;
    info.level = level;
    info.bw = static_cast<float>(options[0]);
    info.saturate = -((static_cast<float>(options[1]) / 20.0f) * level);
    info.fade = (static_cast<float>(options[2]) / 40.0f) * level;
    return 1;
}

int loadBuiltInShader() {
    GLuint program = glCreateProgram();
    if (program == 0) {
        LOGE_BUILTIN("Could not create a new program");
        return 0;
    }
    GLuint vertexShader = loadShader(GL_VERTEX_SHADER, SHARED_VERTEX_SHADER);
    GLuint fragmentShader = loadShader(GL_FRAGMENT_SHADER, BUILTIN_FRAGMENT_SHADER);
    mProgram = linkProgramLoggingInfo(program, vertexShader, fragmentShader, TAG_BUILTIN);
    if (mProgram != 0) {
        mPositionHandle = glGetAttribLocation(program, "a_position");
        mTexcoordHandle = glGetAttribLocation(program, "a_texcoord");
        mMVPMatrixHandle = glGetUniformLocation(program, "u_MVPMatrix");
        mTextureRGBHandle = glGetUniformLocation(program, "texSampler");
        mTextureRGBTableHandle = glGetUniformLocation(program, "colorSampler");
        mLevelHandle = glGetUniformLocation(program, "u_level");
        mSaturateHandle = glGetUniformLocation(program, "u_saturate");
        mFadeHandle = glGetUniformLocation(program, "u_fade");
        mBWHandle = glGetUniformLocation(program, "u_bw");
    }
    // Deleted whether linking worked or not: nothing else holds them.
    glDeleteShader(vertexShader);
    glDeleteShader(fragmentShader);
    mProgramWarm = false;
    return mProgram != 0 ? 1 : 0;
}

// --- Drawing

// One frame through the shared program with the slot's table and values.
static void drawWithTable(const BuiltInShaderInfo& info, int texture, const float* matrix, const float* vertices,
                          const float* texCoords) {
    glUseProgram(mProgram);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    glUniform1i(mTextureRGBHandle, 0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, info.texture);
    glUniform1i(mTextureRGBTableHandle, 1);
    glUniformMatrix4fv(mMVPMatrixHandle, 1, GL_FALSE, matrix);
    // The slots share one program. A driver may skip a value equal to the one
    // the program holds, and another context sharing it (an encoder's) may
    // have stored this slot's values since this context last uploaded: one
    // value that differs makes this context take them all.
    glUniform1f(mLevelHandle, info.level + 1.0f);
    glUniform1f(mLevelHandle, info.level);
    glUniform1f(mSaturateHandle, info.saturate);
    glUniform1f(mFadeHandle, info.fade);
    glUniform1f(mBWHandle, info.bw);
    drawQuad(mPositionHandle, mTexcoordHandle, vertices, texCoords);
    mProgramWarm = true;
}

bool builtInNamesAreLost() {
    return holdsStaleNames(mBuiltInContext);
}

bool builtInEffectIsComplete(int32_t slot) {
    return mProgram != 0 && mBuiltInExternalShaderInfo != nullptr && mBuiltInExternalShaderInfo[slot].texture != 0 &&
           !holdsStaleNames(mBuiltInContext);
}

int drawBuiltInExternalEffect(int32_t slot, int texture, const float* matrix, const float* vertices,
                              const float* texCoords, float /*extra*/, int /*width*/, int /*height*/) {
    if (mBuiltInExternalShaderInfo == nullptr || mProgram == 0) {
        LOGE_BUILTIN("drawBuiltInExternalEffect failed : already deinitialized");
        return 0;
    }
    if (!mayDrawWithNames(&mBuiltInContext, TAG_BUILTIN, BUILTIN_FAMILY)) {
        return 0;
    }
    drawWithTable(mBuiltInExternalShaderInfo[slot], texture, matrix, vertices, texCoords);
    return 1;
}

// --- Release

int releaseBuiltInExternalEffect() {
    LOGE_BUILTIN("release built-in external effect");
    dropStaleBuiltInNames();
    if (mProgram != 0) {
        glDeleteProgram(mProgram);
        mProgram = 0;
    }
    mProgramWarm = false;
    if (mBuiltInExternalShaderInfo != nullptr) {
        for (int32_t i = 0; i < mNumBuiltInExternalEffect; ++i) {
            if (mBuiltInExternalShaderInfo[i].texture != 0) {
                glDeleteTextures(1, &mBuiltInExternalShaderInfo[i].texture);
            }
        }
        free(mBuiltInExternalShaderInfo);
        mBuiltInExternalShaderInfo = nullptr;
    }
    mInternalFilterDataMap.clear();
    releaseOwner(&mBuiltInContext);
    return 1;
}
