/*
 * Saves a GL context's state as a flat array of words, puts it back, lays one saved state over
 * another and names what differs. These walks are driven by the ROWS table, which says how each
 * value is read, what it needs, which part it belongs to and which function writes it; a layout
 * computed from it at compile time places each value. Saving and writing go through the scopes in
 * the same order, as later writes depend on earlier ones. The functions at the end instead clear
 * array bindings and unpack settings around the library's own GL calls and put them back.
 */
#include "render/gl/app_state.h"

#include <EGL/egl.h>
#include <GLES3/gl32.h>
#include <GLES2/gl2ext.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "render/gl/gl_context.h"

// --- What the context offers, read once per context

// What a row needs; a context's features are the same bits.
enum : unsigned {
    // The version bits add up: an ES 3.2 context has all three set, so a row names just the lowest
    // version that has its value.
    NEED_ES3 = 1u << 0,
    NEED_ES31 = 1u << 1,
    NEED_ES32 = 1u << 2,
    NEED_UNPACK_SUBIMAGE = 1u << 4,  // ES 3, GL_EXT_unpack_subimage
    NEED_PACK_SUBIMAGE = 1u << 5,    // ES 3, GL_NV_pack_subimage
    NEED_VERTEX_ARRAYS = 1u << 6,    // ES 3, GL_OES_vertex_array_object
    NEED_TEXTURE_3D = 1u << 7,       // ES 3, GL_OES_texture_3D
    NEED_DERIVATIVE_HINT = 1u << 8,  // ES 3, GL_OES_standard_derivatives
    NEED_EXTERNAL = 1u << 9,         // GL_OES_EGL_image_external
    NEED_ANISOTROPY = 1u << 10,      // GL_EXT_texture_filter_anisotropic
    NEED_BORDER = 1u << 11,          // ES 3.2, GL_OES/EXT_texture_border_clamp
    NEED_MAX_LEVEL = 1u << 12,       // ES 3, GL_APPLE_texture_max_level
    NEED_SRGB_DECODE = 1u << 13,     // GL_EXT_texture_sRGB_decode
    // This bit and the next are not set by contextLimits(). rowApplies adds one of the two for
    // each vertex array it looks at, because the bound array and the default one can need
    // different forms in the same context.
    NEED_POINTER_FORM = 1u << 14,    // attributes set by pointer: ES 2 and 3.0, and every default vertex array
    NEED_BINDING_FORM = 1u << 15,    // ES 3.1 attribute formats and vertex buffer bindings
};

// What one context offers, with each count already clamped to the slots AppState has room for. A
// count of 0 means the walks ask GL nothing about that kind of binding.
struct ContextLimits {
    unsigned serial;  // currentContextSerial()
    // NEED_ bits. saveWith copies them into each AppState, so a state is later read with the
    // features of the context it was saved in.
    unsigned features;
    int units, attributes, feedbackBindings, uniformBindings, atomicBindings, storageBindings, imageUnits,
        vertexBindings, drawBuffers, colorAttachments, sampleMaskWords;
    PFNGLBINDVERTEXARRAYOESPROC bindVertexArrayOes;  // ES 2: the extension's entry point is not exported
};

// Per thread: a recording context may be current on another one.
static thread_local ContextLimits mLimits;

// Matches whole names in the space-separated list. Looking for GL_EXT_texture_sRGB in a list that
// has only GL_EXT_texture_sRGB_decode finds the text, sees '_' after it and goes on searching. A
// null list gives false.
static bool hasExtension(const char* extensions, const char* name) {
    const size_t length = strlen(name);
    for (const char* at = extensions; at != nullptr && (at = strstr(at, name)) != nullptr; at += length) {
        if ((at == extensions || at[-1] == ' ') && (at[length] == ' ' || at[length] == '\0')) return true;
    }
    return false;
}

// Asks GL for a limit and clamps it to 0..most. The value starts at 0, so a query that GL refuses
// counts as none. A driver with 128 units and a most of 32 gives 32.
static int limit(GLenum pname, int most) {
    GLint value = 0;
    glGetIntegerv(pname, &value);
    return value < 0 ? 0 : value > most ? most : value;
}

// Maxima of the instances each scope saves.
constexpr int MAX_FEEDBACK_BINDINGS = 4;
// Each maximum is also the number of slots the scope takes in every AppState, so raising one makes
// the state larger and can trip the APP_STATE_WORDS assertion. Bindings beyond a maximum are
// neither saved nor put back.
constexpr int MAX_UNIFORM_BINDINGS = 96;
constexpr int MAX_ATOMIC_BINDINGS = 16;
constexpr int MAX_STORAGE_BINDINGS = 96;
constexpr int MAX_IMAGE_UNITS = 32;
constexpr int MAX_VERTEX_BINDINGS = 16;
constexpr int MAX_DRAW_BUFFERS = 8;
constexpr int MAX_SAMPLE_MASK_WORDS = 2;

// Returns the cached limits while the thread's context stays the same, and otherwise fills them
// again from GL. The reference is to the thread's single cache entry, so a later call under
// another context overwrites what it refers to.
static const ContextLimits& contextLimits() {
    const unsigned serial = currentContextSerial();
    // Serial 0 never counts as a hit: the cache starts zeroed, so an entry that was never filled
    // would otherwise pass for a valid one.
    if (serial != 0 && mLimits.serial == serial) {
        return mLimits;
    }
    ContextLimits& l = mLimits;
    // Cleared first, so that features and counts of the previous context cannot remain where the
    // branches below set nothing.
    l = ContextLimits{};
    l.serial = serial;
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    if (version == nullptr) version = "";
    const bool es3 = currentContextIsEs3();
    const int minor = es3 ? version[12] - '0' : 0;  // "OpenGL ES 3.x"
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    struct Extension {
        const char* name;
        unsigned feature;
    };
    // Two names may give the same bit: either border clamp extension is enough for the border
    // colour row.
    static const Extension EXTENSIONS[] = {
        {"GL_EXT_unpack_subimage", NEED_UNPACK_SUBIMAGE},
        {"GL_NV_pack_subimage", NEED_PACK_SUBIMAGE},
        {"GL_OES_vertex_array_object", NEED_VERTEX_ARRAYS},
        {"GL_OES_texture_3D", NEED_TEXTURE_3D},
        {"GL_OES_standard_derivatives", NEED_DERIVATIVE_HINT},
        {"GL_OES_EGL_image_external", NEED_EXTERNAL},
        {"GL_EXT_texture_filter_anisotropic", NEED_ANISOTROPY},
        {"GL_OES_texture_border_clamp", NEED_BORDER},
        {"GL_EXT_texture_border_clamp", NEED_BORDER},
        {"GL_APPLE_texture_max_level", NEED_MAX_LEVEL},
        {"GL_EXT_texture_sRGB_decode", NEED_SRGB_DECODE},
    };
    for (const Extension& extension : EXTENSIONS) {
        if (hasExtension(extensions, extension.name)) l.features |= extension.feature;
    }
    // What extensions bring to ES 2 is core in ES 3, so these bits are set whatever the extension
    // list says. Anisotropy, sRGB decode and external textures still depend on their extensions.
    if (es3) {
        l.features |= NEED_ES3 | NEED_UNPACK_SUBIMAGE | NEED_PACK_SUBIMAGE | NEED_VERTEX_ARRAYS | NEED_TEXTURE_3D |
                      NEED_DERIVATIVE_HINT | NEED_MAX_LEVEL;
        if (minor >= 1) l.features |= NEED_ES31;
        if (minor >= 2) l.features |= NEED_ES32 | NEED_BORDER;
    } else if (l.features & NEED_VERTEX_ARRAYS) {
        l.bindVertexArrayOes = reinterpret_cast<PFNGLBINDVERTEXARRAYOESPROC>(eglGetProcAddress("glBindVertexArrayOES"));
        // Without the entry point a vertex array could be read but not bound again, so the feature
        // is dropped and the context is treated as having only the default array.
        if (l.bindVertexArrayOes == nullptr) l.features &= ~NEED_VERTEX_ARRAYS;
    }
    l.units = limit(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, APP_STATE_MAX_TEXTURE_UNITS);
    l.attributes = limit(GL_MAX_VERTEX_ATTRIBS, APP_STATE_MAX_ATTRIBUTES);
    // ES 2 has one draw buffer and one colour attachment and no limits to ask for; ES 3 replaces
    // both values below.
    l.drawBuffers = 1;
    l.colorAttachments = 1;
    if (es3) {
        l.feedbackBindings = limit(GL_MAX_TRANSFORM_FEEDBACK_SEPARATE_ATTRIBS, MAX_FEEDBACK_BINDINGS);
        l.uniformBindings = limit(GL_MAX_UNIFORM_BUFFER_BINDINGS, MAX_UNIFORM_BINDINGS);
        l.drawBuffers = limit(GL_MAX_DRAW_BUFFERS, MAX_DRAW_BUFFERS);
        l.colorAttachments = limit(GL_MAX_COLOR_ATTACHMENTS, MAX_DRAW_BUFFERS);
    }
    // Before ES 3.1 these counts stay 0, so slotsToSave gives no slots and the ES 3.1 names are
    // never passed to an older context.
    if (l.features & NEED_ES31) {
        l.atomicBindings = limit(GL_MAX_ATOMIC_COUNTER_BUFFER_BINDINGS, MAX_ATOMIC_BINDINGS);
        l.storageBindings = limit(GL_MAX_SHADER_STORAGE_BUFFER_BINDINGS, MAX_STORAGE_BINDINGS);
        l.imageUnits = limit(GL_MAX_IMAGE_UNITS, MAX_IMAGE_UNITS);
        l.vertexBindings = limit(GL_MAX_VERTEX_ATTRIB_BINDINGS, MAX_VERTEX_BINDINGS);
        l.sampleMaskWords = limit(GL_MAX_SAMPLE_MASK_WORDS, MAX_SAMPLE_MASK_WORDS);
    }
    return l;
}

// Clamped to APP_STATE_MAX_ATTRIBUTES, so it can be less than the context's own maximum.
int vertexAttributeCount() {
    return contextLimits().attributes;
}

// Clamped to APP_STATE_MAX_TEXTURE_UNITS, the units an AppState has slots for.
int combinedTextureUnits() {
    return contextLimits().units;
}

// Uses the core call on ES 3 and the extension's on ES 2. With neither it does nothing, which is
// right because only the default array exists there.
static void bindVertexArray(const ContextLimits& l, GLuint array) {
    if (l.features & NEED_ES3) {
        glBindVertexArray(array);
    } else if (l.bindVertexArrayOes != nullptr) {
        l.bindVertexArrayOes(array);
    }
}

// --- The table

// Scopes in the order they are walked: what is put back later depends on
// what was put back before (indexed buffer bindings move the generic ones,
// attributes move the array buffer, parameters need their texture bound).
enum Scope : unsigned char {
    // The one slot with the single values. Its first rows are the selections (active unit, vertex
    // array, array buffer) that later scopes are read and written through.
    SCOPE_CONTEXT,
    SCOPE_FEEDBACK,
    SCOPE_UNIFORM,
    SCOPE_ATOMIC,
    SCOPE_STORAGE,
    // Generic buffer bindings, kept apart from the context rows because they have to be written
    // after the four indexed scopes above.
    SCOPE_BUFFERS,
    // The constant value an attribute has while its array is disabled. It belongs to the context,
    // not to a vertex array, so one set is enough whatever array is bound.
    SCOPE_ATTRIBUTE_VALUE,
    SCOPE_VERTEX_ARRAY,      // per vertex array: the bound one, then the default one where another is bound
    SCOPE_ARRAY_ATTRIBUTE,   // per vertex array and attribute
    SCOPE_VERTEX_BINDING,    // of the bound vertex array (ES 3.1)
    SCOPE_UNIT,
    SCOPE_TEXTURE,           // per bound texture: its parameters
    SCOPE_IMAGE,
    SCOPE_SAMPLE_MASK,
    SCOPE_DRAW_BUFFER,
    SCOPE_ATTACHMENT,        // colour attachments of the app's draw framebuffer
    SCOPES,
};

// Slots reserved per scope, in the order of Scope. This is the room in AppState, not the number in
// use: slotSaved tells which slots a state filled. The 2s stand for the bound and the default
// vertex array.
static constexpr int SCOPE_SLOTS[SCOPES] = {
    1, MAX_FEEDBACK_BINDINGS, MAX_UNIFORM_BINDINGS, MAX_ATOMIC_BINDINGS, MAX_STORAGE_BINDINGS, 1,
    APP_STATE_MAX_ATTRIBUTES, 2, 2 * APP_STATE_MAX_ATTRIBUTES, MAX_VERTEX_BINDINGS, APP_STATE_MAX_TEXTURE_UNITS,
    APP_STATE_MAX_BOUND_TEXTURES, MAX_IMAGE_UNITS, MAX_SAMPLE_MASK_WORDS, MAX_DRAW_BUFFERS, MAX_DRAW_BUFFERS,
};

// Chooses the GL query in readRow. Whatever the query returns is kept as GLint words: floats by
// their bits, and 64-bit values and pointers as two words.
enum Read : unsigned char {
    READ_INTEGER,         // glGetIntegerv, count values
    READ_FLOAT,           // glGetFloatv
    READ_ENABLED,         // glIsEnabled(target)
    READ_ENABLED_INDEXED,
    READ_INDEXED,         // glGetIntegeri_v
    READ_INDEXED_64,      // glGetInteger64i_v: two words
    READ_ATTRIBUTE,
    READ_ATTRIBUTE_FLOAT,
    READ_ATTRIBUTE_POINTER,  // two words
    READ_QUERY,
    READ_TEXTURE,
    READ_TEXTURE_FLOAT,
    READ_ATTACHMENT,
    // One query per draw buffer, since each has a name of its own counted up from GL_DRAW_BUFFER0.
    READ_DRAW_BUFFERS,
};

// Two kinds of flag share the byte. The IF_ flags make saveWith skip a row according to the value
// already read for its group; the ON_ flags are matched against a texture's class in rowApplies.
enum : unsigned char {
    IF_BOUND = 1,          // read only where the first value of its group is not 0
    IF_TEXTURE = 16,       // read only where the first value of its group is GL_TEXTURE
    ON_SAMPLED = 2,        // texture parameters: of 2D, cube, 3D and array textures
    ON_MULTISAMPLE = 4,
    ON_EXTERNAL = 8,
};

struct Walk;
struct StateRow;
// Sets one group. values points at the group's first word, with the rows that follow it in table
// order, and index is the unit, attribute or binding from slotIndex. Moving a row inside a group
// changes what values[n] means to its function.
typedef void (*Write)(Walk* walk, const StateRow& row, const GLint* values, int index);

// One value of GL's state. Consecutive rows form a group when GL sets them with one call: the
// first has the write function and the others have null, so a change in any of them writes the
// whole group.
struct StateRow {
    const char* name;
    Scope scope;
    Read read;
    // Must match what the query returns, because makeLayout reserves this many words: 4 for the
    // viewport, 2 for a 64-bit offset.
    unsigned char count;  // words
    unsigned char flags;
    // All of these NEED_ bits must be present for the row to apply, not just one of them.
    unsigned need;
    // The single APP_STATE_ bit the row is saved, restored and reported under.
    unsigned part;
    // What the query asks for. It is 0 for capabilities and queries, which are read through target
    // instead.
    GLenum pname;
    GLenum target;  // capability, texture target, buffer target, face
    Write write;    // sets the group this row begins; null: the row belongs to the group before
};

// What a walk writes through: the state being put back and the selections
// it has made on the way.
struct Walk {
    // Limits of the context being written to; the write functions take from it which calls exist
    // and how many draw buffers to pass.
    const ContextLimits* limits;
    // The state being written, needed by functions whose call depends on a value outside their own
    // group, such as writeDrawBuffers.
    const AppState* to;
    GLint unit;           // the active unit GL has, -1 unknown
    GLint vertexArray;    // the vertex array GL has bound, -1 unknown
    // Set once an attribute pointer was written, which binds GL_ARRAY_BUFFER on the way;
    // writeState then binds the saved buffer again.
    bool arrayBufferMoved;
    GLenum textureTarget;  // of the record being written
    // Four entries are enough: indexed bindings exist for transform feedback, uniform, atomic
    // counter and storage buffers, and each target is entered once.
    GLenum movedTargets[4];  // generic bindings an indexed one has moved
    int moved;
};

// True when this walk wrote an indexed binding of the target. GL then changed the generic binding
// too, so the saved value has to be written even if it was equal before the walk.
static bool genericMoved(const Walk& walk, GLenum target) {
    for (int i = 0; i < walk.moved; ++i) {
        if (walk.movedTargets[i] == target) return true;
    }
    return false;
}

// Takes the float back from its bits; a cast would convert the number instead. 1.0f is kept as the
// word 1065353216.
static GLfloat asFloat(GLint word) {
    GLfloat value;
    memcpy(&value, &word, sizeof value);
    return value;
}

// Joins two words as readRow split them. memcpy is used because the words need not be aligned for
// an int64_t.
static int64_t asInt64(const GLint* words) {
    int64_t value;
    memcpy(&value, words, sizeof value);
    return value;
}

static GLboolean asBoolean(GLint word) {
    return word != 0 ? GL_TRUE : GL_FALSE;
}

// Serves every capability row: the capability is in the row's target.
static void writeEnable(Walk*, const StateRow& row, const GLint* v, int) {
    if (v[0] != 0) {
        glEnable(row.target);
    } else {
        glDisable(row.target);
    }
}
// Also notes the unit in the walk, so that the unit and texture scopes skip a glActiveTexture that
// would change nothing. GL_TEXTURE0 + 3 is noted as unit 3.
static void writeActiveTexture(Walk* walk, const StateRow&, const GLint* v, int) {
    glActiveTexture(static_cast<GLenum>(v[0]));
    walk->unit = v[0] - GL_TEXTURE0;
}
static void writeProgram(Walk*, const StateRow&, const GLint* v, int) {
    glUseProgram(static_cast<GLuint>(v[0]));
}
static void writePipeline(Walk*, const StateRow&, const GLint* v, int) {
    glBindProgramPipeline(static_cast<GLuint>(v[0]));
}
// Also notes the array in the walk, so that the vertex array scopes bind another only when they
// need it.
static void writeVertexArray(Walk* walk, const StateRow&, const GLint* v, int) {
    bindVertexArray(*walk->limits, static_cast<GLuint>(v[0]));
    walk->vertexArray = v[0];
}
static void writeBuffer(Walk*, const StateRow& row, const GLint* v, int) {
    glBindBuffer(row.target, static_cast<GLuint>(v[0]));
}
static void writeFramebuffer(Walk*, const StateRow& row, const GLint* v, int) {
    glBindFramebuffer(row.target, static_cast<GLuint>(v[0]));
}
// ES 2 has a single framebuffer target. On ES 3 only the draw binding is set here, because the
// read binding has a row of its own that follows.
static void writeDrawFramebuffer(Walk* walk, const StateRow&, const GLint* v, int) {
    const GLenum target = (walk->limits->features & NEED_ES3) ? GL_DRAW_FRAMEBUFFER : GL_FRAMEBUFFER;
    glBindFramebuffer(target, static_cast<GLuint>(v[0]));
}
static void writeRenderbuffer(Walk*, const StateRow&, const GLint* v, int) {
    glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(v[0]));
}
static void writeViewport(Walk*, const StateRow&, const GLint* v, int) {
    glViewport(v[0], v[1], v[2], v[3]);
}
static void writeScissor(Walk*, const StateRow&, const GLint* v, int) {
    glScissor(v[0], v[1], v[2], v[3]);
}
static void writeColorMask(Walk*, const StateRow&, const GLint* v, int) {
    glColorMask(asBoolean(v[0]), asBoolean(v[1]), asBoolean(v[2]), asBoolean(v[3]));
}
static void writeDepthMask(Walk*, const StateRow&, const GLint* v, int) {
    glDepthMask(asBoolean(v[0]));
}
// The row's target is the face, so the front and back rows share this function.
static void writeStencilMask(Walk*, const StateRow& row, const GLint* v, int) {
    glStencilMaskSeparate(row.target, static_cast<GLuint>(v[0]));
}
static void writeClearColor(Walk*, const StateRow&, const GLint* v, int) {
    glClearColor(asFloat(v[0]), asFloat(v[1]), asFloat(v[2]), asFloat(v[3]));
}
static void writeClearDepth(Walk*, const StateRow&, const GLint* v, int) {
    glClearDepthf(asFloat(v[0]));
}
static void writeClearStencil(Walk*, const StateRow&, const GLint* v, int) {
    glClearStencil(v[0]);
}
static void writeBlendColor(Walk*, const StateRow&, const GLint* v, int) {
    glBlendColor(asFloat(v[0]), asFloat(v[1]), asFloat(v[2]), asFloat(v[3]));
}
// The group is source RGB, destination RGB, source alpha, destination alpha, which is the order
// the call takes.
static void writeBlendFunc(Walk*, const StateRow&, const GLint* v, int) {
    glBlendFuncSeparate(static_cast<GLenum>(v[0]), static_cast<GLenum>(v[1]), static_cast<GLenum>(v[2]),
                        static_cast<GLenum>(v[3]));
}
static void writeBlendEquation(Walk*, const StateRow&, const GLint* v, int) {
    glBlendEquationSeparate(static_cast<GLenum>(v[0]), static_cast<GLenum>(v[1]));
}
static void writeDepthFunc(Walk*, const StateRow&, const GLint* v, int) {
    glDepthFunc(static_cast<GLenum>(v[0]));
}
static void writeDepthRange(Walk*, const StateRow&, const GLint* v, int) {
    glDepthRangef(asFloat(v[0]), asFloat(v[1]));
}
static void writeCullFace(Walk*, const StateRow&, const GLint* v, int) {
    glCullFace(static_cast<GLenum>(v[0]));
}
static void writeFrontFace(Walk*, const StateRow&, const GLint* v, int) {
    glFrontFace(static_cast<GLenum>(v[0]));
}
// The group is function, reference and value mask; the face comes from the head row's target.
static void writeStencilFunc(Walk*, const StateRow& row, const GLint* v, int) {
    glStencilFuncSeparate(row.target, static_cast<GLenum>(v[0]), v[1], static_cast<GLuint>(v[2]));
}
// The group is stencil fail, depth fail and depth pass, in the call's order.
static void writeStencilOp(Walk*, const StateRow& row, const GLint* v, int) {
    glStencilOpSeparate(row.target, static_cast<GLenum>(v[0]), static_cast<GLenum>(v[1]), static_cast<GLenum>(v[2]));
}
static void writePolygonOffset(Walk*, const StateRow&, const GLint* v, int) {
    glPolygonOffset(asFloat(v[0]), asFloat(v[1]));
}
static void writeLineWidth(Walk*, const StateRow&, const GLint* v, int) {
    glLineWidth(asFloat(v[0]));
}
// The value is a float kept by its bits, the invert flag a plain integer: the two rows of the
// group are read by different queries.
static void writeSampleCoverage(Walk*, const StateRow&, const GLint* v, int) {
    glSampleCoverage(asFloat(v[0]), asBoolean(v[1]));
}
// The hint's query name is also the name it is set by, so pname serves both ways. writePixelStore
// relies on the same.
static void writeHint(Walk*, const StateRow& row, const GLint* v, int) {
    glHint(row.pname, static_cast<GLenum>(v[0]));
}
static void writePixelStore(Walk*, const StateRow& row, const GLint* v, int) {
    glPixelStorei(row.pname, v[0]);
}
static void writeMinSampleShading(Walk*, const StateRow&, const GLint* v, int) {
    glMinSampleShading(asFloat(v[0]));
}
static void writeBoundingBox(Walk*, const StateRow&, const GLint* v, int) {
    glPrimitiveBoundingBox(asFloat(v[0]), asFloat(v[1]), asFloat(v[2]), asFloat(v[3]), asFloat(v[4]),
                           asFloat(v[5]), asFloat(v[6]), asFloat(v[7]));
}
// A transform feedback left running would fail every later draw and the
// binding of the app's object: it is ended.
static void writeFeedbackActive(Walk*, const StateRow&, const GLint* v, int) {
    // Asked again here instead of trusting the state written from: glEndTransformFeedback is an
    // error when nothing is running.
    GLint active = 0;
    glGetIntegerv(GL_TRANSFORM_FEEDBACK_ACTIVE, &active);
    // Only ends a feedback the saved state did not have. One that the app had running and that has
    // since ended is not begun again.
    if (active != 0 && v[0] == 0) glEndTransformFeedback();
}
// Comes after writeFeedbackActive in the table, since GL refuses to bind another feedback object
// while one is active and not paused.
static void writeTransformFeedback(Walk*, const StateRow&, const GLint* v, int) {
    glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, static_cast<GLuint>(v[0]));
}
// The query targets, in the rows' order; the two occlusion targets cannot be
// active together, so every query that differs ends before any begins. The
// app's query is begun again: its count starts over.
static void writeQueries(Walk* walk, const StateRow& row, const GLint* v, int) {
    // The fourth target, primitives generated, exists from ES 3.2 on; asking for it earlier would
    // leave a GL error.
    const int targets = (walk->limits->features & NEED_ES32) ? 4 : 3;
    GLint current[4] = {};
    for (int i = 0; i < targets; ++i) {
        // Steps from the group's head row to the rows after it in ROWS, so the four query rows
        // must stay next to each other and in this order.
        glGetQueryiv((&row)[i].target, GL_CURRENT_QUERY, &current[i]);
        // The query GL has now decides, not the one saved before: ending a target that has no
        // active query is an error.
        if (current[i] != v[i] && current[i] != 0) glEndQuery((&row)[i].target);
    }
    for (int i = 0; i < targets; ++i) {
        if (current[i] != v[i] && v[i] != 0) glBeginQuery((&row)[i].target, static_cast<GLuint>(v[i]));
    }
}
// Applies to the framebuffer bound for reading, so its row has to come after the read
// framebuffer's.
static void writeReadBuffer(Walk*, const StateRow&, const GLint* v, int) {
    glReadBuffer(static_cast<GLenum>(v[0]));
}
// Declared ahead because writeDrawBuffers needs it, while its definition needs LAYOUT, which is
// computed from a table that names writeDrawBuffers.
template <GLenum PNAME>
static GLint contextWord(const AppState& state);
// Sets the list of the draw framebuffer, which an earlier row has already bound.
static void writeDrawBuffers(Walk* walk, const StateRow&, const GLint* v, int) {
    // The default framebuffer takes one.
    const GLsizei count = contextWord<GL_DRAW_FRAMEBUFFER_BINDING>(*walk->to) != 0 ? walk->limits->drawBuffers : 1;
    GLenum buffers[MAX_DRAW_BUFFERS];
    for (GLsizei i = 0; i < count; ++i) buffers[i] = static_cast<GLenum>(v[i]);
    glDrawBuffers(count, buffers);
}
// The values are buffer, start (two words) and size (two words), five in all. Binding to an index
// also binds the generic target, which is why the target is noted as moved.
static void writeIndexedBuffer(Walk* walk, const StateRow& row, const GLint* v, int index) {
    if (!genericMoved(*walk, row.target) && walk->moved < 4) walk->movedTargets[walk->moved++] = row.target;
    const GLuint buffer = static_cast<GLuint>(v[0]);
    const int64_t start = asInt64(v + 1);
    const int64_t size = asInt64(v + 3);
    // Size 0 is what GL reports for a buffer bound whole, and glBindBufferRange refuses it, so
    // that case goes back through glBindBufferBase. With buffer 0 the start and size were never
    // read and are 0 as well.
    if (buffer == 0 || size == 0) {
        glBindBufferBase(row.target, static_cast<GLuint>(index), buffer);
    } else {
        glBindBufferRange(row.target, static_cast<GLuint>(index), buffer, static_cast<GLintptr>(start),
                          static_cast<GLsizeiptr>(size));
    }
}
// The four words hold float bits, so they are copied as they are, not converted.
static void writeAttributeValue(Walk*, const StateRow&, const GLint* v, int index) {
    GLfloat value[4];
    memcpy(value, v, sizeof value);
    glVertexAttrib4fv(static_cast<GLuint>(index), value);
}
static void writeAttributeEnabled(Walk*, const StateRow&, const GLint* v, int index) {
    if (v[0] != 0) {
        glEnableVertexAttribArray(static_cast<GLuint>(index));
    } else {
        glDisableVertexAttribArray(static_cast<GLuint>(index));
    }
}
// buffer, size, type, normalized, stride, pointer (two words), integer
static void writeAttributePointer(Walk* walk, const StateRow&, const GLint* v, int index) {
    // The pointer was stored as a 64-bit value at words 5 and 6 of the group. It is either an
    // address in client memory or an offset into the buffer, and is handed back unchanged in both
    // cases.
    void* pointer;
    memcpy(&pointer, v + 5, sizeof pointer);
    // glVertexAttribPointer takes its buffer from the GL_ARRAY_BUFFER binding, so the attribute's
    // own buffer has to be bound first.
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(v[0]));
    walk->arrayBufferMoved = true;
    // Integer attributes have a separate call; the other one would make the shader see converted
    // floats. On ES 2 the row for this word does not apply and the word stays 0, so that call is
    // never reached there.
    if (v[7] != 0) {
        glVertexAttribIPointer(static_cast<GLuint>(index), v[1], static_cast<GLenum>(v[2]), v[4], pointer);
    } else {
        glVertexAttribPointer(static_cast<GLuint>(index), v[1], static_cast<GLenum>(v[2]), asBoolean(v[3]), v[4],
                              pointer);
    }
}
static void writeAttributeDivisor(Walk*, const StateRow&, const GLint* v, int index) {
    glVertexAttribDivisor(static_cast<GLuint>(index), static_cast<GLuint>(v[0]));
}
// size, type, normalized, integer, relative offset
static void writeAttributeFormat(Walk*, const StateRow&, const GLint* v, int index) {
    // As with pointers, an integer format needs its own call. The normalized word has no meaning
    // for it and is left out.
    if (v[3] != 0) {
        glVertexAttribIFormat(static_cast<GLuint>(index), v[0], static_cast<GLenum>(v[1]), static_cast<GLuint>(v[4]));
    } else {
        glVertexAttribFormat(static_cast<GLuint>(index), v[0], static_cast<GLenum>(v[1]), asBoolean(v[2]),
                             static_cast<GLuint>(v[4]));
    }
}
static void writeAttributeBinding(Walk*, const StateRow&, const GLint* v, int index) {
    glVertexAttribBinding(static_cast<GLuint>(index), static_cast<GLuint>(v[0]));
}
// buffer, offset (two words), stride
static void writeVertexBuffer(Walk*, const StateRow&, const GLint* v, int index) {
    // The values are buffer at 0, offset at 1 and 2, and stride at 3; the 64-bit offset is why the
    // stride is not at 2.
    glBindVertexBuffer(static_cast<GLuint>(index), static_cast<GLuint>(v[0]), static_cast<GLintptr>(asInt64(v + 1)),
                       v[3]);
}
static void writeBindingDivisor(Walk*, const StateRow&, const GLint* v, int index) {
    glVertexBindingDivisor(static_cast<GLuint>(index), static_cast<GLuint>(v[0]));
}
// Binds on the active unit, which writeSlot has selected before calling this.
static void writeTexture(Walk*, const StateRow& row, const GLint* v, int) {
    glBindTexture(row.target, static_cast<GLuint>(v[0]));
}
// Takes the unit as an argument, unlike textures, so the active unit does not matter to it.
static void writeSampler(Walk*, const StateRow&, const GLint* v, int index) {
    glBindSampler(static_cast<GLuint>(index), static_cast<GLuint>(v[0]));
}
// A parameter row covers several texture targets, so the target comes from the walk, where
// writeSlot put the one of the current record.
static void writeTextureParameter(Walk* walk, const StateRow& row, const GLint* v, int) {
    glTexParameteri(walk->textureTarget, row.pname, v[0]);
}
// Used with 1 value (lod limits, anisotropy) or 4 (border colour). The vector call takes both, and
// the row's count says how many words are valid.
static void writeTextureParameterFloat(Walk* walk, const StateRow& row, const GLint* v, int) {
    GLfloat values[4];
    memcpy(values, v, sizeof(GLfloat) * row.count);
    glTexParameterfv(walk->textureTarget, row.pname, values);
}
// name, level, layered, layer, access, format
static void writeImage(Walk*, const StateRow&, const GLint* v, int index) {
    // For an empty image unit the other values were never read and are 0. Access 0 and format 0
    // are not legal even when unbinding, so legal ones are passed in their place.
    const bool bound = v[0] != 0;
    glBindImageTexture(static_cast<GLuint>(index), static_cast<GLuint>(v[0]), v[1], asBoolean(v[2]), v[3],
                       bound ? static_cast<GLenum>(v[4]) : GL_READ_ONLY, bound ? static_cast<GLenum>(v[5]) : GL_R32UI);
}
static void writeSampleMask(Walk*, const StateRow&, const GLint* v, int index) {
    glSampleMaski(static_cast<GLuint>(index), static_cast<GLbitfield>(v[0]));
}
// Here index is the draw buffer, so blending is switched for that buffer alone, where writeEnable
// switches it for all.
static void writeEnableIndexed(Walk*, const StateRow& row, const GLint* v, int index) {
    if (v[0] != 0) {
        glEnablei(row.target, static_cast<GLuint>(index));
    } else {
        glDisablei(row.target, static_cast<GLuint>(index));
    }
}
static void writeBlendFuncIndexed(Walk*, const StateRow&, const GLint* v, int index) {
    glBlendFuncSeparatei(static_cast<GLuint>(index), static_cast<GLenum>(v[0]), static_cast<GLenum>(v[1]),
                         static_cast<GLenum>(v[2]), static_cast<GLenum>(v[3]));
}
static void writeBlendEquationIndexed(Walk*, const StateRow&, const GLint* v, int index) {
    glBlendEquationSeparatei(static_cast<GLuint>(index), static_cast<GLenum>(v[0]), static_cast<GLenum>(v[1]));
}
static void writeColorMaskIndexed(Walk*, const StateRow&, const GLint* v, int index) {
    glColorMaski(static_cast<GLuint>(index), asBoolean(v[0]), asBoolean(v[1]), asBoolean(v[2]), asBoolean(v[3]));
}
// type, name, level, cube face, layer. Attached again only where it changed:
// the texture's target is not known, and attaching a multisample or array
// texture as 2D would leave an error.
static void writeAttachment(Walk* walk, const StateRow&, const GLint* v, int index) {
    // The attachments belong to the framebuffer bound for drawing, which the context scope has put
    // back by now.
    const GLenum framebuffer = (walk->limits->features & NEED_ES3) ? GL_DRAW_FRAMEBUFFER : GL_FRAMEBUFFER;
    const GLenum attachment = static_cast<GLenum>(GL_COLOR_ATTACHMENT0 + index);
    GLint type = GL_NONE;
    GLint name = 0;
    // What is attached is asked from GL again, because the walk may have no values to compare with
    // when another framebuffer was bound.
    glGetFramebufferAttachmentParameteriv(framebuffer, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
    // An empty attachment has no name to ask for, and ES 2 answers that query with an error; name
    // stays 0, as in the saved state.
    if (type != GL_NONE) {
        glGetFramebufferAttachmentParameteriv(framebuffer, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
    }
    // The same renderbuffer, or still nothing: the name says it all. A texture of the same name
    // may be attached at another level, face or layer and is looked at below.
    if (type == v[0] && name == v[1] && type != GL_TEXTURE) return;
    if (type == GL_TEXTURE && v[0] == GL_TEXTURE && name == v[1]) {
        GLint level = 0;
        GLint face = 0;
        GLint layer = 0;
        glGetFramebufferAttachmentParameteriv(framebuffer, attachment, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LEVEL,
                                              &level);
        glGetFramebufferAttachmentParameteriv(framebuffer, attachment, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE,
                                              &face);
        // The layer query needs ES 3. On ES 2 both the local value and the saved word stay 0, so
        // the comparison below still holds.
        if (walk->limits->features & NEED_ES3) {
            glGetFramebufferAttachmentParameteriv(framebuffer, attachment, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LAYER,
                                                  &layer);
        }
        if (level == v[2] && face == v[3] && layer == v[4]) return;
    }
    if (v[0] == GL_TEXTURE) {
        if (v[4] != 0) {
            glFramebufferTextureLayer(framebuffer, attachment, static_cast<GLuint>(v[1]), v[2], v[4]);
        } else {
            // A cube face is saved as its own target name, and 0 means that the texture is not a
            // cube map, so GL_TEXTURE_2D is used then.
            glFramebufferTexture2D(framebuffer, attachment, v[3] != 0 ? static_cast<GLenum>(v[3]) : GL_TEXTURE_2D,
                                   static_cast<GLuint>(v[1]), v[2]);
        }
    } else {
        // Reached for a renderbuffer or for nothing. Renderbuffer 0 detaches whatever is there, so
        // one call covers both.
        glFramebufferRenderbuffer(framebuffer, attachment, GL_RENDERBUFFER,
                                  v[0] == GL_RENDERBUFFER ? static_cast<GLuint>(v[1]) : 0);
    }
}

// Read only: compared and shown, put back through another row.
static void writeNothing(Walk*, const StateRow&, const GLint*, int) {}

// Short names for the part bits, to keep the table's rows readable.
constexpr unsigned P_PROGRAM = APP_STATE_PROGRAM, P_TEXTURES = APP_STATE_TEXTURES, P_BUFFERS = APP_STATE_BUFFERS,
                   P_ATTRIBUTES = APP_STATE_ATTRIBUTES, P_SCISSOR = APP_STATE_SCISSOR, P_TARGET = APP_STATE_TARGET,
                   P_RASTER = APP_STATE_RASTER, P_PIXEL = APP_STATE_PIXEL_STORE, P_BLEND = APP_STATE_BLEND,
                   P_QUERIES = APP_STATE_QUERIES, P_SHADER = APP_STATE_SHADER_BUFFERS;
// Filters and the s and t wraps. The other sampled parameters use ON_SAMPLED alone, which keeps
// external textures out of their queries.
constexpr unsigned char SAMPLED = ON_SAMPLED | ON_EXTERNAL;  // what external textures take too
// Level range, swizzle and depth stencil mode are the texture's own state, which multisample
// textures have too; filters and wraps are not asked of them.
constexpr unsigned char ANY_TEXTURE = ON_SAMPLED | ON_MULTISAMPLE;

// The state tables of ES 2.0 and 3.2, with the extensions above, row by row.
static constexpr StateRow ROWS[] = {
    // Selections first: the rest is walked through them.
    {"active texture", SCOPE_CONTEXT, READ_INTEGER, 1, 0, 0, P_TEXTURES, GL_ACTIVE_TEXTURE, 0, writeActiveTexture},
    {"vertex array", SCOPE_CONTEXT, READ_INTEGER, 1, 0, NEED_VERTEX_ARRAYS, P_BUFFERS, GL_VERTEX_ARRAY_BINDING, 0,
     writeVertexArray},
    {"array buffer", SCOPE_CONTEXT, READ_INTEGER, 1, 0, 0, P_BUFFERS, GL_ARRAY_BUFFER_BINDING, GL_ARRAY_BUFFER,
     writeBuffer},
    // Before anything a running transform feedback refuses (the program).
    {"transform feedback active", SCOPE_CONTEXT, READ_INTEGER, 1, 0, NEED_ES3, P_QUERIES,
     GL_TRANSFORM_FEEDBACK_ACTIVE, 0, writeFeedbackActive},
    {"transform feedback paused", SCOPE_CONTEXT, READ_INTEGER, 1, 0, NEED_ES3, P_QUERIES,
     GL_TRANSFORM_FEEDBACK_PAUSED, 0, writeNothing},
    {"program", SCOPE_CONTEXT, READ_INTEGER, 1, 0, 0, P_PROGRAM, GL_CURRENT_PROGRAM, 0, writeProgram},
    {"program pipeline", SCOPE_CONTEXT, READ_INTEGER, 1, 0, NEED_ES31, P_PROGRAM, GL_PROGRAM_PIPELINE_BINDING, 0,
     writePipeline},
    // GL_FRAMEBUFFER_BINDING in ES 2.
    {"draw framebuffer", SCOPE_CONTEXT, READ_INTEGER, 1, 0, 0, P_TARGET, GL_DRAW_FRAMEBUFFER_BINDING,
     GL_DRAW_FRAMEBUFFER, writeDrawFramebuffer},
    {"read framebuffer", SCOPE_CONTEXT, READ_INTEGER, 1, 0, NEED_ES3, P_TARGET, GL_READ_FRAMEBUFFER_BINDING,
     GL_READ_FRAMEBUFFER, writeFramebuffer},
    {"draw buffers", SCOPE_CONTEXT, READ_DRAW_BUFFERS, MAX_DRAW_BUFFERS, 0, NEED_ES3, P_TARGET, GL_DRAW_BUFFER0, 0,
     writeDrawBuffers},
    {"read buffer", SCOPE_CONTEXT, READ_INTEGER, 1, 0, NEED_ES3, P_TARGET, GL_READ_BUFFER, 0, writeReadBuffer},
    {"renderbuffer", SCOPE_CONTEXT, READ_INTEGER, 1, 0, 0, P_TARGET, GL_RENDERBUFFER_BINDING, 0, writeRenderbuffer},
    {"viewport", SCOPE_CONTEXT, READ_INTEGER, 4, 0, 0, P_TARGET, GL_VIEWPORT, 0, writeViewport},
    {"scissor test", SCOPE_CONTEXT, READ_ENABLED, 1, 0, 0, P_SCISSOR, 0, GL_SCISSOR_TEST, writeEnable},
    {"scissor box", SCOPE_CONTEXT, READ_INTEGER, 4, 0, 0, P_SCISSOR, GL_SCISSOR_BOX, 0, writeScissor},
    {"cull face", SCOPE_CONTEXT, READ_ENABLED, 1, 0, 0, P_RASTER, 0, GL_CULL_FACE, writeEnable},
    {"depth test", SCOPE_CONTEXT, READ_ENABLED, 1, 0, 0, P_RASTER, 0, GL_DEPTH_TEST, writeEnable},
    {"dither", SCOPE_CONTEXT, READ_ENABLED, 1, 0, 0, P_RASTER, 0, GL_DITHER, writeEnable},
    {"polygon offset fill", SCOPE_CONTEXT, READ_ENABLED, 1, 0, 0, P_RASTER, 0, GL_POLYGON_OFFSET_FILL, writeEnable},
    {"sample alpha to coverage", SCOPE_CONTEXT, READ_ENABLED, 1, 0, 0, P_RASTER, 0, GL_SAMPLE_ALPHA_TO_COVERAGE,
     writeEnable},
    {"sample coverage", SCOPE_CONTEXT, READ_ENABLED, 1, 0, 0, P_RASTER, 0, GL_SAMPLE_COVERAGE, writeEnable},
    {"stencil test", SCOPE_CONTEXT, READ_ENABLED, 1, 0, 0, P_RASTER, 0, GL_STENCIL_TEST, writeEnable},
    {"rasterizer discard", SCOPE_CONTEXT, READ_ENABLED, 1, 0, NEED_ES3, P_RASTER, 0, GL_RASTERIZER_DISCARD,
     writeEnable},
    {"primitive restart", SCOPE_CONTEXT, READ_ENABLED, 1, 0, NEED_ES3, P_RASTER, 0,
     GL_PRIMITIVE_RESTART_FIXED_INDEX, writeEnable},
    {"sample mask", SCOPE_CONTEXT, READ_ENABLED, 1, 0, NEED_ES31, P_RASTER, 0, GL_SAMPLE_MASK, writeEnable},
    {"sample shading", SCOPE_CONTEXT, READ_ENABLED, 1, 0, NEED_ES32, P_RASTER, 0, GL_SAMPLE_SHADING, writeEnable},
    {"min sample shading", SCOPE_CONTEXT, READ_FLOAT, 1, 0, NEED_ES32, P_RASTER, GL_MIN_SAMPLE_SHADING_VALUE, 0,
     writeMinSampleShading},
    {"primitive bounding box", SCOPE_CONTEXT, READ_FLOAT, 8, 0, NEED_ES32, P_RASTER, GL_PRIMITIVE_BOUNDING_BOX, 0,
     writeBoundingBox},
    {"colour mask", SCOPE_CONTEXT, READ_INTEGER, 4, 0, 0, P_RASTER, GL_COLOR_WRITEMASK, 0, writeColorMask},
    {"depth mask", SCOPE_CONTEXT, READ_INTEGER, 1, 0, 0, P_RASTER, GL_DEPTH_WRITEMASK, 0, writeDepthMask},
    {"stencil write mask", SCOPE_CONTEXT, READ_INTEGER, 1, 0, 0, P_RASTER, GL_STENCIL_WRITEMASK, GL_FRONT,
     writeStencilMask},
    {"stencil back write mask", SCOPE_CONTEXT, READ_INTEGER, 1, 0, 0, P_RASTER, GL_STENCIL_BACK_WRITEMASK, GL_BACK,
     writeStencilMask},
    {"clear colour", SCOPE_CONTEXT, READ_FLOAT, 4, 0, 0, P_RASTER, GL_COLOR_CLEAR_VALUE, 0, writeClearColor},
    {"clear depth", SCOPE_CONTEXT, READ_FLOAT, 1, 0, 0, P_RASTER, GL_DEPTH_CLEAR_VALUE, 0, writeClearDepth},
    {"clear stencil", SCOPE_CONTEXT, READ_INTEGER, 1, 0, 0, P_RASTER, GL_STENCIL_CLEAR_VALUE, 0, writeClearStencil},
    {"depth func", SCOPE_CONTEXT, READ_INTEGER, 1, 0, 0, P_RASTER, GL_DEPTH_FUNC, 0, writeDepthFunc},
    {"depth range", SCOPE_CONTEXT, READ_FLOAT, 2, 0, 0, P_RASTER, GL_DEPTH_RANGE, 0, writeDepthRange},
    {"cull face mode", SCOPE_CONTEXT, READ_INTEGER, 1, 0, 0, P_RASTER, GL_CULL_FACE_MODE, 0, writeCullFace},
    {"front face", SCOPE_CONTEXT, READ_INTEGER, 1, 0, 0, P_RASTER, GL_FRONT_FACE, 0, writeFrontFace},
    {"stencil func", SCOPE_CONTEXT, READ_INTEGER, 1, 0, 0, P_RASTER, GL_STENCIL_FUNC, GL_FRONT, writeStencilFunc},
    {"stencil ref", SCOPE_CONTEXT, READ_INTEGER, 1, 0, 0, P_RASTER, GL_STENCIL_REF, 0, nullptr},
    {"stencil value mask", SCOPE_CONTEXT, READ_INTEGER, 1, 0, 0, P_RASTER, GL_STENCIL_VALUE_MASK, 0, nullptr},
    {"stencil fail", SCOPE_CONTEXT, READ_INTEGER, 1, 0, 0, P_RASTER, GL_STENCIL_FAIL, GL_FRONT, writeStencilOp},
    {"stencil depth fail", SCOPE_CONTEXT, READ_INTEGER, 1, 0, 0, P_RASTER, GL_STENCIL_PASS_DEPTH_FAIL, 0, nullptr},
    {"stencil depth pass", SCOPE_CONTEXT, READ_INTEGER, 1, 0, 0, P_RASTER, GL_STENCIL_PASS_DEPTH_PASS, 0, nullptr},
    {"stencil back func", SCOPE_CONTEXT, READ_INTEGER, 1, 0, 0, P_RASTER, GL_STENCIL_BACK_FUNC, GL_BACK,
     writeStencilFunc},
    {"stencil back ref", SCOPE_CONTEXT, READ_INTEGER, 1, 0, 0, P_RASTER, GL_STENCIL_BACK_REF, 0, nullptr},
    {"stencil back value mask", SCOPE_CONTEXT, READ_INTEGER, 1, 0, 0, P_RASTER, GL_STENCIL_BACK_VALUE_MASK, 0,
     nullptr},
    {"stencil back fail", SCOPE_CONTEXT, READ_INTEGER, 1, 0, 0, P_RASTER, GL_STENCIL_BACK_FAIL, GL_BACK,
     writeStencilOp},
    {"stencil back depth fail", SCOPE_CONTEXT, READ_INTEGER, 1, 0, 0, P_RASTER, GL_STENCIL_BACK_PASS_DEPTH_FAIL, 0,
     nullptr},
    {"stencil back depth pass", SCOPE_CONTEXT, READ_INTEGER, 1, 0, 0, P_RASTER, GL_STENCIL_BACK_PASS_DEPTH_PASS, 0,
     nullptr},
    {"polygon offset factor", SCOPE_CONTEXT, READ_FLOAT, 1, 0, 0, P_RASTER, GL_POLYGON_OFFSET_FACTOR, 0,
     writePolygonOffset},
    {"polygon offset units", SCOPE_CONTEXT, READ_FLOAT, 1, 0, 0, P_RASTER, GL_POLYGON_OFFSET_UNITS, 0, nullptr},
    {"line width", SCOPE_CONTEXT, READ_FLOAT, 1, 0, 0, P_RASTER, GL_LINE_WIDTH, 0, writeLineWidth},
    {"sample coverage value", SCOPE_CONTEXT, READ_FLOAT, 1, 0, 0, P_RASTER, GL_SAMPLE_COVERAGE_VALUE, 0,
     writeSampleCoverage},
    {"sample coverage invert", SCOPE_CONTEXT, READ_INTEGER, 1, 0, 0, P_RASTER, GL_SAMPLE_COVERAGE_INVERT, 0, nullptr},
    {"generate mipmap hint", SCOPE_CONTEXT, READ_INTEGER, 1, 0, 0, P_RASTER, GL_GENERATE_MIPMAP_HINT, 0, writeHint},
    {"fragment shader derivative hint", SCOPE_CONTEXT, READ_INTEGER, 1, 0, NEED_DERIVATIVE_HINT, P_RASTER,
     GL_FRAGMENT_SHADER_DERIVATIVE_HINT, 0, writeHint},
    {"blend", SCOPE_CONTEXT, READ_ENABLED, 1, 0, 0, P_BLEND, 0, GL_BLEND, writeEnable},
    {"blend colour", SCOPE_CONTEXT, READ_FLOAT, 4, 0, 0, P_BLEND, GL_BLEND_COLOR, 0, writeBlendColor},
    {"blend src rgb", SCOPE_CONTEXT, READ_INTEGER, 1, 0, 0, P_BLEND, GL_BLEND_SRC_RGB, 0, writeBlendFunc},
    {"blend dst rgb", SCOPE_CONTEXT, READ_INTEGER, 1, 0, 0, P_BLEND, GL_BLEND_DST_RGB, 0, nullptr},
    {"blend src alpha", SCOPE_CONTEXT, READ_INTEGER, 1, 0, 0, P_BLEND, GL_BLEND_SRC_ALPHA, 0, nullptr},
    {"blend dst alpha", SCOPE_CONTEXT, READ_INTEGER, 1, 0, 0, P_BLEND, GL_BLEND_DST_ALPHA, 0, nullptr},
    {"blend equation rgb", SCOPE_CONTEXT, READ_INTEGER, 1, 0, 0, P_BLEND, GL_BLEND_EQUATION_RGB, 0,
     writeBlendEquation},
    {"blend equation alpha", SCOPE_CONTEXT, READ_INTEGER, 1, 0, 0, P_BLEND, GL_BLEND_EQUATION_ALPHA, 0, nullptr},
    {"pack alignment", SCOPE_CONTEXT, READ_INTEGER, 1, 0, 0, P_PIXEL, GL_PACK_ALIGNMENT, 0, writePixelStore},
    {"unpack alignment", SCOPE_CONTEXT, READ_INTEGER, 1, 0, 0, P_PIXEL, GL_UNPACK_ALIGNMENT, 0, writePixelStore},
    {"pack row length", SCOPE_CONTEXT, READ_INTEGER, 1, 0, NEED_PACK_SUBIMAGE, P_PIXEL, GL_PACK_ROW_LENGTH, 0,
     writePixelStore},
    {"pack skip rows", SCOPE_CONTEXT, READ_INTEGER, 1, 0, NEED_PACK_SUBIMAGE, P_PIXEL, GL_PACK_SKIP_ROWS, 0,
     writePixelStore},
    {"pack skip pixels", SCOPE_CONTEXT, READ_INTEGER, 1, 0, NEED_PACK_SUBIMAGE, P_PIXEL, GL_PACK_SKIP_PIXELS, 0,
     writePixelStore},
    {"unpack row length", SCOPE_CONTEXT, READ_INTEGER, 1, 0, NEED_UNPACK_SUBIMAGE, P_PIXEL, GL_UNPACK_ROW_LENGTH, 0,
     writePixelStore},
    {"unpack skip rows", SCOPE_CONTEXT, READ_INTEGER, 1, 0, NEED_UNPACK_SUBIMAGE, P_PIXEL, GL_UNPACK_SKIP_ROWS, 0,
     writePixelStore},
    {"unpack skip pixels", SCOPE_CONTEXT, READ_INTEGER, 1, 0, NEED_UNPACK_SUBIMAGE, P_PIXEL, GL_UNPACK_SKIP_PIXELS, 0,
     writePixelStore},
    {"unpack image height", SCOPE_CONTEXT, READ_INTEGER, 1, 0, NEED_ES3, P_PIXEL, GL_UNPACK_IMAGE_HEIGHT, 0,
     writePixelStore},
    {"unpack skip images", SCOPE_CONTEXT, READ_INTEGER, 1, 0, NEED_ES3, P_PIXEL, GL_UNPACK_SKIP_IMAGES, 0,
     writePixelStore},
    {"pixel pack buffer", SCOPE_CONTEXT, READ_INTEGER, 1, 0, NEED_ES3, P_PIXEL, GL_PIXEL_PACK_BUFFER_BINDING,
     GL_PIXEL_PACK_BUFFER, writeBuffer},
    {"pixel unpack buffer", SCOPE_CONTEXT, READ_INTEGER, 1, 0, NEED_ES3, P_PIXEL, GL_PIXEL_UNPACK_BUFFER_BINDING,
     GL_PIXEL_UNPACK_BUFFER, writeBuffer},
    {"query any samples passed", SCOPE_CONTEXT, READ_QUERY, 1, 0, NEED_ES3, P_QUERIES, 0, GL_ANY_SAMPLES_PASSED,
     writeQueries},
    {"query any samples passed conservative", SCOPE_CONTEXT, READ_QUERY, 1, 0, NEED_ES3, P_QUERIES, 0,
     GL_ANY_SAMPLES_PASSED_CONSERVATIVE, nullptr},
    {"query primitives written", SCOPE_CONTEXT, READ_QUERY, 1, 0, NEED_ES3, P_QUERIES, 0,
     GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN, nullptr},
    {"query primitives generated", SCOPE_CONTEXT, READ_QUERY, 1, 0, NEED_ES32, P_QUERIES, 0, GL_PRIMITIVES_GENERATED,
     nullptr},
    // The feedback object's own bindings follow it.
    {"transform feedback", SCOPE_CONTEXT, READ_INTEGER, 1, 0, NEED_ES3, P_QUERIES, GL_TRANSFORM_FEEDBACK_BINDING, 0,
     writeTransformFeedback},

    {"buffer", SCOPE_FEEDBACK, READ_INDEXED, 1, 0, NEED_ES3, P_SHADER, GL_TRANSFORM_FEEDBACK_BUFFER_BINDING,
     GL_TRANSFORM_FEEDBACK_BUFFER, writeIndexedBuffer},
    {"start", SCOPE_FEEDBACK, READ_INDEXED_64, 2, IF_BOUND, NEED_ES3, P_SHADER, GL_TRANSFORM_FEEDBACK_BUFFER_START, 0,
     nullptr},
    {"size", SCOPE_FEEDBACK, READ_INDEXED_64, 2, IF_BOUND, NEED_ES3, P_SHADER, GL_TRANSFORM_FEEDBACK_BUFFER_SIZE, 0,
     nullptr},
    {"buffer", SCOPE_UNIFORM, READ_INDEXED, 1, 0, NEED_ES3, P_SHADER, GL_UNIFORM_BUFFER_BINDING, GL_UNIFORM_BUFFER,
     writeIndexedBuffer},
    {"start", SCOPE_UNIFORM, READ_INDEXED_64, 2, IF_BOUND, NEED_ES3, P_SHADER, GL_UNIFORM_BUFFER_START, 0, nullptr},
    {"size", SCOPE_UNIFORM, READ_INDEXED_64, 2, IF_BOUND, NEED_ES3, P_SHADER, GL_UNIFORM_BUFFER_SIZE, 0, nullptr},
    {"buffer", SCOPE_ATOMIC, READ_INDEXED, 1, 0, NEED_ES31, P_SHADER, GL_ATOMIC_COUNTER_BUFFER_BINDING,
     GL_ATOMIC_COUNTER_BUFFER, writeIndexedBuffer},
    {"start", SCOPE_ATOMIC, READ_INDEXED_64, 2, IF_BOUND, NEED_ES31, P_SHADER, GL_ATOMIC_COUNTER_BUFFER_START, 0,
     nullptr},
    {"size", SCOPE_ATOMIC, READ_INDEXED_64, 2, IF_BOUND, NEED_ES31, P_SHADER, GL_ATOMIC_COUNTER_BUFFER_SIZE, 0,
     nullptr},
    {"buffer", SCOPE_STORAGE, READ_INDEXED, 1, 0, NEED_ES31, P_SHADER, GL_SHADER_STORAGE_BUFFER_BINDING,
     GL_SHADER_STORAGE_BUFFER, writeIndexedBuffer},
    {"start", SCOPE_STORAGE, READ_INDEXED_64, 2, IF_BOUND, NEED_ES31, P_SHADER, GL_SHADER_STORAGE_BUFFER_START, 0,
     nullptr},
    {"size", SCOPE_STORAGE, READ_INDEXED_64, 2, IF_BOUND, NEED_ES31, P_SHADER, GL_SHADER_STORAGE_BUFFER_SIZE, 0,
     nullptr},

    // After the indexed ones, which move them.
    {"transform feedback buffer", SCOPE_BUFFERS, READ_INTEGER, 1, 0, NEED_ES3, P_SHADER,
     GL_TRANSFORM_FEEDBACK_BUFFER_BINDING, GL_TRANSFORM_FEEDBACK_BUFFER, writeBuffer},
    {"uniform buffer", SCOPE_BUFFERS, READ_INTEGER, 1, 0, NEED_ES3, P_SHADER, GL_UNIFORM_BUFFER_BINDING,
     GL_UNIFORM_BUFFER, writeBuffer},
    {"atomic counter buffer", SCOPE_BUFFERS, READ_INTEGER, 1, 0, NEED_ES31, P_SHADER,
     GL_ATOMIC_COUNTER_BUFFER_BINDING, GL_ATOMIC_COUNTER_BUFFER, writeBuffer},
    {"shader storage buffer", SCOPE_BUFFERS, READ_INTEGER, 1, 0, NEED_ES31, P_SHADER,
     GL_SHADER_STORAGE_BUFFER_BINDING, GL_SHADER_STORAGE_BUFFER, writeBuffer},
    {"copy read buffer", SCOPE_BUFFERS, READ_INTEGER, 1, 0, NEED_ES3, P_SHADER, GL_COPY_READ_BUFFER_BINDING,
     GL_COPY_READ_BUFFER, writeBuffer},
    {"copy write buffer", SCOPE_BUFFERS, READ_INTEGER, 1, 0, NEED_ES3, P_SHADER, GL_COPY_WRITE_BUFFER_BINDING,
     GL_COPY_WRITE_BUFFER, writeBuffer},
    {"dispatch indirect buffer", SCOPE_BUFFERS, READ_INTEGER, 1, 0, NEED_ES31, P_SHADER,
     GL_DISPATCH_INDIRECT_BUFFER_BINDING, GL_DISPATCH_INDIRECT_BUFFER, writeBuffer},
    {"draw indirect buffer", SCOPE_BUFFERS, READ_INTEGER, 1, 0, NEED_ES31, P_SHADER, GL_DRAW_INDIRECT_BUFFER_BINDING,
     GL_DRAW_INDIRECT_BUFFER, writeBuffer},
    {"texture buffer", SCOPE_BUFFERS, READ_INTEGER, 1, 0, NEED_ES32, P_SHADER, GL_TEXTURE_BUFFER_BINDING,
     GL_TEXTURE_BUFFER, writeBuffer},

    {"value", SCOPE_ATTRIBUTE_VALUE, READ_ATTRIBUTE_FLOAT, 4, 0, 0, P_ATTRIBUTES, GL_CURRENT_VERTEX_ATTRIB, 0,
     writeAttributeValue},

    {"element array buffer", SCOPE_VERTEX_ARRAY, READ_INTEGER, 1, 0, 0, P_BUFFERS, GL_ELEMENT_ARRAY_BUFFER_BINDING,
     GL_ELEMENT_ARRAY_BUFFER, writeBuffer},

    {"enabled", SCOPE_ARRAY_ATTRIBUTE, READ_ATTRIBUTE, 1, 0, 0, P_ATTRIBUTES, GL_VERTEX_ATTRIB_ARRAY_ENABLED, 0,
     writeAttributeEnabled},
    {"buffer", SCOPE_ARRAY_ATTRIBUTE, READ_ATTRIBUTE, 1, 0, NEED_POINTER_FORM, P_ATTRIBUTES,
     GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, 0, writeAttributePointer},
    {"size", SCOPE_ARRAY_ATTRIBUTE, READ_ATTRIBUTE, 1, 0, NEED_POINTER_FORM, P_ATTRIBUTES,
     GL_VERTEX_ATTRIB_ARRAY_SIZE, 0, nullptr},
    {"type", SCOPE_ARRAY_ATTRIBUTE, READ_ATTRIBUTE, 1, 0, NEED_POINTER_FORM, P_ATTRIBUTES,
     GL_VERTEX_ATTRIB_ARRAY_TYPE, 0, nullptr},
    {"normalized", SCOPE_ARRAY_ATTRIBUTE, READ_ATTRIBUTE, 1, 0, NEED_POINTER_FORM, P_ATTRIBUTES,
     GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, 0, nullptr},
    {"stride", SCOPE_ARRAY_ATTRIBUTE, READ_ATTRIBUTE, 1, 0, NEED_POINTER_FORM, P_ATTRIBUTES,
     GL_VERTEX_ATTRIB_ARRAY_STRIDE, 0, nullptr},
    {"pointer", SCOPE_ARRAY_ATTRIBUTE, READ_ATTRIBUTE_POINTER, 2, 0, NEED_POINTER_FORM, P_ATTRIBUTES,
     GL_VERTEX_ATTRIB_ARRAY_POINTER, 0, nullptr},
    {"integer", SCOPE_ARRAY_ATTRIBUTE, READ_ATTRIBUTE, 1, 0, NEED_POINTER_FORM | NEED_ES3, P_ATTRIBUTES,
     GL_VERTEX_ATTRIB_ARRAY_INTEGER, 0, nullptr},
    {"divisor", SCOPE_ARRAY_ATTRIBUTE, READ_ATTRIBUTE, 1, 0, NEED_POINTER_FORM | NEED_ES3, P_ATTRIBUTES,
     GL_VERTEX_ATTRIB_ARRAY_DIVISOR, 0, writeAttributeDivisor},
    {"size", SCOPE_ARRAY_ATTRIBUTE, READ_ATTRIBUTE, 1, 0, NEED_BINDING_FORM, P_ATTRIBUTES,
     GL_VERTEX_ATTRIB_ARRAY_SIZE, 0, writeAttributeFormat},
    {"type", SCOPE_ARRAY_ATTRIBUTE, READ_ATTRIBUTE, 1, 0, NEED_BINDING_FORM, P_ATTRIBUTES,
     GL_VERTEX_ATTRIB_ARRAY_TYPE, 0, nullptr},
    {"normalized", SCOPE_ARRAY_ATTRIBUTE, READ_ATTRIBUTE, 1, 0, NEED_BINDING_FORM, P_ATTRIBUTES,
     GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, 0, nullptr},
    {"integer", SCOPE_ARRAY_ATTRIBUTE, READ_ATTRIBUTE, 1, 0, NEED_BINDING_FORM, P_ATTRIBUTES,
     GL_VERTEX_ATTRIB_ARRAY_INTEGER, 0, nullptr},
    {"relative offset", SCOPE_ARRAY_ATTRIBUTE, READ_ATTRIBUTE, 1, 0, NEED_BINDING_FORM, P_ATTRIBUTES,
     GL_VERTEX_ATTRIB_RELATIVE_OFFSET, 0, nullptr},
    {"binding", SCOPE_ARRAY_ATTRIBUTE, READ_ATTRIBUTE, 1, 0, NEED_BINDING_FORM, P_ATTRIBUTES,
     GL_VERTEX_ATTRIB_BINDING, 0, writeAttributeBinding},

    {"buffer", SCOPE_VERTEX_BINDING, READ_INDEXED, 1, 0, NEED_BINDING_FORM, P_ATTRIBUTES, GL_VERTEX_BINDING_BUFFER, 0,
     writeVertexBuffer},
    {"offset", SCOPE_VERTEX_BINDING, READ_INDEXED_64, 2, 0, NEED_BINDING_FORM, P_ATTRIBUTES, GL_VERTEX_BINDING_OFFSET,
     0, nullptr},
    {"stride", SCOPE_VERTEX_BINDING, READ_INDEXED, 1, 0, NEED_BINDING_FORM, P_ATTRIBUTES, GL_VERTEX_BINDING_STRIDE, 0,
     nullptr},
    {"divisor", SCOPE_VERTEX_BINDING, READ_INDEXED, 1, 0, NEED_BINDING_FORM, P_ATTRIBUTES, GL_VERTEX_BINDING_DIVISOR,
     0, writeBindingDivisor},

    {"2D", SCOPE_UNIT, READ_INTEGER, 1, 0, 0, P_TEXTURES, GL_TEXTURE_BINDING_2D, GL_TEXTURE_2D, writeTexture},
    {"cube", SCOPE_UNIT, READ_INTEGER, 1, 0, 0, P_TEXTURES, GL_TEXTURE_BINDING_CUBE_MAP, GL_TEXTURE_CUBE_MAP,
     writeTexture},
    {"3D", SCOPE_UNIT, READ_INTEGER, 1, 0, NEED_TEXTURE_3D, P_TEXTURES, GL_TEXTURE_BINDING_3D, GL_TEXTURE_3D,
     writeTexture},
    {"2D array", SCOPE_UNIT, READ_INTEGER, 1, 0, NEED_ES3, P_TEXTURES, GL_TEXTURE_BINDING_2D_ARRAY,
     GL_TEXTURE_2D_ARRAY, writeTexture},
    {"2D multisample", SCOPE_UNIT, READ_INTEGER, 1, 0, NEED_ES31, P_TEXTURES, GL_TEXTURE_BINDING_2D_MULTISAMPLE,
     GL_TEXTURE_2D_MULTISAMPLE, writeTexture},
    {"2D multisample array", SCOPE_UNIT, READ_INTEGER, 1, 0, NEED_ES32, P_TEXTURES,
     GL_TEXTURE_BINDING_2D_MULTISAMPLE_ARRAY, GL_TEXTURE_2D_MULTISAMPLE_ARRAY, writeTexture},
    {"cube map array", SCOPE_UNIT, READ_INTEGER, 1, 0, NEED_ES32, P_TEXTURES, GL_TEXTURE_BINDING_CUBE_MAP_ARRAY,
     GL_TEXTURE_CUBE_MAP_ARRAY, writeTexture},
    {"buffer", SCOPE_UNIT, READ_INTEGER, 1, 0, NEED_ES32, P_TEXTURES, GL_TEXTURE_BINDING_BUFFER, GL_TEXTURE_BUFFER,
     writeTexture},
    {"external", SCOPE_UNIT, READ_INTEGER, 1, 0, NEED_EXTERNAL, P_TEXTURES, GL_TEXTURE_BINDING_EXTERNAL_OES,
     GL_TEXTURE_EXTERNAL_OES, writeTexture},
    {"sampler", SCOPE_UNIT, READ_INTEGER, 1, 0, NEED_ES3, P_TEXTURES, GL_SAMPLER_BINDING, 0, writeSampler},

    {"min filter", SCOPE_TEXTURE, READ_TEXTURE, 1, SAMPLED, 0, P_TEXTURES, GL_TEXTURE_MIN_FILTER, 0,
     writeTextureParameter},
    {"mag filter", SCOPE_TEXTURE, READ_TEXTURE, 1, SAMPLED, 0, P_TEXTURES, GL_TEXTURE_MAG_FILTER, 0,
     writeTextureParameter},
    {"wrap s", SCOPE_TEXTURE, READ_TEXTURE, 1, SAMPLED, 0, P_TEXTURES, GL_TEXTURE_WRAP_S, 0, writeTextureParameter},
    {"wrap t", SCOPE_TEXTURE, READ_TEXTURE, 1, SAMPLED, 0, P_TEXTURES, GL_TEXTURE_WRAP_T, 0, writeTextureParameter},
    {"wrap r", SCOPE_TEXTURE, READ_TEXTURE, 1, ON_SAMPLED, NEED_ES3, P_TEXTURES, GL_TEXTURE_WRAP_R, 0,
     writeTextureParameter},
    {"min lod", SCOPE_TEXTURE, READ_TEXTURE_FLOAT, 1, ON_SAMPLED, NEED_ES3, P_TEXTURES, GL_TEXTURE_MIN_LOD, 0,
     writeTextureParameterFloat},
    {"max lod", SCOPE_TEXTURE, READ_TEXTURE_FLOAT, 1, ON_SAMPLED, NEED_ES3, P_TEXTURES, GL_TEXTURE_MAX_LOD, 0,
     writeTextureParameterFloat},
    {"base level", SCOPE_TEXTURE, READ_TEXTURE, 1, ANY_TEXTURE, NEED_ES3, P_TEXTURES, GL_TEXTURE_BASE_LEVEL, 0,
     writeTextureParameter},
    {"max level", SCOPE_TEXTURE, READ_TEXTURE, 1, ANY_TEXTURE, NEED_MAX_LEVEL, P_TEXTURES, GL_TEXTURE_MAX_LEVEL, 0,
     writeTextureParameter},
    {"compare mode", SCOPE_TEXTURE, READ_TEXTURE, 1, ON_SAMPLED, NEED_ES3, P_TEXTURES, GL_TEXTURE_COMPARE_MODE, 0,
     writeTextureParameter},
    {"compare func", SCOPE_TEXTURE, READ_TEXTURE, 1, ON_SAMPLED, NEED_ES3, P_TEXTURES, GL_TEXTURE_COMPARE_FUNC, 0,
     writeTextureParameter},
    {"swizzle r", SCOPE_TEXTURE, READ_TEXTURE, 1, ANY_TEXTURE, NEED_ES3, P_TEXTURES, GL_TEXTURE_SWIZZLE_R, 0,
     writeTextureParameter},
    {"swizzle g", SCOPE_TEXTURE, READ_TEXTURE, 1, ANY_TEXTURE, NEED_ES3, P_TEXTURES, GL_TEXTURE_SWIZZLE_G, 0,
     writeTextureParameter},
    {"swizzle b", SCOPE_TEXTURE, READ_TEXTURE, 1, ANY_TEXTURE, NEED_ES3, P_TEXTURES, GL_TEXTURE_SWIZZLE_B, 0,
     writeTextureParameter},
    {"swizzle a", SCOPE_TEXTURE, READ_TEXTURE, 1, ANY_TEXTURE, NEED_ES3, P_TEXTURES, GL_TEXTURE_SWIZZLE_A, 0,
     writeTextureParameter},
    {"depth stencil mode", SCOPE_TEXTURE, READ_TEXTURE, 1, ANY_TEXTURE, NEED_ES31, P_TEXTURES,
     GL_DEPTH_STENCIL_TEXTURE_MODE, 0, writeTextureParameter},
    {"border colour", SCOPE_TEXTURE, READ_TEXTURE_FLOAT, 4, ON_SAMPLED, NEED_BORDER, P_TEXTURES,
     GL_TEXTURE_BORDER_COLOR, 0, writeTextureParameterFloat},
    {"max anisotropy", SCOPE_TEXTURE, READ_TEXTURE_FLOAT, 1, ON_SAMPLED, NEED_ANISOTROPY, P_TEXTURES,
     GL_TEXTURE_MAX_ANISOTROPY_EXT, 0, writeTextureParameterFloat},
    {"srgb decode", SCOPE_TEXTURE, READ_TEXTURE, 1, ON_SAMPLED, NEED_SRGB_DECODE, P_TEXTURES,
     GL_TEXTURE_SRGB_DECODE_EXT, 0, writeTextureParameter},

    {"name", SCOPE_IMAGE, READ_INDEXED, 1, 0, NEED_ES31, P_SHADER, GL_IMAGE_BINDING_NAME, 0, writeImage},
    {"level", SCOPE_IMAGE, READ_INDEXED, 1, IF_BOUND, NEED_ES31, P_SHADER, GL_IMAGE_BINDING_LEVEL, 0, nullptr},
    {"layered", SCOPE_IMAGE, READ_INDEXED, 1, IF_BOUND, NEED_ES31, P_SHADER, GL_IMAGE_BINDING_LAYERED, 0, nullptr},
    {"layer", SCOPE_IMAGE, READ_INDEXED, 1, IF_BOUND, NEED_ES31, P_SHADER, GL_IMAGE_BINDING_LAYER, 0, nullptr},
    {"access", SCOPE_IMAGE, READ_INDEXED, 1, IF_BOUND, NEED_ES31, P_SHADER, GL_IMAGE_BINDING_ACCESS, 0, nullptr},
    {"format", SCOPE_IMAGE, READ_INDEXED, 1, IF_BOUND, NEED_ES31, P_SHADER, GL_IMAGE_BINDING_FORMAT, 0, nullptr},

    {"value", SCOPE_SAMPLE_MASK, READ_INDEXED, 1, 0, NEED_ES31, P_RASTER, GL_SAMPLE_MASK_VALUE, 0, writeSampleMask},

    // After the context's blending, which sets every draw buffer's.
    {"blend", SCOPE_DRAW_BUFFER, READ_ENABLED_INDEXED, 1, 0, NEED_ES32, P_BLEND, 0, GL_BLEND, writeEnableIndexed},
    {"blend src rgb", SCOPE_DRAW_BUFFER, READ_INDEXED, 1, 0, NEED_ES32, P_BLEND, GL_BLEND_SRC_RGB, 0,
     writeBlendFuncIndexed},
    {"blend dst rgb", SCOPE_DRAW_BUFFER, READ_INDEXED, 1, 0, NEED_ES32, P_BLEND, GL_BLEND_DST_RGB, 0, nullptr},
    {"blend src alpha", SCOPE_DRAW_BUFFER, READ_INDEXED, 1, 0, NEED_ES32, P_BLEND, GL_BLEND_SRC_ALPHA, 0, nullptr},
    {"blend dst alpha", SCOPE_DRAW_BUFFER, READ_INDEXED, 1, 0, NEED_ES32, P_BLEND, GL_BLEND_DST_ALPHA, 0, nullptr},
    {"blend equation rgb", SCOPE_DRAW_BUFFER, READ_INDEXED, 1, 0, NEED_ES32, P_BLEND, GL_BLEND_EQUATION_RGB, 0,
     writeBlendEquationIndexed},
    {"blend equation alpha", SCOPE_DRAW_BUFFER, READ_INDEXED, 1, 0, NEED_ES32, P_BLEND, GL_BLEND_EQUATION_ALPHA, 0,
     nullptr},
    {"colour mask", SCOPE_DRAW_BUFFER, READ_INDEXED, 4, 0, NEED_ES32, P_RASTER, GL_COLOR_WRITEMASK, 0,
     writeColorMaskIndexed},

    {"type", SCOPE_ATTACHMENT, READ_ATTACHMENT, 1, 0, 0, P_TARGET, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, 0,
     writeAttachment},
    {"name", SCOPE_ATTACHMENT, READ_ATTACHMENT, 1, IF_BOUND, 0, P_TARGET, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, 0,
     nullptr},
    {"level", SCOPE_ATTACHMENT, READ_ATTACHMENT, 1, IF_TEXTURE, 0, P_TARGET, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LEVEL, 0,
     nullptr},
    {"cube face", SCOPE_ATTACHMENT, READ_ATTACHMENT, 1, IF_TEXTURE, 0, P_TARGET,
     GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE, 0, nullptr},
    {"layer", SCOPE_ATTACHMENT, READ_ATTACHMENT, 1, IF_TEXTURE, NEED_ES3, P_TARGET,
     GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LAYER, 0, nullptr},
};
// Counted from the table, so adding a row needs no other number changed, as long as the assertions
// below still hold.
constexpr int ROW_COUNT = sizeof ROWS / sizeof ROWS[0];

// Where each row's words and each scope's rows are, from the table alone.
struct Layout {
    int rowWord[ROW_COUNT];  // within one instance of its scope
    int group[ROW_COUNT];    // the row its group begins with
    // Per scope: its rows are first up to but not including end, stride is the words of one slot,
    // and base is where slot 0 begins in AppState's words.
    int first[SCOPES], end[SCOPES], stride[SCOPES], base[SCOPES];
    // Words the whole table takes with every slot of every scope in use.
    int words;
};

// Two passes: the first gives each row its place in a slot and adds up the strides, the second
// lays the scopes out one after another. A uniform buffer slot has 1 + 2 + 2 = 5 words, so its 96
// slots take 480.
static constexpr Layout makeLayout() {
    Layout layout{};
    // Marks a scope as having no rows, so that the first row found sets its start and
    // scopesAreContiguous can reject an empty scope.
    for (int s = 0; s < SCOPES; ++s) layout.first[s] = layout.end[s] = -1;
    for (int r = 0; r < ROW_COUNT; ++r) {
        const int s = ROWS[r].scope;
        if (layout.first[s] < 0) layout.first[s] = r;
        layout.end[s] = r + 1;
        // The stride so far is the row's offset. For a pointer-form attribute, enabled gets word
        // 0, buffer 1, size 2, type 3, normalized 4, stride 5 and pointer 6 and 7.
        layout.rowWord[r] = layout.stride[s];
        layout.stride[s] += ROWS[r].count;
        // A row with a write function begins a group, and a row without one takes the group of the
        // row before it. Row 0 is named to stop the lookup from going below the table.
        layout.group[r] = ROWS[r].write != nullptr || r == 0 ? r : layout.group[r - 1];
    }
    for (int s = 0; s < SCOPES; ++s) {
        layout.base[s] = layout.words;
        // Room is taken for every slot, used or not, so a word has the same place in all states
        // and two states can be compared by memcmp.
        layout.words += layout.stride[s] * SCOPE_SLOTS[s];
    }
    return layout;
}
static constexpr Layout LAYOUT = makeLayout();

// The longest scope's row count, which sizes the list of applying rows that saveWith keeps on the
// stack.
static constexpr int mostScopeRows() {
    int most = 0;
    for (int s = 0; s < SCOPES; ++s) {
        if (LAYOUT.end[s] - LAYOUT.first[s] > most) most = LAYOUT.end[s] - LAYOUT.first[s];
    }
    return most;
}
static constexpr int MAX_SCOPE_ROWS = mostScopeRows();
// slots is an array of single bytes, so its size in bytes is the number of scopes it can count.
static_assert(SCOPES <= sizeof(AppState::slots), "a slot count per scope");
static_assert(LAYOUT.words <= APP_STATE_WORDS, "AppState holds the whole table");

// Checks what the walks take for granted: the rows of a scope stand together in one range, and
// each range starts with a row that has a write function. A null row at the start would belong to
// a group of another scope.
static constexpr bool scopesAreContiguous() {
    for (int r = 1; r < ROW_COUNT; ++r) {
        if (ROWS[r].scope < ROWS[r - 1].scope) return false;
    }
    for (int s = 0; s < SCOPES; ++s) {
        if (LAYOUT.first[s] < 0 || ROWS[LAYOUT.first[s]].write == nullptr) return false;
    }
    return true;
}
static_assert(scopesAreContiguous(), "rows in scope order, each scope beginning a group");

// The position of a context value in the table, or -1. The scope is compared too, because names
// such as GL_BLEND_SRC_RGB and GL_UNIFORM_BUFFER_BINDING also appear in other scopes.
static constexpr int contextRow(GLenum pname) {
    for (int r = 0; r < ROW_COUNT; ++r) {
        if (ROWS[r].scope == SCOPE_CONTEXT && ROWS[r].pname == pname) return r;
    }
    return -1;
}

// The selections the table begins with, read before the walk.
static constexpr int FIRST_UNSELECTING_ROW = contextRow(GL_ARRAY_BUFFER_BINDING) + 1;
// saveWith reads these three itself and starts the table after them. A row put in front of or
// between them would be skipped by every save, so the build fails instead.
static_assert(contextRow(GL_ACTIVE_TEXTURE) == 0 && contextRow(GL_VERTEX_ARRAY_BINDING) == 1 &&
                  FIRST_UNSELECTING_ROW == 3,
              "the selections first");

// A context row's word, found when compiled: the walks ask for these often.
template <GLenum PNAME>
static GLint contextWord(const AppState& state) {
    constexpr int row = contextRow(PNAME);
    // Asking for a value that has no context row fails the build rather than reading a wrong word.
    static_assert(row >= 0, "a context row");
    // The scope has one slot, so the base and the row's offset are enough. A value whose part was
    // not saved, or that the context does not have, reads as 0; the three selections are always
    // filled.
    return state.words[LAYOUT.base[SCOPE_CONTEXT] + LAYOUT.rowWord[row]];
}

static const GLint* slotWords(const AppState& state, int scope, int slot) {
    // For uniform buffer 2, with a stride of 5, that is the scope's base + 10.
    return state.words + LAYOUT.base[scope] + slot * LAYOUT.stride[scope];
}

// The texture target of a bound-texture record, and the rows that apply to it.
static GLenum recordTarget(unsigned short key) {
    // A key holds the unit in its high byte and, in the low byte, the row's position within the
    // unit scope. Unit 3 with a 3D texture, the third row there, is 3 << 8 | 2 = 770.
    return ROWS[LAYOUT.first[SCOPE_UNIT] + (key & 0xff)].target;
}
// One ON_ bit per target, matched with a row's flags. Asking a target for a parameter it does not
// have would leave a GL error.
static unsigned char recordClass(GLenum target) {
    switch (target) {
        case GL_TEXTURE_2D_MULTISAMPLE:
        case GL_TEXTURE_2D_MULTISAMPLE_ARRAY: return ON_MULTISAMPLE;
        case GL_TEXTURE_EXTERNAL_OES: return ON_EXTERNAL;
        // Buffer textures have no parameters, so no row matches them and findBoundTextures makes
        // no record of them.
        case GL_TEXTURE_BUFFER: return 0;
        default: return ON_SAMPLED;
    }
}

// The index GL takes for a slot of a scope: the unit, the attribute, the binding.
static int slotIndex(const AppState& state, int scope, int slot) {
    // The scope holds all attributes of the bound array and then all of the default one, so slot
    // APP_STATE_MAX_ATTRIBUTES + 2 is attribute 2 of the default array.
    if (scope == SCOPE_ARRAY_ATTRIBUTE) return slot % APP_STATE_MAX_ATTRIBUTES;
    // A record's slot is only its place in the list; the unit it was found on is in the key.
    if (scope == SCOPE_TEXTURE) return state.boundTextureKeys[slot] >> 8;
    return slot;
}

// Whether the save filled this slot. Slots that it did not fill are zero and must not be written
// or taken for values GL had.
static bool slotSaved(const AppState& state, int scope, int slot) {
    if (scope == SCOPE_ARRAY_ATTRIBUTE) {
        // Both halves of the slot number are checked: its array must be among the one or two
        // saved, and its attribute below the count asked for.
        return slot / APP_STATE_MAX_ATTRIBUTES < state.slots[SCOPE_VERTEX_ARRAY] &&
               slot % APP_STATE_MAX_ATTRIBUTES < state.attributeCount;
    }
    if (scope == SCOPE_TEXTURE) return slot < state.boundTextures;
    return slot < state.slots[scope];
}

// The vertex array a slot belongs to: 0 the bound one, 1 the default one.
static int slotArray(int scope, int slot) {
    if (scope == SCOPE_VERTEX_ARRAY) return slot;
    if (scope == SCOPE_ARRAY_ATTRIBUTE) return slot / APP_STATE_MAX_ATTRIBUTES;
    return 0;
}

// Whether a row applies to a slot, in the context the state was saved in.
static bool rowApplies(const AppState& state, const StateRow& row, int scope, int slot) {
    // A row of a part that was not saved never applies, so its zero words are neither compared nor
    // written.
    if ((row.part & state.parts) == 0) return false;
    unsigned features = state.features;
    if (scope == SCOPE_VERTEX_ARRAY || scope == SCOPE_ARRAY_ATTRIBUTE || scope == SCOPE_VERTEX_BINDING) {
        // Only slots of the app's own array count as bound here. Array 0 is the default one, even
        // when it sits in the slot of the bound array.
        const bool bound = slotArray(scope, slot) == 0 && contextWord<GL_VERTEX_ARRAY_BINDING>(state) != 0;
        // With array 7 bound on ES 3.2, its slots use formats and bindings, while the default
        // array, saved as slot 1, uses pointers. On ES 3.0 both use pointers.
        features |= (bound && (features & NEED_ES31)) ? NEED_BINDING_FORM : NEED_POINTER_FORM;
    }
    // Nonzero when a needed bit is missing. The "integer" row needs the pointer form and ES 3; on
    // ES 2 the ES 3 bit is left over, so the row is skipped.
    if ((row.need & ~features) != 0) return false;
    if (scope == SCOPE_TEXTURE) return (row.flags & recordClass(recordTarget(state.boundTextureKeys[slot]))) != 0;
    return true;
}

// --- Save

// Inlined into the walks: a call per row is a good part of a save.
static inline __attribute__((always_inline)) void readRow(const ContextLimits& limits, const StateRow& row, GLint* v,
                                                         int index, GLenum target) {
    // Eight is the longest float row, the primitive bounding box.
    GLfloat floats[8];
    switch (row.read) {
        case READ_INTEGER: glGetIntegerv(row.pname, v); break;
        case READ_FLOAT:
            glGetFloatv(row.pname, floats);
            // The bits are kept rather than a rounded integer, so fractions survive and asFloat
            // gets the same value back.
            memcpy(v, floats, sizeof(GLfloat) * row.count);
            break;
        case READ_ENABLED: v[0] = glIsEnabled(row.target); break;
        case READ_ENABLED_INDEXED: v[0] = glIsEnabledi(row.target, static_cast<GLuint>(index)); break;
        case READ_INDEXED: glGetIntegeri_v(row.pname, static_cast<GLuint>(index), v); break;
        case READ_INDEXED_64: {
            GLint64 value = 0;
            // Read into a real GLint64 and then copied, since v is aligned for 32-bit words only.
            glGetInteger64i_v(row.pname, static_cast<GLuint>(index), &value);
            memcpy(v, &value, sizeof value);
            break;
        }
        case READ_ATTRIBUTE: glGetVertexAttribiv(static_cast<GLuint>(index), row.pname, v); break;
        case READ_ATTRIBUTE_FLOAT:
            glGetVertexAttribfv(static_cast<GLuint>(index), row.pname, floats);
            memcpy(v, floats, sizeof(GLfloat) * row.count);
            break;
        case READ_ATTRIBUTE_POINTER: {
            void* pointer = nullptr;
            glGetVertexAttribPointerv(static_cast<GLuint>(index), row.pname, &pointer);
            // Widened to 64 bits so that the row takes two words whatever the size of a pointer
            // is.
            const int64_t value = static_cast<int64_t>(reinterpret_cast<intptr_t>(pointer));
            memcpy(v, &value, sizeof value);
            break;
        }
        case READ_QUERY: glGetQueryiv(row.target, GL_CURRENT_QUERY, v); break;
        case READ_TEXTURE: glGetTexParameteriv(target, row.pname, v); break;
        case READ_TEXTURE_FLOAT:
            glGetTexParameterfv(target, row.pname, floats);
            memcpy(v, floats, sizeof(GLfloat) * row.count);
            break;
        case READ_ATTACHMENT:
            // ES 2 knows only GL_FRAMEBUFFER. On ES 3 the draw binding is named, as it may differ
            // from the read binding.
            glGetFramebufferAttachmentParameteriv((limits.features & NEED_ES3) ? GL_DRAW_FRAMEBUFFER : GL_FRAMEBUFFER,
                                                  static_cast<GLenum>(GL_COLOR_ATTACHMENT0 + index), row.pname, v);
            break;
        case READ_DRAW_BUFFERS:
            // Only as many as the context has; the rest of the row's MAX_DRAW_BUFFERS words stay 0
            // from the memset in saveWith.
            for (int i = 0; i < limits.drawBuffers; ++i) glGetIntegerv(static_cast<GLenum>(GL_DRAW_BUFFER0 + i), v + i);
            break;
    }
}

// How many slots of a scope the context and the state saved so far call for.
static int slotsToSave(const AppState& state, const ContextLimits& l, int scope) {
    // Counts may depend on words that were saved in an earlier scope, so this is called scope by
    // scope during the walk and not once in front of it.
    switch (scope) {
        case SCOPE_FEEDBACK: return l.feedbackBindings;
        case SCOPE_UNIFORM: return l.uniformBindings;
        case SCOPE_ATOMIC: return l.atomicBindings;
        case SCOPE_STORAGE: return l.storageBindings;
        case SCOPE_ATTRIBUTE_VALUE: return state.attributeCount;
        // With array 0 bound the bound and the default array are the same one, and a single slot
        // holds it.
        case SCOPE_VERTEX_ARRAY: return contextWord<GL_VERTEX_ARRAY_BINDING>(state) != 0 ? 2 : 1;
        case SCOPE_VERTEX_BINDING:
            // Bindings are saved only for an array of the app's. The default array is saved in
            // pointer form, where each attribute carries its own buffer and stride.
            return contextWord<GL_VERTEX_ARRAY_BINDING>(state) != 0 ? l.vertexBindings : 0;
        case SCOPE_UNIT: return state.textureUnits;
        case SCOPE_IMAGE: return l.imageUnits;
        case SCOPE_SAMPLE_MASK: return l.sampleMaskWords;
        // Blending and colour masks per draw buffer exist from ES 3.2 on; before that the context
        // rows cover them.
        case SCOPE_DRAW_BUFFER: return (l.features & NEED_ES32) ? l.drawBuffers : 0;
        // Framebuffer 0 is the window's or pbuffer's surface, which has no attachments to change.
        case SCOPE_ATTACHMENT: return contextWord<GL_DRAW_FRAMEBUFFER_BINDING>(state) != 0 ? l.colorAttachments : 0;
        default: return 1;
    }
}

// The texture a bound-texture record is of.
static GLint recordTexture(const AppState& state, unsigned short key) {
    // Follows the key back to the unit slot and reads the texture name there, so the names are
    // kept once and not copied into the records.
    return slotWords(state, SCOPE_UNIT, key >> 8)[LAYOUT.rowWord[LAYOUT.first[SCOPE_UNIT] + (key & 0xff)]];
}

// Whether `state` has a record of this texture on this target, on any unit.
static bool hasRecordOf(const AppState& state, int target, GLint texture) {
    // The unit is left out on purpose: parameters belong to the texture, so it is the same record
    // wherever the texture is bound.
    for (int i = 0; i < state.boundTextures; ++i) {
        const unsigned short key = state.boundTextureKeys[i];
        if ((key & 0xff) == target && recordTexture(state, key) == texture) return true;
    }
    return false;
}

// Unit and target of every texture bound on a saved unit: their parameters
// are saved next; unit 0's camera texture among them. Read to be put back
// (`only` given), only the textures `only` has records of: the parameters
// of any other are not put back.
static void findBoundTextures(AppState* state, const AppState* only) {
    state->boundTextures = 0;
    const int first = LAYOUT.first[SCOPE_UNIT];
    for (int unit = 0; unit < state->slots[SCOPE_UNIT]; ++unit) {
        const GLint* v = slotWords(*state, SCOPE_UNIT, unit);
        for (int r = first; r < LAYOUT.end[SCOPE_UNIT]; ++r) {
            // Passes over the sampler row, which is not a texture, empty bindings, and buffer
            // textures, which have no parameters.
            if (ROWS[r].write != writeTexture || v[LAYOUT.rowWord[r]] == 0 || recordClass(ROWS[r].target) == 0) {
                continue;
            }
            if (only != nullptr && !hasRecordOf(*only, r - first, v[LAYOUT.rowWord[r]])) continue;
            // The list is full: textures found after this point get no record, so their parameters
            // are not part of the state.
            if (state->boundTextures == APP_STATE_MAX_BOUND_TEXTURES) return;
            // A texture bound on two units gets two records with the same values; the second finds
            // nothing to change when the state is written.
            state->boundTextureKeys[state->boundTextures++] = static_cast<unsigned short>(unit << 8 | (r - first));
        }
    }
}

// Fills state from GL in table order. It has to move the active unit and the bound vertex array to
// read through them, and puts both back at the end. The counts are clamped here, so a caller may
// pass more than the context has.
static void saveWith(const ContextLimits& l, AppState* state, unsigned parts, int textureUnits, int attributeCount,
                     const AppState* only = nullptr) {
    memset(state, 0, sizeof *state);  // states are compared word by word
    state->parts = parts & APP_STATE_ALL;
    // Kept with the state, so rowApplies later chooses the same rows without asking the context.
    state->features = l.features;
    // Selections move as scopes are read; the active unit and the vertex
    // array are read first whatever the parts, to be put back.
    GLint activeTexture = GL_TEXTURE0;
    GLint vertexArray = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture);
    // Up to the active unit at least: work that binds without choosing a
    // unit binds there.
    if (textureUnits <= activeTexture - GL_TEXTURE0) textureUnits = activeTexture - GL_TEXTURE0 + 1;
    // The units kept, after the step above raised them to include the active one. A caller asking
    // for 1 unit while unit 3 is active gets 4, if the context has that many.
    state->textureUnits = textureUnits < 0 ? 0 : textureUnits > l.units ? l.units : textureUnits;
    state->attributeCount = attributeCount < 0 ? 0 : attributeCount > l.attributes ? l.attributes : attributeCount;
    // Stays 0 without vertex array support, which every later test reads as the default array.
    if (l.features & NEED_VERTEX_ARRAYS) glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
    GLint arrayBuffer = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
    // Kept whatever the parts: restores move them and put them back.
    state->words[LAYOUT.base[SCOPE_CONTEXT] + LAYOUT.rowWord[contextRow(GL_ACTIVE_TEXTURE)]] = activeTexture;
    state->words[LAYOUT.base[SCOPE_CONTEXT] + LAYOUT.rowWord[contextRow(GL_VERTEX_ARRAY_BINDING)]] = vertexArray;
    state->words[LAYOUT.base[SCOPE_CONTEXT] + LAYOUT.rowWord[contextRow(GL_ARRAY_BUFFER_BINDING)]] = arrayBuffer;
    // What GL has selected while the walk goes on, so that a selection is made only where the next
    // slot needs another one.
    GLint unit = activeTexture - GL_TEXTURE0;
    GLint array = vertexArray;
    for (int scope = 0; scope < SCOPES; ++scope) {
        // The records are found just before their scope, when the unit scope has saved all
        // bindings they are built from.
        if (scope == SCOPE_TEXTURE) findBoundTextures(state, only);
        const int slots = scope == SCOPE_TEXTURE ? state->boundTextures : slotsToSave(*state, l, scope);
        // These two scopes have no byte in slots: records are counted by boundTextures, and array
        // attributes follow from the vertex array slots and attributeCount.
        if (scope != SCOPE_TEXTURE && scope != SCOPE_ARRAY_ATTRIBUTE) {
            state->slots[scope] = static_cast<unsigned char>(slots);
        }
        // Array attributes leave gaps where fewer than the maximum are saved, so every slot is
        // visited and slotSaved drops the unused ones.
        const int total = scope == SCOPE_ARRAY_ATTRIBUTE ? SCOPE_SLOTS[scope] : slots;
        const bool inVertexArray =
            scope == SCOPE_VERTEX_ARRAY || scope == SCOPE_ARRAY_ATTRIBUTE || scope == SCOPE_VERTEX_BINDING;
        // The rows that apply depend on the scope and, within it, only on the
        // kind of slot (its vertex array's form, its texture's class).
        int rows[MAX_SCOPE_ROWS];
        int rowCount = 0;
        int kind = -1;
        for (int slot = 0; slot < total; ++slot) {
            if (!slotSaved(*state, scope, slot)) continue;
            // For vertex arrays the kind is bound or default; for textures it is the target, the
            // low byte of the key. Elsewhere all slots are alike and the rows are chosen once.
            const int slotKind = inVertexArray ? slotArray(scope, slot)
                                 : scope == SCOPE_TEXTURE ? state->boundTextureKeys[slot] & 0xff
                                                          : 0;
            if (slotKind != kind) {
                kind = slotKind;
                rowCount = 0;
                for (int r = LAYOUT.first[scope]; r < LAYOUT.end[scope]; ++r) {
                    // The position test only matters in the context scope: it leaves out the three
                    // selections stored above, which would otherwise be read twice.
                    if (r >= FIRST_UNSELECTING_ROW && rowApplies(*state, ROWS[r], scope, slot)) rows[rowCount++] = r;
                }
            }
            // Happens when the part was not asked for or the context lacks the feature. Leaving
            // here also avoids changing the unit or the array for nothing.
            if (rowCount == 0) continue;
            const int index = slotIndex(*state, scope, slot);
            GLenum target = 0;
            if (scope == SCOPE_TEXTURE) target = recordTarget(state->boundTextureKeys[slot]);
            // Bindings and parameters are read from the active unit. Records are listed by rising
            // unit, so those of one unit share a single switch.
            if ((scope == SCOPE_UNIT || scope == SCOPE_TEXTURE) && unit != index) {
                glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + index));
                unit = index;
            }
            // Slots of the bound array need the app's array and slots of the default one need 0,
            // as attributes and the element buffer are read from whichever is bound.
            const GLint wanted = slotArray(scope, slot) == 0 ? vertexArray : 0;
            if (inVertexArray && array != wanted) {
                bindVertexArray(l, static_cast<GLuint>(wanted));
                array = wanted;
            }
            GLint* v = state->words + LAYOUT.base[scope] + slot * LAYOUT.stride[scope];
            for (int i = 0; i < rowCount; ++i) {
                const StateRow& row = ROWS[rows[i]];
                if ((row.flags & (IF_BOUND | IF_TEXTURE)) != 0) {
                    // The first value of the group, already read because its row comes earlier: a
                    // buffer, an image or the type of an attachment.
                    const GLint first = v[LAYOUT.rowWord[LAYOUT.group[rows[i]]]];
                    // The skipped words stay 0. Asking would be an error in some cases, such as
                    // the texture level of a renderbuffer, and two empty slots stay equal word by
                    // word.
                    if (first == 0 || ((row.flags & IF_TEXTURE) != 0 && first != GL_TEXTURE)) continue;
                }
                readRow(l, row, v + LAYOUT.rowWord[rows[i]], index, target);
            }
        }
    }
    // A save leaves the context as it found it: the unit and the array are the only things that
    // the walk moves.
    if (unit != activeTexture - GL_TEXTURE0) glActiveTexture(static_cast<GLenum>(activeTexture));
    if (array != vertexArray) bindVertexArray(l, static_cast<GLuint>(vertexArray));
}

// Overwrites the whole state. Only the parts named are read, except for the active unit, vertex
// array and array buffer, which are always kept.
void saveAppState(AppState* state, unsigned parts, int textureUnits, int attributeCount) {
    saveWith(contextLimits(), state, parts, textureUnits, attributeCount);
}

// --- Restore, compare, name

// Whether what a scope's slots belong to (a vertex array, a transform
// feedback object, the draw framebuffer) is the same in both states, so
// that their values can be compared.
static bool sameHolder(const AppState& to, const AppState& from, int scope) {
    switch (scope) {
        case SCOPE_FEEDBACK:
            // Buffers at the same index of two feedback objects are different state, so with
            // another object bound nothing can be taken as unchanged.
            return contextWord<GL_TRANSFORM_FEEDBACK_BINDING>(to) == contextWord<GL_TRANSFORM_FEEDBACK_BINDING>(from);
        case SCOPE_VERTEX_ARRAY:
        case SCOPE_ARRAY_ATTRIBUTE:
        case SCOPE_VERTEX_BINDING:
            return contextWord<GL_VERTEX_ARRAY_BINDING>(to) == contextWord<GL_VERTEX_ARRAY_BINDING>(from);
        case SCOPE_ATTACHMENT:
            return contextWord<GL_DRAW_FRAMEBUFFER_BINDING>(to) == contextWord<GL_DRAW_FRAMEBUFFER_BINDING>(from);
        default: return true;
    }
}

// The same for context rows that are a framebuffer's state.
static bool sameRowHolder(const AppState& to, const AppState& from, const StateRow& row) {
    // Draw buffers belong to the draw framebuffer. If both states hold the same list but for
    // different framebuffers, the one bound again may still have another list.
    if (row.pname == GL_DRAW_BUFFER0) {
        return contextWord<GL_DRAW_FRAMEBUFFER_BINDING>(to) == contextWord<GL_DRAW_FRAMEBUFFER_BINDING>(from);
    }
    if (row.pname == GL_READ_BUFFER) {
        return contextWord<GL_READ_FRAMEBUFFER_BINDING>(to) == contextWord<GL_READ_FRAMEBUFFER_BINDING>(from);
    }
    return true;
}

// The slot of `from` that a slot of `to` is compared with: the same slot,
// or for a texture's parameters the same texture on the same target, on any
// unit. Null where there is none.
static inline __attribute__((always_inline)) const GLint* comparedSlot(const AppState& to, const AppState& from,
                                                                      int scope, int slot, bool comparable) {
    // The slots belong to different objects, so there is nothing to compare with, and null makes
    // every group of the slot count as different.
    if (!comparable) return nullptr;
    // A slot that `from` did not save is zero there without GL having had that value, so it is not
    // used for comparison.
    if (scope != SCOPE_TEXTURE) return slotSaved(from, scope, slot) ? slotWords(from, scope, slot) : nullptr;
    const unsigned short key = to.boundTextureKeys[slot];
    for (int other = 0; other < from.boundTextures; ++other) {
        const unsigned short otherKey = from.boundTextureKeys[other];
        // Texture 5 saved on unit 0 and now bound on unit 2 is still found, and its parameters are
        // set only where they changed.
        if ((otherKey & 0xff) == (key & 0xff) && recordTexture(from, otherKey) == recordTexture(to, key)) {
            return slotWords(from, scope, other);
        }
    }
    return nullptr;
}

// Most slots are as they were: one comparison for the slot. Context rows
// and generic buffers have conditions of their own.
static inline __attribute__((always_inline)) bool slotUnchanged(const AppState& to, int scope, int slot,
                                                               const GLint* before) {
    // Buffers are excluded because an indexed binding may have moved them during the walk, context
    // rows because some belong to a framebuffer. writeSlot tests both row by row.
    return before != nullptr && scope != SCOPE_CONTEXT && scope != SCOPE_BUFFERS &&
           memcmp(slotWords(to, scope, slot), before, sizeof(GLint) * size_t(LAYOUT.stride[scope])) == 0;
}

// Calls each group of a slot of `to` that applies where `before`, its slot
// in `from`, differs. Restoring, `from` is what GL holds. Laying over, a
// texture `from` had nowhere bound keeps its parameters: they are not set.
static void writeSlot(Walk* walk, const AppState& from, unsigned parts, bool restoring, int scope, int slot,
                      const GLint* before) {
    const ContextLimits& l = *walk->limits;
    const AppState& to = *walk->to;
    const int index = slotIndex(to, scope, slot);
    const GLint* v = slotWords(to, scope, slot);
    // 22 words, the stride of the texture scope. It has to live as long as this call, because
    // `before` may point to it.
    GLint record[LAYOUT.stride[SCOPE_TEXTURE]];  // a texture's parameters as GL holds them
    if (scope == SCOPE_TEXTURE && before == nullptr) {
        // Laying over leaves such a texture alone. The same goes when texture state is not among
        // the parts, since its unit was then not put back and another texture may be bound there.
        if (!restoring || (parts & P_TEXTURES) == 0) return;
        // Bound nowhere now: its unit has it back (units come first), so it
        // is read there, and only what differs is set.
        if (walk->unit != index) {
            glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + index));
            walk->unit = index;
        }
        // Rows that do not apply must be 0 as in a saved state, or the comparison of the whole
        // slot would see a difference.
        memset(record, 0, sizeof record);
        const GLenum target = recordTarget(to.boundTextureKeys[slot]);
        for (int r = LAYOUT.first[scope]; r < LAYOUT.end[scope]; ++r) {
            if (!rowApplies(to, ROWS[r], scope, slot)) continue;
            readRow(l, ROWS[r], record + LAYOUT.rowWord[r], index, target);
        }
        before = record;
        // The usual end of this path: the texture was unbound but its parameters are as they were,
        // so the cost is the reads only.
        if (slotUnchanged(to, scope, slot, before)) return;
    }
    if (scope == SCOPE_TEXTURE) walk->textureTarget = recordTarget(to.boundTextureKeys[slot]);
    // Goes group by group, not row by row: r is the row with the write function and end is the
    // first row after its group.
    for (int r = LAYOUT.first[scope]; r < LAYOUT.end[scope];) {
        int end = r + 1;
        while (end < LAYOUT.end[scope] && ROWS[end].write == nullptr) ++end;
        const StateRow& row = ROWS[r];
        const int word = LAYOUT.rowWord[r];
        // From the group's first word to the end of its last row. For an indexed buffer that is 3
        // + 2 - 0 = 5: the size row starts at word 3 and has two words.
        const int words = LAYOUT.rowWord[end - 1] + ROWS[end - 1].count - word;
        // Any one reason is enough: nothing to compare with, a value of another framebuffer, a
        // generic buffer moved earlier in this walk, or changed words. Floats are compared by
        // bits, so 0 and -0 differ and cost one extra set.
        const bool differs = before == nullptr || !sameRowHolder(to, from, row) ||
                             (row.write == writeBuffer && genericMoved(*walk, row.target)) ||
                             memcmp(v + word, before + word, sizeof(GLint) * size_t(words)) != 0;
        // Conditions are tested on the head row only, so the rows of a group share its part.
        // writeNothing rows are left out here and are only compared and shown.
        if (differs && (row.part & parts) != 0 && rowApplies(to, row, scope, slot) && row.write != writeNothing) {
            // The selection waits until a group is really written, so a walk that finds nothing
            // changed makes no call at all.
            if ((scope == SCOPE_UNIT || scope == SCOPE_TEXTURE) && walk->unit != index) {
                glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + index));
                walk->unit = index;
            }
            if (scope == SCOPE_VERTEX_ARRAY || scope == SCOPE_ARRAY_ATTRIBUTE || scope == SCOPE_VERTEX_BINDING) {
                // The bound array's own name for slot 0 and the default array for slot 1, the same
                // rule as in saveWith.
                const GLint wanted = slotArray(scope, slot) == 0 ? contextWord<GL_VERTEX_ARRAY_BINDING>(to) : 0;
                if (walk->vertexArray != wanted) {
                    bindVertexArray(l, static_cast<GLuint>(wanted));
                    walk->vertexArray = wanted;
                }
            }
            row.write(walk, row, v + word, index);
        }
        r = end;
    }
}

// Calls visit(scope, slot, before) for each saved slot of `to` that may
// need a write: not as it was in `from`. A texture `from` had bound nowhere
// is visited only when restoring, to be read where its unit has it back.
template <typename Visit>
static void forEachSlotToWrite(const AppState& to, const AppState& from, bool restoring, Visit visit) {
    for (int scope = 0; scope < SCOPES; ++scope) {
        // Asked once per scope, as the answer depends on the bound objects and not on the slot.
        const bool comparable = sameHolder(to, from, scope);
        const int total = scope == SCOPE_TEXTURE ? to.boundTextures : SCOPE_SLOTS[scope];
        for (int slot = 0; slot < total; ++slot) {
            if (!slotSaved(to, scope, slot)) continue;
            const GLint* before = comparedSlot(to, from, scope, slot, comparable);
            // A null `before` means two things. For a texture it is visited when restoring and
            // skipped when laying over; for other scopes slotUnchanged says false for null, so the
            // slot is visited.
            const bool skip = scope == SCOPE_TEXTURE && before == nullptr ? !restoring
                                                                          : slotUnchanged(to, scope, slot, before);
            if (!skip) visit(scope, slot, before);
        }
    }
}

// Writes what differs, in every saved slot or, given changes, in those only.
static void writeState(const ContextLimits& l, const AppState& to, const AppState& from, unsigned parts,
                       bool restoring, const AppStateChanges* changes) {
    // Only what both sides ask for: a part that `to` never saved holds zeros and must not reach
    // GL.
    parts &= to.parts;
    // The unit and the array start unknown (-1), so the first group that needs either one selects
    // it for certain, whatever the caller left.
    Walk walk{&l, &to, -1, -1, false, 0, {}, 0};
    if (changes != nullptr) {
        // The list is in scope order as findAppStateChanges built it, and has to be: indexed
        // buffers must come before the generic ones they move.
        for (int i = 0; i < changes->count; ++i) {
            const int scope = changes->slots[i] >> 8;
            const int slot = changes->slots[i] & 0xff;
            // The comparison is made again here, since the list only says which slots may need a
            // write and not which groups in them.
            writeSlot(&walk, from, parts, restoring, scope, slot,
                      comparedSlot(to, from, scope, slot, sameHolder(to, from, scope)));
        }
    } else {
        forEachSlotToWrite(to, from, restoring, [&](int scope, int slot, const GLint* before) {
            writeSlot(&walk, from, parts, restoring, scope, slot, before);
        });
    }
    // Selections back as the state has them.
    if (walk.unit >= 0 && walk.unit != contextWord<GL_ACTIVE_TEXTURE>(to) - GL_TEXTURE0) {
        glActiveTexture(static_cast<GLenum>(contextWord<GL_ACTIVE_TEXTURE>(to)));
    }
    // Stays -1 when no group touched the vertex array, and then there is nothing to undo.
    if (walk.vertexArray >= 0 && walk.vertexArray != contextWord<GL_VERTEX_ARRAY_BINDING>(to)) {
        bindVertexArray(l, static_cast<GLuint>(contextWord<GL_VERTEX_ARRAY_BINDING>(to)));
    }
    // Done whether or not buffers are among the parts, because it was this walk that moved the
    // binding.
    if (walk.arrayBufferMoved) {
        glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(contextWord<GL_ARRAY_BUFFER_BINDING>(to)));
    }
}

// Reads what GL has now, with the same parts and counts as the saved state, and writes only the
// groups that differ. The state must have been saved in the context that is current, as its object
// names and features are used as they are.
void restoreAppState(const AppState& state) {
    // Reading is cheaper than setting: a set, even to the value GL holds,
    // marks state for the driver to check again at the next draw.
    const ContextLimits& l = contextLimits();
    AppState now;
    // Passing the state as `only` keeps this read short: textures bound in the meantime that it
    // has no record of are not asked for their parameters.
    saveWith(l, &now, state.parts, state.textureUnits, state.attributeCount, &state);
    // Here `from` is what GL really holds, which is what allows restoring to be true: textures
    // bound nowhere now may be read after their unit has them back.
    writeState(l, state, now, state.parts, true, nullptr);
}

// Laying over, only slots that differ are written: those are the slots.
static constexpr int mostSlots() {
    // Adds up the slots of all scopes, the longest list that findAppStateChanges could make.
    int slots = 0;
    for (int scope = 0; scope < SCOPES; ++scope) slots += SCOPE_SLOTS[scope];
    return slots;
}
static_assert(mostSlots() <= APP_STATE_MAX_CHANGES, "AppStateChanges holds every slot");
static constexpr bool slotsFitAByte() {
    for (int scope = 0; scope < SCOPES; ++scope) {
        // Slot 255 is the last that fits in the low byte, so 256 slots are allowed. One more would
        // run into the scope's bits.
        if (SCOPE_SLOTS[scope] > 256) return false;
    }
    return true;
}
static_assert(slotsFitAByte(), "a slot is named by its scope and its slot in 16 bits");

// Makes no GL call, so it can compare states kept from earlier. The context and generic buffer
// slots are always listed, because slotUnchanged never passes them; their groups are compared when
// the list is applied.
void findAppStateChanges(const AppState& to, const AppState& from, AppStateChanges* changes) {
    changes->count = 0;
    forEachSlotToWrite(to, from, false, [&](int scope, int slot, const GLint*) {
        // The array cannot overflow: each slot is visited at most once and the assertion above
        // gives room for all of them. Slot 2 of the unit scope, number 10, becomes 10 << 8 | 2 =
        // 2562.
        changes->slots[changes->count++] = static_cast<unsigned short>(scope << 8 | slot);
    });
}

// Takes `from` as what GL holds and does not check it. Both states must be the ones the list was
// made from, as a texture slot in it is a position in the record list of `to`.
void applyAppStateChanges(const AppState& to, const AppState& from, const AppStateChanges& changes) {
    writeState(contextLimits(), to, from, from.parts, false, &changes);
}

// The name of a row in a slot: "texture unit 3 2D", "attribute 0 size".
static void rowName(const AppState& state, const StateRow& row, int scope, int slot, char (&name)[96]) {
    const int index = slotIndex(state, scope, slot);
    // Only the second slot of the vertex array scopes is named as the default array; when no other
    // array is bound, slot 0 gets no prefix.
    const char* array = slotArray(scope, slot) == 1 ? "default vertex array " : "";
    switch (scope) {
        case SCOPE_FEEDBACK: snprintf(name, sizeof name, "transform feedback buffer %d %s", index, row.name); break;
        case SCOPE_UNIFORM: snprintf(name, sizeof name, "uniform buffer %d %s", index, row.name); break;
        case SCOPE_ATOMIC: snprintf(name, sizeof name, "atomic counter buffer %d %s", index, row.name); break;
        case SCOPE_STORAGE: snprintf(name, sizeof name, "shader storage buffer %d %s", index, row.name); break;
        case SCOPE_ATTRIBUTE_VALUE: snprintf(name, sizeof name, "attribute %d %s", index, row.name); break;
        case SCOPE_VERTEX_ARRAY: snprintf(name, sizeof name, "%s%s", array, row.name); break;
        case SCOPE_ARRAY_ATTRIBUTE: snprintf(name, sizeof name, "%sattribute %d %s", array, index, row.name); break;
        case SCOPE_VERTEX_BINDING: snprintf(name, sizeof name, "vertex binding %d %s", index, row.name); break;
        case SCOPE_UNIT: snprintf(name, sizeof name, "texture unit %d %s", index, row.name); break;
        case SCOPE_TEXTURE:
            // Adds the target's name from the unit scope, as two textures of one unit have the
            // same parameter names: "texture unit 0 2D min filter".
            snprintf(name, sizeof name, "texture unit %d %s %s", index,
                     ROWS[LAYOUT.first[SCOPE_UNIT] + (state.boundTextureKeys[slot] & 0xff)].name, row.name);
            break;
        case SCOPE_IMAGE: snprintf(name, sizeof name, "image unit %d %s", index, row.name); break;
        case SCOPE_SAMPLE_MASK: snprintf(name, sizeof name, "sample mask word %d %s", index, row.name); break;
        case SCOPE_DRAW_BUFFER: snprintf(name, sizeof name, "draw buffer %d %s", index, row.name); break;
        case SCOPE_ATTACHMENT: snprintf(name, sizeof name, "colour attachment %d %s", index, row.name); break;
        default: snprintf(name, sizeof name, "%s", row.name); break;
    }
}

// Writes the row's words as text, separated by spaces: a viewport becomes "0 0 1080 1920". Text
// that does not fit is cut and still ends in a null character.
static void rowValue(const StateRow& row, const GLint* v, char (&text)[160]) {
    size_t used = 0;
    text[0] = '\0';
    // These rows have two words that make one number, so they are printed once and not per word.
    const bool wide = row.read == READ_INDEXED_64 || row.read == READ_ATTRIBUTE_POINTER;
    const bool floats = row.read == READ_FLOAT || row.read == READ_ATTRIBUTE_FLOAT || row.read == READ_TEXTURE_FLOAT;
    for (int i = 0; i < (wide ? 1 : row.count) && used < sizeof text; ++i) {
        const char* gap = i == 0 ? "" : " ";
        int n;
        if (row.pname == GL_ACTIVE_TEXTURE) {
            n = snprintf(text + used, sizeof text - used, "%d", v[0] - GL_TEXTURE0);  // the unit
        } else if (wide) {
            n = snprintf(text + used, sizeof text - used, "%lld", static_cast<long long>(asInt64(v)));
        } else if (floats) {
            n = snprintf(text + used, sizeof text - used, "%s%g", gap, static_cast<double>(asFloat(v[i])));
        } else {
            n = snprintf(text + used, sizeof text - used, "%s%d", gap, v[i]);
        }
        // snprintf returns the length it wanted, not what it wrote, so used may pass the buffer's
        // size. The loop's condition then stops before the remaining size is computed again.
        used += n > 0 ? static_cast<size_t>(n) : 0;
    }
}

// Calls visit for each row of a that applies where b (when given) differs.
static void forEachRow(const AppState& a, const AppState* b,
                       void (*visit)(const AppState& state, const StateRow& row, int scope, int slot, const GLint* v,
                                     void* context),
                       void* context) {
    // Stands in for a slot that b does not have, so each value of a that is not 0 counts as a
    // difference. The widest row has 8 words, so 16 are enough.
    static const GLint NOTHING[16] = {};
    for (int scope = 0; scope < SCOPES; ++scope) {
        const int total = scope == SCOPE_TEXTURE ? a.boundTextures : SCOPE_SLOTS[scope];
        for (int slot = 0; slot < total; ++slot) {
            if (!slotSaved(a, scope, slot)) continue;
            const GLint* v = slotWords(a, scope, slot);
            const GLint* other = nullptr;
            if (b != nullptr) {
                if (scope == SCOPE_TEXTURE) {
                    for (int i = 0; i < b->boundTextures; ++i) {
                        // The key must match exactly, unit and target, unlike in comparedSlot. A
                        // texture that moved to another unit is therefore seen as new there, which
                        // suits a report of what is bound where.
                        if (b->boundTextureKeys[i] == a.boundTextureKeys[slot]) other = slotWords(*b, scope, i);
                    }
                } else {
                    other = slotSaved(*b, scope, slot) ? slotWords(*b, scope, slot) : nullptr;
                }
            }
            for (int r = LAYOUT.first[scope]; r < LAYOUT.end[scope]; ++r) {
                const StateRow& row = ROWS[r];
                if (!rowApplies(a, row, scope, slot)) continue;
                const GLint* value = v + LAYOUT.rowWord[r];
                if (b != nullptr) {
                    // A part that b did not save is 0 there without meaning anything, so it is not
                    // compared.
                    if ((row.part & b->parts) == 0) continue;
                    const GLint* compared = other != nullptr ? other + LAYOUT.rowWord[r] : NOTHING;
                    if (memcmp(value, compared, sizeof(GLint) * row.count) == 0) continue;
                }
                visit(a, row, scope, slot, value, context);
            }
        }
    }
}

// Returns the parts in which the states differ, as APP_STATE_ bits, or 0 when none do. It compares
// values as they were saved, including those that writeState could leave alone.
unsigned appStateDifferences(const AppState& a, const AppState& b) {
    unsigned differ = 0;
    auto note = [](const AppState&, const StateRow& row, int, int, const GLint*, void* context) {
        *static_cast<unsigned*>(context) |= row.part;
    };
    forEachRow(a, &b, note, &differ);
    forEachRow(b, &a, note, &differ);  // slots only b saved
    return differ;
}

// Carries the caller's function and context through forEachRow's plain function pointer. other is
// the state that the second pass checks for slots already reported.
struct DifferenceReport {
    void (*report)(const char* name, void* context);
    void* context;
    const AppState* other;
};

// Reports each differing value by name, in two passes: first a's rows that b has otherwise, then
// b's rows in slots that a did not save. The name lives only for the length of the call, so report
// has to copy it to keep it.
void forEachAppStateDifference(const AppState& a, const AppState& b, void (*report)(const char* name, void* context),
                               void* context) {
    DifferenceReport differences{report, context, &a};
    forEachRow(a, &b,
               [](const AppState& state, const StateRow& row, int scope, int slot, const GLint*, void* context) {
                   char name[96];
                   rowName(state, row, scope, slot, name);
                   const DifferenceReport& d = *static_cast<DifferenceReport*>(context);
                   d.report(name, d.context);
               },
               &differences);
    // What b has in slots a did not save (a texture a had not bound there).
    forEachRow(b, &a,
               [](const AppState& state, const StateRow& row, int scope, int slot, const GLint*, void* context) {
                   const DifferenceReport& d = *static_cast<DifferenceReport*>(context);
                   if (scope == SCOPE_TEXTURE) {
                       for (int i = 0; i < d.other->boundTextures; ++i) {
                           // The first pass has compared this unit and target already; reporting
                           // it again would name the same value twice.
                           if (d.other->boundTextureKeys[i] == state.boundTextureKeys[slot]) return;
                       }
                   } else if (slotSaved(*d.other, scope, slot)) {
                       return;
                   }
                   char name[96];
                   rowName(state, row, scope, slot, name);
                   d.report(name, d.context);
               },
               &differences);
}

// The same kind of carrier as DifferenceReport, for a function that also takes the value as text.
struct EntryVisit {
    void (*visit)(const char* name, const char* value, void* context);
    void* context;
};

// Visits every value the state holds. With no second state given, forEachRow compares nothing and
// passes all rows that apply. Name and value are buffers on the stack, valid during the call only.
void forEachAppStateEntry(const AppState& state, void (*visit)(const char* name, const char* value, void* context),
                          void* context) {
    EntryVisit entries{visit, context};
    forEachRow(state, nullptr,
               [](const AppState& s, const StateRow& row, int scope, int slot, const GLint* v, void* context) {
                   char name[96];
                   char value[160];
                   rowName(s, row, scope, slot, name);
                   rowValue(row, v, value);
                   const EntryVisit& e = *static_cast<EntryVisit*>(context);
                   e.visit(name, value, e.context);
               },
               &entries);
}

// Takes one part bit. Several bits together, or an unknown one, match no case and give the general
// name.
const char* appStatePartName(unsigned part) {
    switch (part) {
        case APP_STATE_PROGRAM: return "the program in use";
        case APP_STATE_TEXTURES: return "texture bindings";
        case APP_STATE_BUFFERS: return "buffer bindings";
        case APP_STATE_ATTRIBUTES: return "vertex attributes";
        case APP_STATE_SCISSOR: return "the scissor test";
        case APP_STATE_TARGET: return "the framebuffer or viewport";
        case APP_STATE_RASTER: return "capabilities, masks or clear values";
        case APP_STATE_BLEND: return "blending";
        case APP_STATE_PIXEL_STORE: return "pixel store";
        case APP_STATE_QUERIES: return "queries or transform feedback";
        case APP_STATE_SHADER_BUFFERS: return "shader buffer or image bindings";
        default: return "GL state";
    }
}

// --- Around the library's own draws and uploads

ClientArrayBindings setAsideArrayBindings() {
    // Gives the library's draws a context where vertex and index pointers mean client memory: no
    // vertex array of the app's bound and no buffer bound. The returned names go to
    // putBackArrayBindings after the draw.
    const ContextLimits& l = contextLimits();
    ClientArrayBindings app = {0, 0, 0};
    if (l.features & NEED_VERTEX_ARRAYS) {
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &app.vertexArray);
        // Done before the element buffer is read, as that binding belongs to the vertex array.
        // What is read and cleared below is then the default array's, and the app's array keeps
        // its own.
        if (app.vertexArray != 0) bindVertexArray(l, 0);
    }
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &app.arrayBuffer);
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &app.elementBuffer);
    // Buffers that are 0 already are not set again, so for an app without buffers this costs only
    // the queries.
    if (app.arrayBuffer != 0) glBindBuffer(GL_ARRAY_BUFFER, 0);
    if (app.elementBuffer != 0) glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    return app;
}

void putBackArrayBindings(const ClientArrayBindings& app) {
    // Undone while the default array is still bound, since this element buffer was taken from it.
    // With the app's array bound first, the buffer would be attached to that one instead.
    if (app.elementBuffer != 0) glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLuint>(app.elementBuffer));
    if (app.arrayBuffer != 0) glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(app.arrayBuffer));
    if (app.vertexArray != 0) bindVertexArray(contextLimits(), static_cast<GLuint>(app.vertexArray));
}

// With the value our uploads need.
static const struct {
    GLenum name;
    GLint value;
    // Features the setting requires; 0 means that ES 2 has it without an extension.
    unsigned need;
} UNPACK_SETTINGS[6] = {
    {GL_UNPACK_ALIGNMENT, 1, 0},
    {GL_UNPACK_ROW_LENGTH, 0, NEED_UNPACK_SUBIMAGE},
    {GL_UNPACK_SKIP_ROWS, 0, NEED_UNPACK_SUBIMAGE},
    {GL_UNPACK_SKIP_PIXELS, 0, NEED_UNPACK_SUBIMAGE},
    {GL_UNPACK_IMAGE_HEIGHT, 0, NEED_ES3},
    {GL_UNPACK_SKIP_IMAGES, 0, NEED_ES3},
};

UnpackSettings setAsideUnpackSettings() {
    // The features are kept in the result, so that putting back goes through the same settings
    // without looking up the context again.
    UnpackSettings app = {contextLimits().features, 0, {}};
    if (app.features & NEED_ES3) {
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &app.unpackBuffer);
        // With an unpack buffer bound, the pointer given to a texture upload is taken as an offset
        // into that buffer and not as an address.
        if (app.unpackBuffer != 0) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    }
    for (int i = 0; i < 6; ++i) {
        if ((UNPACK_SETTINGS[i].need & ~app.features) == 0) {
            // A setting the context lacks is not asked for and its value stays 0.
            // putBackUnpackSettings repeats the same test, so that 0 is never written.
            glGetIntegerv(UNPACK_SETTINGS[i].name, &app.values[i]);
            // Alignment 1 suits rows without padding: 3 RGB pixels are 9 bytes, which an alignment
            // of 4 would read as 12. The other values are 0, so the upload starts at the pointer
            // and takes its row length from the width.
            if (app.values[i] != UNPACK_SETTINGS[i].value) {
                glPixelStorei(UNPACK_SETTINGS[i].name, UNPACK_SETTINGS[i].value);
            }
        }
    }
    return app;
}

// Must run in the context the settings were taken from, after the upload. It writes just the
// settings that were changed, those whose saved value is not the library's own.
void putBackUnpackSettings(const UnpackSettings& app) {
    for (int i = 0; i < 6; ++i) {
        if ((UNPACK_SETTINGS[i].need & ~app.features) == 0 && app.values[i] != UNPACK_SETTINGS[i].value) {
            glPixelStorei(UNPACK_SETTINGS[i].name, app.values[i]);
        }
    }
    // 0 also stands for a context without unpack buffers, so the ES 3 target is never named on ES
    // 2.
    if (app.unpackBuffer != 0) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(app.unpackBuffer));
}
