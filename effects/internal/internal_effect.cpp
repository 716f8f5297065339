// The internal slot table, the normal effect and what every internal effect
// shares: start-up, the overlay uploads of types 11 and 14, the common draw
// and release. The draw leaves the last texture unit it used active.
#include "effects/internal/internal_effect.h"

#include <stdlib.h>
#include <string.h>

#include "render/gl/float_to_int.h"
#include "render/gl/gl_context.h"
#include "render/gl/gl_program.h"
#include "render/gl/log.h"

// --- Shader

static const char NORMAL_FRAGMENT_SHADER[] = R"(
precision mediump float;
#ifdef GL_FRAGMENT_PRECISION_HIGH
#define TEXCOORD_PRECISION highp
#else
#define TEXCOORD_PRECISION mediump
#endif
uniform lowp sampler2D texSampler;
varying TEXCOORD_PRECISION vec2 v_texcoord;

void main() {
    gl_FragColor = texture2D(texSampler, v_texcoord);
}
)";

// --- State

InternalShaderInfo mInternalShaderInfo[INTERNAL_EFFECT_SLOTS];
bool mInternalProgramWarm[INTERNAL_EFFECT_SLOTS];

GLuint mVintage_RGBTable[3];
GLuint mOldTimePhoto_RGBTable[3];
GLuint mOldTimePhoto_Overlay_Texture;
GLuint mPastelSketch_Overlay_Texture;
GLuint mSandStone_Overlay_Texture;

static GlContextOwner mInternalContext;  // where the programs and the nine textures live

// Copies of the overlays as handed in, so that init alone in a new context
// (a resume that skips addTexture) brings them back. Indexed by KEPT_*.
struct KeptOverlay {
    int32_t* pixels;  // null: none handed in
    int width;
    int height;
};
enum { KEPT_OLD_TIME_PHOTO, KEPT_PASTEL_SKETCH, KEPT_SAND_STONE, KEPT_OVERLAYS };
static KeptOverlay mKeptOverlays[KEPT_OVERLAYS];

static const char INTERNAL_FAMILY[] = "internal effects";

// --- Building

GLuint buildInternalProgram(int slot, const char* fragmentSource, const char* failMessage) {
    GLuint program = createInternalProgram(SHARED_VERTEX_SHADER, fragmentSource);
    if (program == 0) {
        LOGE_INTERNAL("%s", failMessage);
        return 0;
    }
    InternalShaderInfo& info = mInternalShaderInfo[slot];
    info.program = program;
    mInternalProgramWarm[slot] = false;
    info.positionLocation = glGetAttribLocation(program, "a_position");
    info.texcoordLocation = glGetAttribLocation(program, "a_texcoord");
    info.mvpMatrixLocation = glGetUniformLocation(program, "u_MVPMatrix");
    info.texSamplerLocation = glGetUniformLocation(program, "texSampler");
    return program;
}

void initNormal() {
    buildInternalProgram(EFFECT_NORMAL, NORMAL_FRAGMENT_SHADER, "Could not create normal program.");
}

// Names of a context that is gone are forgotten, never passed to GL.
static void dropStaleInternalNames() {
    if (!holdsStaleNames(mInternalContext)) {
        return;
    }
    reportDroppedNames(&mInternalContext, TAG_INTERNAL, INTERNAL_FAMILY);
    memset(mInternalShaderInfo, 0, sizeof mInternalShaderInfo);
    memset(mInternalProgramWarm, 0, sizeof mInternalProgramWarm);
    memset(mVintage_RGBTable, 0, sizeof mVintage_RGBTable);
    memset(mOldTimePhoto_RGBTable, 0, sizeof mOldTimePhoto_RGBTable);
    mOldTimePhoto_Overlay_Texture = 0;
    mPastelSketch_Overlay_Texture = 0;
    mSandStone_Overlay_Texture = 0;
}

// What start-up builds: every program but old-time photo's (built from its
// overlay) and the vintage tables. The overlays stay.
static void releaseStartupBuild() {
    for (int slot = 0; slot < INTERNAL_EFFECT_SLOTS; ++slot) {
        InternalShaderInfo& info = mInternalShaderInfo[slot];
        if (slot != EFFECT_OLD_TIME_PHOTO && info.program != 0) {
            glDeleteProgram(info.program);
            info = InternalShaderInfo{};
            mInternalProgramWarm[slot] = false;
        }
    }
    if (mVintage_RGBTable[0] != 0) {
        glDeleteTextures(3, mVintage_RGBTable);
        memset(mVintage_RGBTable, 0, sizeof mVintage_RGBTable);
    }
}

static void keepOverlay(int kept, int width, int height, const int32_t* pixels) {
    KeptOverlay& overlay = mKeptOverlays[kept];
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    int32_t* copy = static_cast<int32_t*>(malloc(bytes));
    if (copy == nullptr) {
        LOGE_INTERNAL("initInternalTexture : no memory to keep the %d x %d overlay; a new context will lack it",
                      width, height);
    } else {
        memcpy(copy, pixels, bytes);
    }
    free(overlay.pixels);
    overlay = KeptOverlay{copy, width, height};
}

static void replaceOverlay(GLuint* name, int width, int height, const int32_t* pixels);

// Overlays whose textures died with a lost context, uploaded again.
static void restoreKeptOverlays() {
    const KeptOverlay& oldTime = mKeptOverlays[KEPT_OLD_TIME_PHOTO];
    if (oldTime.pixels != nullptr && mInternalShaderInfo[EFFECT_OLD_TIME_PHOTO].program == 0) {
        initOldTimePhoto(oldTime.width, oldTime.height, oldTime.pixels);
    }
    const struct {
        int kept;
        GLuint* name;
    } TEXTURES[] = {{KEPT_PASTEL_SKETCH, &mPastelSketch_Overlay_Texture}, {KEPT_SAND_STONE, &mSandStone_Overlay_Texture}};
    for (const auto& texture : TEXTURES) {
        const KeptOverlay& overlay = mKeptOverlays[texture.kept];
        if (overlay.pixels != nullptr && *texture.name == 0) {
            replaceOverlay(texture.name, overlay.width, overlay.height, overlay.pixels);
        }
    }
}

// The start-up builds after normal, in the order they are made; old-time
// photo is built from its overlay.
static const struct {
    int id;
    void (*init)();
} STARTUP_BUILDS[] = {
    {EFFECT_SEPIA, initSepia},
    {EFFECT_GRAY, initGray},
    {EFFECT_VINTAGE, initVintage},
    {EFFECT_COLOR_FADE, initColorFade},
    {EFFECT_COMIC, initComic},
    {EFFECT_PASTEL_SKETCH, initPastelSketch},
    {EFFECT_GOTHIC_NOIR, initGothicNoir},
    {EFFECT_SAND_STONE, initSandStone},
    {EFFECT_RAINBOW, initRainbow},
    {EFFECT_NASHVILLE, initInstagramNashville},
    {EFFECT_FISHEYE, initFisheye},
    {EFFECT_VIGNETTE, initVignette},
};

int initializeInternalEffect(bool downloadable) {
    dropStaleInternalNames();
    releaseStartupBuild();  // started again in the same context without deinit
    LOGE_INTERNAL("initialize initernal effect %d", downloadable ? 1 : 0);
    if (!adoptCurrentContext(&mInternalContext, TAG_INTERNAL, INTERNAL_FAMILY)) {
        return 1;
    }
    initNormal();
    if (!downloadable) {
        for (const auto& build : STARTUP_BUILDS) build.init();
    }
    restoreKeptOverlays();
    return 1;
}

bool buildStartupEffect(int id) {
    for (const auto& build : STARTUP_BUILDS) {
        if (build.id == id) {
            build.init();
            return true;
        }
    }
    return false;
}

// --- Overlays

void uploadOverlayImage(GLuint texture, int width, int height, const int32_t* pixels) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLfloat>(GL_NEAREST));
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLfloat>(GL_NEAREST));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    texImage2DFromMemory(GL_RGBA, width, height, GL_RGBA, pixels);
}

// Replaces the overlay stored in *name, deleting the earlier texture. The new
// one is generated first, so the new image never reuses the old name.
static void replaceOverlay(GLuint* name, int width, int height, const int32_t* pixels) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    uploadOverlayImage(texture, width, height, pixels);
    if (*name != 0) {
        glDeleteTextures(1, name);
    }
    *name = texture;
}

int initInternalTexture(int type, int /*unused*/, float width, float height, const int32_t* pixels) {
    if (type != TEXTURE_PASTEL_SKETCH && type != TEXTURE_SAND_STONE && type != TEXTURE_OLD_TIME_PHOTO) {
        return 1;
    }
    // A size GL cannot hold would replace a good overlay with a broken one.
    const int w = truncateToInt(width);
    const int h = truncateToInt(height);
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (w < 1 || h < 1 || w > maxSize || h > maxSize) {
        LOGE_INTERNAL("initInternalTexture failed : type %d overlay of %d x %d is outside 1 to %d", type, w, h,
                      static_cast<int>(maxSize));
        return 1;
    }
    dropStaleInternalNames();
    if (!adoptCurrentContext(&mInternalContext, TAG_INTERNAL, INTERNAL_FAMILY)) {
        return 1;
    }
    switch (type) {
        case TEXTURE_PASTEL_SKETCH:
            replaceOverlay(&mPastelSketch_Overlay_Texture, w, h, pixels);
            keepOverlay(KEPT_PASTEL_SKETCH, w, h, pixels);
            break;
        case TEXTURE_SAND_STONE:
            replaceOverlay(&mSandStone_Overlay_Texture, w, h, pixels);
            keepOverlay(KEPT_SAND_STONE, w, h, pixels);
            break;
        default:
            initOldTimePhoto(w, h, pixels);
            keepOverlay(KEPT_OLD_TIME_PHOTO, w, h, pixels);
            break;
    }
    return 1;
}

// --- Drawing

// The overlay an effect reads is there (old-time photo is built with its own).
static bool overlayIsThere(int id) {
    switch (id) {
        case EFFECT_PASTEL_SKETCH:
            return mPastelSketch_Overlay_Texture != 0;
        case EFFECT_SAND_STONE:
            return mSandStone_Overlay_Texture != 0;
        default:
            return true;
    }
}

bool internalEffectIsComplete(int id) {
    return mInternalShaderInfo[id].program != 0 && overlayIsThere(id) && !holdsStaleNames(mInternalContext);
}

int drawInternalEffect(int id, int texture, const float* matrix, const float* vertices,
                       const float* texCoords, float /*extra*/, int width, int height) {
    const InternalShaderInfo& info = mInternalShaderInfo[id];
    if (info.program == 0 || !mayDrawWithNames(&mInternalContext, TAG_INTERNAL, INTERNAL_FAMILY)) {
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
    // Without its overlay the driver compiled for another texture.
    if (overlayIsThere(id)) mInternalProgramWarm[id] = true;  // its names were checked above
    return 1;
}

// --- Release

int releaseInternalEffect() {
    LOGE_INTERNAL("release initernal effect");
    dropStaleInternalNames();
    for (InternalShaderInfo& info : mInternalShaderInfo) {
        if (info.program != 0) {
            glDeleteProgram(info.program);
            info.program = 0;
        }
    }
    memset(mInternalProgramWarm, 0, sizeof mInternalProgramWarm);
    // In either mode: overlays handed in while downloadable belong to us too.
    GLuint textures[9] = {
        mVintage_RGBTable[0],         mVintage_RGBTable[1],          mVintage_RGBTable[2],
        mOldTimePhoto_RGBTable[0],    mOldTimePhoto_RGBTable[1],     mOldTimePhoto_RGBTable[2],
        mOldTimePhoto_Overlay_Texture, mPastelSketch_Overlay_Texture, mSandStone_Overlay_Texture,
    };
    bool anyTexture = false;
    for (GLuint name : textures) anyTexture = anyTexture || name != 0;
    if (anyTexture) {
        glDeleteTextures(9, textures);
    }
    for (GLuint& name : mVintage_RGBTable) name = 0;
    for (GLuint& name : mOldTimePhoto_RGBTable) name = 0;
    mOldTimePhoto_Overlay_Texture = 0;
    mPastelSketch_Overlay_Texture = 0;
    mSandStone_Overlay_Texture = 0;
    for (KeptOverlay& overlay : mKeptOverlays) {
        free(overlay.pixels);
        overlay = KeptOverlay{};
    }
    releaseOwner(&mInternalContext);
    return 1;
}
