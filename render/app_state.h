// The app's GL state around the library's own GL work: saved and put back
// exactly. Whole parts around work the app does not ask for (warming a
// program) and around calls into plug-ins; around every draw and upload,
// only the bindings that would change what they read, and only those the
// app left set, so a frame in a clean context is its fixed call sequence.
#pragma once

#include <GLES2/gl2.h>

enum AppStatePart : unsigned {
    APP_STATE_PROGRAM = 1u << 0,      // the program in use
    APP_STATE_TEXTURES = 1u << 1,     // the active unit, its bindings, and the 2D and cube map bindings of the first units
    APP_STATE_BUFFERS = 1u << 2,      // the vertex array object (ES 3), the array and element array buffers
    APP_STATE_ATTRIBUTES = 1u << 3,   // the first attributes of the bound and the default vertex arrays
    APP_STATE_SCISSOR = 1u << 4,      // scissor test and box
    APP_STATE_TARGET = 1u << 5,       // draw and read framebuffers, renderbuffer, viewport
    APP_STATE_RASTER = 1u << 6,       // capabilities but blending, masks, depth, stencil, cull, clear values
    APP_STATE_PIXEL_STORE = 1u << 7,  // pack and unpack settings and (ES 3) their buffers
    APP_STATE_BLEND = 1u << 8,        // blending: enable, functions, equations, colour
    APP_STATE_ALL = (1u << 9) - 1,
};

// Units 0 to 4 are the ones the library's own draws bind.
constexpr int LIBRARY_TEXTURE_UNITS = 5;
constexpr int APP_STATE_MAX_TEXTURE_UNITS = 32;
constexpr int APP_STATE_MAX_ATTRIBUTES = 16;

struct SavedAttribute {
    GLint enabled, size, type, normalized, stride, buffer, integer, divisor;
    void* pointer;
};

struct AppState {
    unsigned parts;
    bool es3;
    GLint program;
    GLint activeTexture;
    GLint activeUnit2d, activeUnitCube;  // the active unit's bindings, wherever it is
    int textureUnits;
    GLint textures2d[APP_STATE_MAX_TEXTURE_UNITS];
    GLint texturesCube[APP_STATE_MAX_TEXTURE_UNITS];
    GLint vertexArray, arrayBuffer, elementBuffer;
    int attributeCount;
    GLint attributeArray;                                   // the vertex array bound when saved (ES 3)
    SavedAttribute attributes[APP_STATE_MAX_ATTRIBUTES];   // of that vertex array
    SavedAttribute defaultAttributes[APP_STATE_MAX_ATTRIBUTES];  // of the default one, where another was bound
    GLboolean scissorTest;
    GLint scissorBox[4];
    GLint drawFramebuffer, readFramebuffer, renderbuffer;
    GLint viewport[4];
    GLboolean capabilities[10];
    GLboolean blendEnabled;
    GLboolean colorMask[4];
    GLboolean depthMask;
    GLint stencilWriteMask[2];
    GLfloat clearColor[4], clearDepth, blendColor[4], depthRange[2], polygonOffset[2], lineWidth, sampleCoverage;
    GLint clearStencil, sampleCoverageInvert;
    GLint blend[6];  // src rgb, dst rgb, src alpha, dst alpha, equation rgb, equation alpha
    GLint depthFunc, cullFace, frontFace;
    GLint stencil[2][6];  // per face: func, ref, value mask, fail, depth fail, depth pass
    GLint pixelStore[10];
    GLint unpackBuffer, packBuffer;
};

// Saves the given parts. textureUnits and attributeCount bound the units and
// attributes saved (clamped to what the context has and to the maxima above).
void saveAppState(AppState* state, unsigned parts, int textureUnits = LIBRARY_TEXTURE_UNITS,
                  int attributeCount = 2);
// Puts every saved part back, or only those of parts that were saved.
void restoreAppState(const AppState& state, unsigned parts = APP_STATE_ALL);

// The parts in which two states saved with the same parts differ.
unsigned appStateDifferences(const AppState& a, const AppState& b);
// Sets what differs between two states saved with the same parts to its
// value in `to`, and nothing else: a plug-in's own state laid back over the
// app's.
void applyAppStateChanges(const AppState& to, const AppState& from);
// Calls report with the name of each entry in which a and b differ
// ("blend src rgb", "texture unit 3 2D").
void forEachAppStateDifference(const AppState& a, const AppState& b, void (*report)(const char* name, void* context),
                               void* context);
// "framebuffers and viewport", "blending", ...: what a part holds.
const char* appStatePartName(unsigned part);

// The texture units the context has for all stages together, at most
// APP_STATE_MAX_TEXTURE_UNITS.
int combinedTextureUnits();
// The vertex attributes the context has, at most APP_STATE_MAX_ATTRIBUTES.
int vertexAttributeCount();

// The vertex array object (ES 3) and the array and element array buffers:
// the quad is drawn from client memory, which a bound one would replace.
struct ClientArrayBindings {
    GLint vertexArray, arrayBuffer, elementBuffer;
};
ClientArrayBindings setAsideArrayBindings();
void putBackArrayBindings(const ClientArrayBindings& app);

// Unpack alignment, row length, skips and (ES 3) the unpack buffer: our
// uploads read tightly packed bytes from client memory.
struct UnpackSettings {
    bool es3;
    GLint unpackBuffer;
    GLint values[4];
};
UnpackSettings setAsideUnpackSettings();
void putBackUnpackSettings(const UnpackSettings& app);
