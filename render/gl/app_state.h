// The app's GL state around the library's own GL work: saved and put back
// exactly. Whole parts around work the app does not ask for (warming a
// program) and around calls into plug-ins; around every draw and upload,
// only the bindings that would change what they read, and only those the
// app left set, so a frame in a clean context is its fixed call sequence.
//
// What is saved is one table, taken from the ES 2.0 and ES 3.2 state tables
// and the extensions the context offers (app_state.cpp); the save, the
// restore, the comparisons and the test snapshot all walk it. Not put back:
// the contents of the app's textures and buffers (a plug-in may write into
// them); an app's query that a plug-in ended (it is begun again, so its count
// restarts); an app's transform feedback that a plug-in ended or paused; the
// type of a generic attribute value set with glVertexAttribI4* (read back
// as floats); the attachments of a read framebuffer that is not the draw
// framebuffer, and depth and stencil attachments; a 3D or array texture the
// app attached at layer 0 (put back as a 2D attachment); queries, draw and
// read buffers in ES 2 (their extension entry points are not exported).
// State past the maxima below (units, bindings, bound textures) is not saved.
#pragma once

#include <GLES2/gl2.h>

enum AppStatePart : unsigned {
    APP_STATE_PROGRAM = 1u << 0,      // the program in use, the program pipeline
    APP_STATE_TEXTURES = 1u << 1,     // the active unit, each unit's bindings and sampler, bound textures' parameters
    APP_STATE_BUFFERS = 1u << 2,      // the vertex array object, the array and element array buffers
    APP_STATE_ATTRIBUTES = 1u << 3,   // attributes of the bound and the default vertex arrays, generic values
    APP_STATE_SCISSOR = 1u << 4,      // scissor test and box
    APP_STATE_TARGET = 1u << 5,       // framebuffers, their draw and read buffers and colour attachments, viewport
    APP_STATE_RASTER = 1u << 6,       // capabilities but blending, masks, depth, stencil, cull, clear values, hints
    APP_STATE_PIXEL_STORE = 1u << 7,  // pack and unpack settings and their buffers
    APP_STATE_BLEND = 1u << 8,        // blending: enable, functions, equations, colour, per draw buffer too
    APP_STATE_QUERIES = 1u << 9,      // active queries, the transform feedback object
    APP_STATE_SHADER_BUFFERS = 1u << 10,  // uniform, storage, atomic counter, feedback, copy, indirect bindings; images
    APP_STATE_ALL = (1u << 11) - 1,
};

// Units 0 to 4 are the ones the library's own draws bind.
constexpr int LIBRARY_TEXTURE_UNITS = 5;
constexpr int APP_STATE_MAX_TEXTURE_UNITS = 32;
constexpr int APP_STATE_MAX_ATTRIBUTES = 16;
constexpr int APP_STATE_MAX_BOUND_TEXTURES = 32;  // textures whose parameters are saved
constexpr int APP_STATE_WORDS = 3200;  // what the table takes (checked in app_state.cpp)

struct AppState {
    unsigned parts;
    unsigned features;      // what the context offers (app_state.cpp)
    int textureUnits;       // units saved
    int attributeCount;     // attributes saved
    unsigned char slots[16];  // per scope of the table: the instances saved
    int boundTextures;        // texture parameter records
    unsigned short boundTextureKeys[APP_STATE_MAX_BOUND_TEXTURES];  // unit and target of each
    GLint words[APP_STATE_WORDS];  // the table's values, at fixed places
};

// Saves the given parts. textureUnits and attributeCount bound the units and
// attributes saved (clamped to what the context has and to the maxima above).
void saveAppState(AppState* state, unsigned parts, int textureUnits = LIBRARY_TEXTURE_UNITS,
                  int attributeCount = 2);
// Puts every saved part back: reads what GL holds now and sets what differs.
void restoreAppState(const AppState& state);

// The parts in which two states saved with the same parts differ.
unsigned appStateDifferences(const AppState& a, const AppState& b);
// The slots in which `to` differs from `from`, found once for two states
// that do not change (a plug-in's world and the state it was made in), so
// that laying one over the other each frame reads neither whole.
constexpr int APP_STATE_MAX_CHANGES = 512;
struct AppStateChanges {
    int count;
    unsigned short slots[APP_STATE_MAX_CHANGES];  // scope << 8 | slot, in the order they are written
};
void findAppStateChanges(const AppState& to, const AppState& from, AppStateChanges* changes);
// Sets each entry of those slots in which `to` differs from `from` to its
// value in `to`, and nothing else: a plug-in's own state laid back over the
// app's. The parameters of a texture that `from` had bound nowhere are left
// alone: the texture keeps what was set on it.
void applyAppStateChanges(const AppState& to, const AppState& from, const AppStateChanges& changes);
// Calls report with the name of each entry in which a and b differ
// ("blend src rgb", "texture unit 3 2D").
void forEachAppStateDifference(const AppState& a, const AppState& b, void (*report)(const char* name, void* context),
                               void* context);
// Calls visit with the name and the value, as text, of every saved entry.
void forEachAppStateEntry(const AppState& state, void (*visit)(const char* name, const char* value, void* context),
                          void* context);
// "framebuffers and viewport", "blending", ...: what a part holds.
const char* appStatePartName(unsigned part);

// The texture units the context has for all stages together, at most
// APP_STATE_MAX_TEXTURE_UNITS.
int combinedTextureUnits();
// The vertex attributes the context has, at most APP_STATE_MAX_ATTRIBUTES.
int vertexAttributeCount();

// The vertex array object (ES 3, or ES 2 with GL_OES_vertex_array_object)
// and the array and element array buffers: the quad is drawn from client
// memory in the default vertex array.
struct ClientArrayBindings {
    GLint vertexArray, arrayBuffer, elementBuffer;
};
ClientArrayBindings setAsideArrayBindings();
void putBackArrayBindings(const ClientArrayBindings& app);

// Unpack alignment, row length, skips (ES 3, or ES 2 with
// GL_EXT_unpack_subimage) and the unpack buffer: our uploads read tightly
// packed bytes from client memory.
struct UnpackSettings {
    unsigned features;
    GLint unpackBuffer;
    GLint values[6];
};
UnpackSettings setAsideUnpackSettings();
void putBackUnpackSettings(const UnpackSettings& app);
