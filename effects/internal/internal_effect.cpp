// The internal slot table, the normal effect and what every internal effect
// shares: start-up, the overlay uploads of types 11 and 14, the common draw
// and release. The draw leaves the last texture unit it used active.
#include "effects/internal/internal_effect.h"

#include "render/float_to_int.h"
#include "render/gl_program.h"
#include "render/log.h"

// --- Shader

static const char NORMAL_FRAGMENT_SHADER[] = R"(
precision mediump float;
uniform lowp sampler2D texSampler;
varying vec2 v_texcoord;

void main() {
    gl_FragColor = texture2D(texSampler, v_texcoord);
}
)";

// --- State

InternalShaderInfo mInternalShaderInfo[INTERNAL_EFFECT_SLOTS];

GLuint mVintage_RGBTable[3];
GLuint mOldTimePhoto_RGBTable[3];
GLuint mOldTimePhoto_Overlay_Texture;
GLuint mPastelSketch_Overlay_Texture;
GLuint mSandStone_Overlay_Texture;

// --- Building

GLuint buildInternalProgram(int slot, const char* fragmentSource, const char* failMessage) {
    GLuint program = createInternalProgram(SHARED_VERTEX_SHADER, fragmentSource);
    if (program == 0) {
        LOGE_INTERNAL("%s", failMessage);
        return 0;
    }
    InternalShaderInfo& info = mInternalShaderInfo[slot];
    info.program = program;
    info.positionLocation = glGetAttribLocation(program, "a_position");
    info.texcoordLocation = glGetAttribLocation(program, "a_texcoord");
    info.mvpMatrixLocation = glGetUniformLocation(program, "u_MVPMatrix");
    info.texSamplerLocation = glGetUniformLocation(program, "texSampler");
    return program;
}

void initNormal() {
    buildInternalProgram(EFFECT_NORMAL, NORMAL_FRAGMENT_SHADER, "Could not create normal program.");
}

int initializeInternalEffect(bool downloadable) {
    for (const InternalShaderInfo& info : mInternalShaderInfo) {
        if (info.program != 0) {
            releaseInternalEffect();  // started again without deinit: the earlier build would leak
            break;
        }
    }
    LOGE_INTERNAL("initialize initernal effect %d", downloadable ? 1 : 0);
    initNormal();
    if (!downloadable) {
        initSepia();
        initGray();
        initVintage();
        initColorFade();
        initComic();
        initPastelSketch();
        initGothicNoir();
        initSandStone();
        initRainbow();
        initInstagramNashville();
        initFisheye();
        initVignette();
    }
    return 1;
}

// --- Overlays

void uploadOverlayImage(GLuint texture, int width, int height, const int32_t* pixels) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLfloat>(GL_NEAREST));
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLfloat>(GL_NEAREST));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
}

// Replaces the overlay stored in *name, deleting the earlier texture. The new
// one is generated first, so the new image never reuses the old name.
static void replaceOverlay(GLuint* name, float width, float height, const int32_t* pixels) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    uploadOverlayImage(texture, truncateToInt(width), truncateToInt(height), pixels);
    if (*name != 0) {
        glDeleteTextures(1, name);
    }
    *name = texture;
}

int initInternalTexture(int type, int /*unused*/, float width, float height, const int32_t* pixels) {
    switch (type) {
        case TEXTURE_PASTEL_SKETCH:
            replaceOverlay(&mPastelSketch_Overlay_Texture, width, height, pixels);
            break;
        case TEXTURE_SAND_STONE:
            replaceOverlay(&mSandStone_Overlay_Texture, width, height, pixels);
            break;
        case TEXTURE_OLD_TIME_PHOTO:
            initOldTimePhoto(truncateToInt(width), truncateToInt(height), pixels);
            break;
        default:
            break;
    }
    return 1;
}

// --- Drawing

int drawInternalEffect(int id, int texture, const float* matrix, const float* vertices,
                       const float* texCoords, float /*extra*/, int width, int height) {
    const InternalShaderInfo& info = mInternalShaderInfo[id];
    if (info.program == 0) {
        return 1;
    }
    glUseProgram(info.program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    glUniform1i(info.texSamplerLocation, 0);

    switch (id) {
        case EFFECT_VINTAGE:
            bindVintage(info);
            break;
        case EFFECT_OLD_TIME_PHOTO:
            bindOldTimePhoto(info);
            break;
        case EFFECT_PASTEL_SKETCH:
            bindPastelSketch(info);
            break;
        case EFFECT_SAND_STONE:
            bindSandStone(info);
            break;
        case EFFECT_FISHEYE:
            bindFisheye(info, width, height);
            break;
        default:
            break;
    }

    glUniformMatrix4fv(info.mvpMatrixLocation, 1, GL_FALSE, matrix);
    drawQuad(info.positionLocation, info.texcoordLocation, vertices, texCoords);
    return 1;
}

// --- Release

int releaseInternalEffect() {
    LOGE_INTERNAL("release initernal effect");
    for (InternalShaderInfo& info : mInternalShaderInfo) {
        if (info.program != 0) {
            glDeleteProgram(info.program);
            info.program = 0;
        }
    }
    // In either mode: overlays handed in while downloadable belong to us too.
    GLuint textures[9] = {
        mVintage_RGBTable[0],         mVintage_RGBTable[1],          mVintage_RGBTable[2],
        mOldTimePhoto_RGBTable[0],    mOldTimePhoto_RGBTable[1],     mOldTimePhoto_RGBTable[2],
        mOldTimePhoto_Overlay_Texture, mPastelSketch_Overlay_Texture, mSandStone_Overlay_Texture,
    };
    glDeleteTextures(9, textures);
    for (GLuint& name : mVintage_RGBTable) name = 0;
    for (GLuint& name : mOldTimePhoto_RGBTable) name = 0;
    mOldTimePhoto_Overlay_Texture = 0;
    mPastelSketch_Overlay_Texture = 0;
    mSandStone_Overlay_Texture = 0;
    return 1;
}
