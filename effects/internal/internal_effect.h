// The internal effect slots (effect ids 0 to 23): the slot table, the overlay
// textures that the Java layer hands in, the common draw and release.
#pragma once

#include <GLES2/gl2.h>
#include <stdint.h>

constexpr int INTERNAL_EFFECT_SLOTS = 24;

// Effect ids of the filled slots; every other id up to 23 is a valid, empty slot.
enum InternalEffectId {
    EFFECT_NORMAL = 0,
    EFFECT_SEPIA = 1,
    EFFECT_VINTAGE = 4,
    EFFECT_OLD_TIME_PHOTO = 5,
    EFFECT_GRAY = 7,
    EFFECT_COLOR_FADE = 9,
    EFFECT_COMIC = 10,
    EFFECT_PASTEL_SKETCH = 11,
    EFFECT_GOTHIC_NOIR = 12,
    EFFECT_SAND_STONE = 14,
    EFFECT_RAINBOW = 15,
    EFFECT_NASHVILLE = 16,
    EFFECT_FISHEYE = 17,
    EFFECT_VIGNETTE = 22,
};

// addTexture types that carry overlay images.
enum InternalTextureType {
    TEXTURE_OLD_TIME_PHOTO = 5,
    TEXTURE_PASTEL_SKETCH = 11,
    TEXTURE_SAND_STONE = 14,
};

struct InternalShaderInfo {
    GLuint program;             // 0: the slot is empty and draws nothing
    GLint positionLocation;     // a_position
    GLint texcoordLocation;     // a_texcoord
    GLint mvpMatrixLocation;    // u_MVPMatrix
    GLint texSamplerLocation;   // texSampler, the camera image on unit 0
    GLint rTabLocation;         // RTab: red tone table
    GLint gTabLocation;         // GTab: green tone table
    GLint bTabLocation;         // BTab: blue tone table
    GLint overlayLocation;      // overlay1Texture, pastelTexture or sandstoneTexture
    GLint wtColorLocation;      // wt_color[5]
    GLint aspectRatioLocation;  // aspectRatio
};

extern InternalShaderInfo mInternalShaderInfo[INTERNAL_EFFECT_SLOTS];
extern bool mInternalProgramWarm[INTERNAL_EFFECT_SLOTS];  // drawn once with all its inputs (render/warm_up.h)

// Pastel sketch's weight of the camera colour in each of its five bands.
extern const GLfloat PASTEL_WT_COLOR[5];

extern GLuint mVintage_RGBTable[3];       // red, green, blue tone tables
extern GLuint mOldTimePhoto_RGBTable[3];  // red, green, blue tone tables
extern GLuint mOldTimePhoto_Overlay_Texture;
extern GLuint mPastelSketch_Overlay_Texture;
extern GLuint mSandStone_Overlay_Texture;

int initializeInternalEffect(bool downloadable);
// Builds one of the start-up effects after normal (a tool drawing one effect
// needs no other); false when id is not one of them.
bool buildStartupEffect(int id);
int initInternalTexture(int type, int unused, float width, float height, const int32_t* pixels);
int drawInternalEffect(int id, int texture, const float* matrix, const float* vertices,
                       const float* texCoords, float extra, int width, int height);
int releaseInternalEffect();

// True when slot id can be drawn now with everything it reads: built in the
// current context, and its overlay handed in where it takes one.
bool internalEffectIsComplete(int id);

// --- Effect init functions: each fills its slot or logs why it cannot.
void initNormal();
void initSepia();
void initGray();
void initColorFade();
void initInstagramNashville();
void initVintage();
void initOldTimePhoto(int width, int height, const int32_t* pixels);
void initComic();
void initGothicNoir();
void initPastelSketch();
void initSandStone();
void initRainbow();
void initFisheye();
void initVignette();

// --- Shared by the effect sources.

// Builds slot's program from the shared vertex shader and fragmentSource and
// stores the program with its a_position, a_texcoord, u_MVPMatrix and
// texSampler locations. On failure logs failMessage, leaves the slot as it
// was and returns 0.
GLuint buildInternalProgram(int slot, const char* fragmentSource, const char* failMessage);

// Uploads an RGBA overlay into texture with nearest filtering and both edges
// clamped, so an image of any size is complete under OpenGL ES 2.0. Each int
// of pixels is one texel's four bytes in memory order; row 0 lands at t = 0.
void uploadOverlayImage(GLuint texture, int width, int height, const int32_t* pixels);

// Texture bindings made inside the common draw, after the camera texture is
// bound and before the matrix upload.
void bindVintage(const InternalShaderInfo& info);
void bindOldTimePhoto(const InternalShaderInfo& info);
void bindPastelSketch(const InternalShaderInfo& info);
void bindSandStone(const InternalShaderInfo& info);
void bindFisheye(const InternalShaderInfo& info, int width, int height);
