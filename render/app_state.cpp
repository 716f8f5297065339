/*
 * Takes snapshots of chosen parts of the GL state, compares them and writes them back, so that
 * code sharing a context with the app can leave the app's settings as it found them. A mask of
 * part bits selects what saveAppState reads and is stored in the snapshot; restoring and comparing
 * then touch only parts that were saved. The snapshot also records whether the context was ES 3,
 * which decides the queries and calls made, so it belongs to the context it was taken in. The
 * setAside and putBack pairs are narrower: they store a few bindings or unpack settings and
 * replace them at once.
 */
#include "render/app_state.h"

#include <GLES3/gl3.h>
#include <string.h>

#include "render/gl_context.h"

// Capabilities a draw depends on, ES 2 first; scissor and blending are parts
// of their own.
static const GLenum CAPABILITIES[9] = {
    GL_CULL_FACE,          GL_DEPTH_TEST,        GL_DITHER,
    GL_POLYGON_OFFSET_FILL, GL_SAMPLE_ALPHA_TO_COVERAGE, GL_SAMPLE_COVERAGE,
    GL_STENCIL_TEST,       GL_RASTERIZER_DISCARD, GL_PRIMITIVE_RESTART_FIXED_INDEX,
};
// A count of leading entries in CAPABILITIES, so the table order matters: the last two enums exist
// only in ES 3, and naming them in an ES 2 context raises GL_INVALID_ENUM.
static const int ES2_CAPABILITIES = 7;
static const int ES3_CAPABILITIES = 9;

// The two alignments come first because ES 2 knows only those. Saved values are matched to names
// by index, so save and restore must walk the same order.
static const GLenum PIXEL_STORE[10] = {
    GL_PACK_ALIGNMENT,      GL_UNPACK_ALIGNMENT,   GL_UNPACK_ROW_LENGTH, GL_UNPACK_IMAGE_HEIGHT,
    GL_UNPACK_SKIP_ROWS,    GL_UNPACK_SKIP_PIXELS, GL_UNPACK_SKIP_IMAGES, GL_PACK_ROW_LENGTH,
    GL_PACK_SKIP_ROWS,      GL_PACK_SKIP_PIXELS,
};
static const int ES2_PIXEL_STORE = 2;

static int clamp(int value, int low, int high) {
    return value < low ? low : value > high ? high : value;
}

// The cap keeps the count within what saveAppState will store; if the query writes nothing the
// result is 0.
int vertexAttributeCount() {
    GLint attributes = 0;
    glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &attributes);
    return clamp(attributes, 0, APP_STATE_MAX_ATTRIBUTES);
}

// Capped in the same way, so units beyond APP_STATE_MAX_TEXTURE_UNITS are not covered by a full
// walk.
int combinedTextureUnits() {
    GLint units = 0;
    glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
    return clamp(units, 0, APP_STATE_MAX_TEXTURE_UNITS);
}

static void saveTextures(AppState* state, int units) {
    // Read before the loop, which changes the active unit. The active unit's own bindings are
    // stored apart because it may lie beyond the units walked: with units 2 and GL_TEXTURE5
    // active, the loop reads units 0 and 1 and only these lines record unit 5.
    glGetIntegerv(GL_ACTIVE_TEXTURE, &state->activeTexture);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &state->activeUnit2d);
    glGetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP, &state->activeUnitCube);
    state->textureUnits = units;
    for (int unit = 0; unit < units; ++unit) {
        glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &state->textures2d[unit]);
        glGetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP, &state->texturesCube[unit]);
    }
    // Saving must leave the context as it was, so the app's unit is selected again.
    glActiveTexture(static_cast<GLenum>(state->activeTexture));
}

static void restoreTextures(const AppState& state) {
    for (int unit = 0; unit < state.textureUnits; ++unit) {
        glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(state.textures2d[unit]));
        glBindTexture(GL_TEXTURE_CUBE_MAP, static_cast<GLuint>(state.texturesCube[unit]));
    }
    // Last, so that the app's unit stays selected. Its bindings are written again for the case
    // where the loop did not reach it.
    glActiveTexture(static_cast<GLenum>(state.activeTexture));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(state.activeUnit2d));
    glBindTexture(GL_TEXTURE_CUBE_MAP, static_cast<GLuint>(state.activeUnitCube));
}

// Reads from whichever vertex array is bound now; the caller selects it.
static void readAttributes(bool es3, int count, SavedAttribute* attributes) {
    for (int i = 0; i < count; ++i) {
        SavedAttribute& attribute = attributes[i];
        const GLuint index = static_cast<GLuint>(i);
        // In ES 2 integer and divisor stay 0 from here, which sends writeAttributes down the plain
        // pointer path and makes them compare equal.
        attribute = SavedAttribute{};
        glGetVertexAttribiv(index, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &attribute.enabled);
        glGetVertexAttribiv(index, GL_VERTEX_ATTRIB_ARRAY_SIZE, &attribute.size);
        glGetVertexAttribiv(index, GL_VERTEX_ATTRIB_ARRAY_TYPE, &attribute.type);
        glGetVertexAttribiv(index, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &attribute.normalized);
        glGetVertexAttribiv(index, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &attribute.stride);
        glGetVertexAttribiv(index, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &attribute.buffer);
        glGetVertexAttribPointerv(index, GL_VERTEX_ATTRIB_ARRAY_POINTER, &attribute.pointer);
        if (es3) {
            glGetVertexAttribiv(index, GL_VERTEX_ATTRIB_ARRAY_INTEGER, &attribute.integer);
            glGetVertexAttribiv(index, GL_VERTEX_ATTRIB_ARRAY_DIVISOR, &attribute.divisor);
        }
    }
}

// Writes into the vertex array bound now and leaves GL_ARRAY_BUFFER on the last attribute's
// buffer; restoreAttributes puts that binding right.
static void writeAttributes(bool es3, int count, const SavedAttribute* attributes) {
    for (int i = 0; i < count; ++i) {
        const SavedAttribute& attribute = attributes[i];
        const GLuint index = static_cast<GLuint>(i);
        // The pointer calls record the buffer bound at that moment, so each attribute's own buffer
        // has to be bound first. With a buffer the pointer is an offset into it, with 0 it is a
        // client address.
        glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(attribute.buffer));
        if (attribute.integer != 0) {
            glVertexAttribIPointer(index, attribute.size, static_cast<GLenum>(attribute.type), attribute.stride,
                                   attribute.pointer);
        } else {
            glVertexAttribPointer(index, attribute.size, static_cast<GLenum>(attribute.type),
                                  attribute.normalized != 0 ? GL_TRUE : GL_FALSE, attribute.stride,
                                  attribute.pointer);
        }
        if (es3) glVertexAttribDivisor(index, static_cast<GLuint>(attribute.divisor));
        if (attribute.enabled != 0) {
            glEnableVertexAttribArray(index);
        } else {
            glDisableVertexAttribArray(index);
        }
    }
}

// The bound vertex array's attributes, and the default one's too where the
// app has bound another: the library's client-memory draws go there.
static void saveAttributes(AppState* state, int count) {
    state->attributeCount = count;
    state->attributeArray = 0;
    // Stays 0 in ES 2 core, where the query does not exist.
    if (state->es3) glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &state->attributeArray);
    readAttributes(state->es3, count, state->attributes);
    // With array 0 bound the first read already covered the default one, and defaultAttributes
    // stays zeroed.
    if (state->attributeArray != 0) {
        glBindVertexArray(0);
        readAttributes(state->es3, count, state->defaultAttributes);
        glBindVertexArray(static_cast<GLuint>(state->attributeArray));
    }
}

// Changes attributes only: the vertex array and array buffer bound on entry are bound again at the
// end, so this part can be restored without the buffer part.
static void restoreAttributes(const AppState& state) {
    GLint vertexArray = 0;
    GLint arrayBuffer = 0;
    if (state.es3) glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
    // Can only be nonzero in a snapshot from ES 3, so the unguarded glBindVertexArray is not
    // reached in ES 2.
    if (state.attributeArray != 0) {
        glBindVertexArray(0);
        writeAttributes(state.es3, state.attributeCount, state.defaultAttributes);
    }
    if (state.es3) glBindVertexArray(static_cast<GLuint>(state.attributeArray));
    writeAttributes(state.es3, state.attributeCount, state.attributes);
    // The array buffer binding belongs to the context and not to the vertex array, so it can go
    // back before the array itself.
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer));
    if (state.es3) glBindVertexArray(static_cast<GLuint>(vertexArray));
}

static void saveBlend(AppState* state) {
    state->blendEnabled = glIsEnabled(GL_BLEND);
    glGetFloatv(GL_BLEND_COLOR, state->blendColor);
    // The order is the argument order restoreBlend relies on: entries 0 to 3 for
    // glBlendFuncSeparate, 4 and 5 for glBlendEquationSeparate.
    const GLenum blend[6] = {GL_BLEND_SRC_RGB, GL_BLEND_DST_RGB,        GL_BLEND_SRC_ALPHA,
                             GL_BLEND_DST_ALPHA, GL_BLEND_EQUATION_RGB, GL_BLEND_EQUATION_ALPHA};
    for (int i = 0; i < 6; ++i) glGetIntegerv(blend[i], &state->blend[i]);
}

static void restoreBlend(const AppState& state) {
    if (state.blendEnabled) {
        glEnable(GL_BLEND);
    } else {
        glDisable(GL_BLEND);
    }
    // Written even when blending is off, since the app may enable it later and count on its
    // earlier settings.
    glBlendColor(state.blendColor[0], state.blendColor[1], state.blendColor[2], state.blendColor[3]);
    glBlendFuncSeparate(static_cast<GLenum>(state.blend[0]), static_cast<GLenum>(state.blend[1]),
                        static_cast<GLenum>(state.blend[2]), static_cast<GLenum>(state.blend[3]));
    glBlendEquationSeparate(static_cast<GLenum>(state.blend[4]), static_cast<GLenum>(state.blend[5]));
}

static void saveRaster(AppState* state) {
    const int capabilities = state->es3 ? ES3_CAPABILITIES : ES2_CAPABILITIES;
    // In ES 2 the last two entries keep the zero from saveAppState, so whole-array comparison
    // still works.
    for (int i = 0; i < capabilities; ++i) state->capabilities[i] = glIsEnabled(CAPABILITIES[i]);
    glGetBooleanv(GL_COLOR_WRITEMASK, state->colorMask);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &state->depthMask);
    // Index 0 is the front face and 1 the back, as in the stencil table below.
    glGetIntegerv(GL_STENCIL_WRITEMASK, &state->stencilWriteMask[0]);
    glGetIntegerv(GL_STENCIL_BACK_WRITEMASK, &state->stencilWriteMask[1]);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, state->clearColor);
    glGetFloatv(GL_DEPTH_CLEAR_VALUE, &state->clearDepth);
    glGetIntegerv(GL_STENCIL_CLEAR_VALUE, &state->clearStencil);
    glGetIntegerv(GL_DEPTH_FUNC, &state->depthFunc);
    glGetFloatv(GL_DEPTH_RANGE, state->depthRange);
    glGetIntegerv(GL_CULL_FACE_MODE, &state->cullFace);
    glGetIntegerv(GL_FRONT_FACE, &state->frontFace);
    // One row per face, with the columns function, reference, value mask, stencil fail, depth fail
    // and depth pass. restoreRaster reads them back by these positions.
    const GLenum stencil[2][6] = {
        {GL_STENCIL_FUNC, GL_STENCIL_REF, GL_STENCIL_VALUE_MASK, GL_STENCIL_FAIL, GL_STENCIL_PASS_DEPTH_FAIL,
         GL_STENCIL_PASS_DEPTH_PASS},
        {GL_STENCIL_BACK_FUNC, GL_STENCIL_BACK_REF, GL_STENCIL_BACK_VALUE_MASK, GL_STENCIL_BACK_FAIL,
         GL_STENCIL_BACK_PASS_DEPTH_FAIL, GL_STENCIL_BACK_PASS_DEPTH_PASS},
    };
    for (int face = 0; face < 2; ++face) {
        for (int i = 0; i < 6; ++i) glGetIntegerv(stencil[face][i], &state->stencil[face][i]);
    }
    glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &state->polygonOffset[0]);
    glGetFloatv(GL_POLYGON_OFFSET_UNITS, &state->polygonOffset[1]);
    glGetFloatv(GL_LINE_WIDTH, &state->lineWidth);
    glGetFloatv(GL_SAMPLE_COVERAGE_VALUE, &state->sampleCoverage);
    glGetIntegerv(GL_SAMPLE_COVERAGE_INVERT, &state->sampleCoverageInvert);
}

static void restoreRaster(const AppState& state) {
    const int capabilities = state.es3 ? ES3_CAPABILITIES : ES2_CAPABILITIES;
    // The count comes from the snapshot and not from a new query, so the same entries are written
    // as were read.
    for (int i = 0; i < capabilities; ++i) {
        if (state.capabilities[i]) {
            glEnable(CAPABILITIES[i]);
        } else {
            glDisable(CAPABILITIES[i]);
        }
    }
    glColorMask(state.colorMask[0], state.colorMask[1], state.colorMask[2], state.colorMask[3]);
    glDepthMask(state.depthMask);
    glStencilMaskSeparate(GL_FRONT, static_cast<GLuint>(state.stencilWriteMask[0]));
    glStencilMaskSeparate(GL_BACK, static_cast<GLuint>(state.stencilWriteMask[1]));
    glClearColor(state.clearColor[0], state.clearColor[1], state.clearColor[2], state.clearColor[3]);
    glClearDepthf(state.clearDepth);
    glClearStencil(state.clearStencil);
    glDepthFunc(static_cast<GLenum>(state.depthFunc));
    glDepthRangef(state.depthRange[0], state.depthRange[1]);
    glCullFace(static_cast<GLenum>(state.cullFace));
    glFrontFace(static_cast<GLenum>(state.frontFace));
    // Same order as the rows filled by saveRaster.
    const GLenum faces[2] = {GL_FRONT, GL_BACK};
    for (int face = 0; face < 2; ++face) {
        const GLint* s = state.stencil[face];
        // Columns 0 to 2 go to the function call and 3 to 5 to the operation call. The masks were
        // read as signed ints; the cast gives back the same bits, so -1 becomes a mask of all
        // ones.
        glStencilFuncSeparate(faces[face], static_cast<GLenum>(s[0]), s[1], static_cast<GLuint>(s[2]));
        glStencilOpSeparate(faces[face], static_cast<GLenum>(s[3]), static_cast<GLenum>(s[4]),
                            static_cast<GLenum>(s[5]));
    }
    glPolygonOffset(state.polygonOffset[0], state.polygonOffset[1]);
    glLineWidth(state.lineWidth);
    glSampleCoverage(state.sampleCoverage, state.sampleCoverageInvert != 0 ? GL_TRUE : GL_FALSE);
}

// Reads the chosen parts of the current context. textureUnits and attributeCount matter only when
// their bits are set, and both are clamped to the arrays' limits.
void saveAppState(AppState* state, unsigned parts, int textureUnits, int attributeCount) {
    memset(state, 0, sizeof *state);  // states are compared whole, part by part
    state->parts = parts;
    state->es3 = currentContextIsEs3();
    if (parts & APP_STATE_PROGRAM) glGetIntegerv(GL_CURRENT_PROGRAM, &state->program);
    if (parts & APP_STATE_TEXTURES) saveTextures(state, clamp(textureUnits, 0, APP_STATE_MAX_TEXTURE_UNITS));
    if (parts & APP_STATE_BUFFERS) {
        state->vertexArray = 0;
        if (state->es3) glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &state->vertexArray);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &state->arrayBuffer);
        // This binding is part of the vertex array, so what is read belongs to the app's array,
        // still bound here.
        glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &state->elementBuffer);
    }
    if (parts & APP_STATE_ATTRIBUTES) saveAttributes(state, clamp(attributeCount, 0, APP_STATE_MAX_ATTRIBUTES));
    if (parts & APP_STATE_SCISSOR) {
        state->scissorTest = glIsEnabled(GL_SCISSOR_TEST);
        glGetIntegerv(GL_SCISSOR_BOX, state->scissorBox);
    }
    if (parts & APP_STATE_TARGET) {
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &state->drawFramebuffer);  // the draw binding in ES 3
        // ES 2 has a single framebuffer binding; copying it gives both fields a meaningful value
        // there.
        state->readFramebuffer = state->drawFramebuffer;
        if (state->es3) glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &state->readFramebuffer);
        glGetIntegerv(GL_RENDERBUFFER_BINDING, &state->renderbuffer);
        glGetIntegerv(GL_VIEWPORT, state->viewport);
    }
    if (parts & APP_STATE_RASTER) saveRaster(state);
    if (parts & APP_STATE_BLEND) saveBlend(state);
    if (parts & APP_STATE_PIXEL_STORE) {
        // Ten settings in ES 3, two in ES 2; the rest stay zero.
        const int settings = state->es3 ? 10 : ES2_PIXEL_STORE;
        for (int i = 0; i < settings; ++i) glGetIntegerv(PIXEL_STORE[i], &state->pixelStore[i]);
        state->unpackBuffer = state->packBuffer = 0;
        if (state->es3) {
            glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &state->unpackBuffer);
            glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &state->packBuffer);
        }
    }
}

// Writes the parts that are both in the snapshot and in only, so asking for a part that was never
// saved does nothing instead of writing zeros.
void restoreAppState(const AppState& state, unsigned only) {
    const unsigned parts = state.parts & only;
    // Attributes before the bindings: restoring them binds array buffers.
    if (parts & APP_STATE_ATTRIBUTES) restoreAttributes(state);
    if (parts & APP_STATE_BUFFERS) {
        // Before the element buffer, whose binding is stored in the vertex array: the other way
        // round it would be attached to whichever array happened to be bound.
        if (state.es3) glBindVertexArray(static_cast<GLuint>(state.vertexArray));
        glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(state.arrayBuffer));
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLuint>(state.elementBuffer));
    }
    if (parts & APP_STATE_TEXTURES) restoreTextures(state);
    if (parts & APP_STATE_PROGRAM) glUseProgram(static_cast<GLuint>(state.program));
    if (parts & APP_STATE_SCISSOR) {
        if (state.scissorTest) {
            glEnable(GL_SCISSOR_TEST);
        } else {
            glDisable(GL_SCISSOR_TEST);
        }
        glScissor(state.scissorBox[0], state.scissorBox[1], state.scissorBox[2], state.scissorBox[3]);
    }
    if (parts & APP_STATE_TARGET) {
        // The separate draw and read targets exist only in ES 3.
        if (state.es3) {
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(state.drawFramebuffer));
            glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(state.readFramebuffer));
        } else {
            glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(state.drawFramebuffer));
        }
        glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(state.renderbuffer));
        glViewport(state.viewport[0], state.viewport[1], state.viewport[2], state.viewport[3]);
    }
    if (parts & APP_STATE_RASTER) restoreRaster(state);
    if (parts & APP_STATE_BLEND) restoreBlend(state);
    if (parts & APP_STATE_PIXEL_STORE) {
        const int settings = state.es3 ? 10 : ES2_PIXEL_STORE;
        for (int i = 0; i < settings; ++i) glPixelStorei(PIXEL_STORE[i], state.pixelStore[i]);
        if (state.es3) {
            // The pixel buffers are ES 3 bindings and are read only there.
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(state.unpackBuffer));
            glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(state.packBuffer));
        }
    }
}

// Compares bytes, not values: 0.0 and -0.0 count as different, which at worst causes a restore
// that was not needed. Meant for plain arrays, which have no padding between elements.
template <typename T>
static bool same(const T& a, const T& b) {
    return memcmp(&a, &b, sizeof(T)) == 0;
}

// Field by field, because the struct may hold padding bytes whose content is unspecified. A count
// of 0 compares equal.
static bool sameAttributes(const SavedAttribute* a, const SavedAttribute* b, int count) {
    for (int i = 0; i < count; ++i) {
        if (a[i].enabled != b[i].enabled || a[i].size != b[i].size || a[i].type != b[i].type ||
            a[i].normalized != b[i].normalized || a[i].stride != b[i].stride || a[i].buffer != b[i].buffer ||
            a[i].integer != b[i].integer || a[i].divisor != b[i].divisor || a[i].pointer != b[i].pointer) {
            return false;
        }
    }
    return true;
}

// Returns a mask of the parts that differ. A part saved in only one snapshot is left out: with
// program and textures in a, and program and blending in b, only the program is compared.
unsigned appStateDifferences(const AppState& a, const AppState& b) {
    const unsigned parts = a.parts & b.parts;
    unsigned differ = 0;
    if ((parts & APP_STATE_PROGRAM) && a.program != b.program) differ |= APP_STATE_PROGRAM;
    // The unit counts are compared before the arrays, so memcmp runs only when both snapshots
    // cover the same units.
    if ((parts & APP_STATE_TEXTURES) &&
        (a.activeTexture != b.activeTexture || a.activeUnit2d != b.activeUnit2d ||
         a.activeUnitCube != b.activeUnitCube || a.textureUnits != b.textureUnits ||
         memcmp(a.textures2d, b.textures2d, sizeof(GLint) * size_t(a.textureUnits)) != 0 ||
         memcmp(a.texturesCube, b.texturesCube, sizeof(GLint) * size_t(a.textureUnits)) != 0)) {
        differ |= APP_STATE_TEXTURES;
    }
    if ((parts & APP_STATE_BUFFERS) && (a.vertexArray != b.vertexArray || a.arrayBuffer != b.arrayBuffer ||
                                        a.elementBuffer != b.elementBuffer)) {
        differ |= APP_STATE_BUFFERS;
    }
    // The default array's list counts only when the app had another array bound; otherwise it was
    // not read. The array names are already known to be equal by then.
    if ((parts & APP_STATE_ATTRIBUTES) &&
        (a.attributeArray != b.attributeArray || !sameAttributes(a.attributes, b.attributes, a.attributeCount) ||
         (a.attributeArray != 0 && !sameAttributes(a.defaultAttributes, b.defaultAttributes, a.attributeCount)))) {
        differ |= APP_STATE_ATTRIBUTES;
    }
    if ((parts & APP_STATE_SCISSOR) && (a.scissorTest != b.scissorTest || !same(a.scissorBox, b.scissorBox))) {
        differ |= APP_STATE_SCISSOR;
    }
    if ((parts & APP_STATE_TARGET) &&
        (a.drawFramebuffer != b.drawFramebuffer || a.readFramebuffer != b.readFramebuffer ||
         a.renderbuffer != b.renderbuffer || !same(a.viewport, b.viewport))) {
        differ |= APP_STATE_TARGET;
    }
    // Arrays go through same, single values through !=. Capabilities unused in ES 2 are zero in
    // both snapshots and cause no difference.
    if ((parts & APP_STATE_RASTER) &&
        (!same(a.capabilities, b.capabilities) || !same(a.colorMask, b.colorMask) || a.depthMask != b.depthMask ||
         !same(a.stencilWriteMask, b.stencilWriteMask) || !same(a.clearColor, b.clearColor) ||
         a.clearDepth != b.clearDepth || a.clearStencil != b.clearStencil || a.depthFunc != b.depthFunc ||
         !same(a.depthRange, b.depthRange) || a.cullFace != b.cullFace || a.frontFace != b.frontFace ||
         !same(a.stencil, b.stencil) || !same(a.polygonOffset, b.polygonOffset) || a.lineWidth != b.lineWidth ||
         a.sampleCoverage != b.sampleCoverage || a.sampleCoverageInvert != b.sampleCoverageInvert)) {
        differ |= APP_STATE_RASTER;
    }
    if ((parts & APP_STATE_BLEND) &&
        (a.blendEnabled != b.blendEnabled || !same(a.blend, b.blend) || !same(a.blendColor, b.blendColor))) {
        differ |= APP_STATE_BLEND;
    }
    if ((parts & APP_STATE_PIXEL_STORE) && (!same(a.pixelStore, b.pixelStore) || a.unpackBuffer != b.unpackBuffer ||
                                            a.packBuffer != b.packBuffer)) {
        differ |= APP_STATE_PIXEL_STORE;
    }
    return differ;
}

// from describes what the context holds now and to what it should hold. Only differing parts are
// written, so from has to be up to date: a change it does not show is not undone.
void applyAppStateChanges(const AppState& to, const AppState& from) {
    const unsigned differ = appStateDifferences(to, from);
    if (differ != 0) restoreAppState(to, differ);
}

// Calls report once per differing part, from the lowest bit up, and hands context through
// untouched. The names are string literals, so the callback may keep the pointer and must not free
// it.
void forEachAppStateDifference(const AppState& a, const AppState& b, void (*report)(const char* name, void* context),
                               void* context) {
    const unsigned differ = appStateDifferences(a, b);
    // Shifting left visits one bit at a time: 1, 2, 4 and so on up to APP_STATE_ALL.
    for (unsigned part = 1; part <= APP_STATE_ALL; part <<= 1) {
        if (differ & part) report(appStatePartName(part), context);
    }
}

// Expects a single bit; a combination of parts matches no case and gets the general text.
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
        default: return "GL state";
    }
}

// Clears the way for draws from client memory: with a buffer bound, a vertex or index pointer
// would be taken as an offset into it. The result must go to putBackArrayBindings.
ClientArrayBindings setAsideArrayBindings() {
    ClientArrayBindings app = {0, 0, 0};
    if (currentContextIsEs3()) {
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &app.vertexArray);
        // Done before the element buffer is read, so the value stored below is the default array's
        // own binding. The app's array keeps its element buffer untouched.
        if (app.vertexArray != 0) glBindVertexArray(0);
    }
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &app.arrayBuffer);
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &app.elementBuffer);
    if (app.arrayBuffer != 0) glBindBuffer(GL_ARRAY_BUFFER, 0);
    if (app.elementBuffer != 0) glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    return app;
}

// Expects the default vertex array to be bound still, as setAsideArrayBindings left it. Zero
// fields are skipped, so a binding the caller made where the app had none is not cleared here.
void putBackArrayBindings(const ClientArrayBindings& app) {
    // Goes back into the default array, so it must come before the app's array is bound; after
    // that it would overwrite that array's element buffer.
    if (app.elementBuffer != 0) glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLuint>(app.elementBuffer));
    if (app.arrayBuffer != 0) glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(app.arrayBuffer));
    if (app.vertexArray != 0) glBindVertexArray(static_cast<GLuint>(app.vertexArray));
}

// With the value our uploads need.
static const struct {
    // The position in this table is also the index into UnpackSettings::values.
    GLenum name;
    GLint value;
    bool es3Only;
} UNPACK_SETTINGS[4] = {
    {GL_UNPACK_ALIGNMENT, 1, false},
    {GL_UNPACK_ROW_LENGTH, 0, true},
    {GL_UNPACK_SKIP_ROWS, 0, true},
    {GL_UNPACK_SKIP_PIXELS, 0, true},
};

// Saves each setting and replaces it in one pass, leaving the context ready for tightly packed
// uploads from client memory until putBackUnpackSettings is called.
UnpackSettings setAsideUnpackSettings() {
    UnpackSettings app = {currentContextIsEs3(), 0, {0, 0, 0, 0}};
    if (app.es3) {
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &app.unpackBuffer);
        // With an unpack buffer bound, the pixel pointer of a texture upload would be read as an
        // offset into that buffer.
        if (app.unpackBuffer != 0) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    }
    for (int i = 0; i < 4; ++i) {
        if (app.es3 || !UNPACK_SETTINGS[i].es3Only) {
            glGetIntegerv(UNPACK_SETTINGS[i].name, &app.values[i]);
            // An alignment of 1 means rows without padding: a row of 3 RGB pixels is 9 bytes, but
            // the GL default of 4 would step 12 bytes to the next. A row length of 0 makes GL use
            // the image width.
            glPixelStorei(UNPACK_SETTINGS[i].name, UNPACK_SETTINGS[i].value);
        }
    }
    return app;
}

void putBackUnpackSettings(const UnpackSettings& app) {
    for (int i = 0; i < 4; ++i) {
        // The same test as when saving; without it ES 2 would be given names it does not know.
        if (app.es3 || !UNPACK_SETTINGS[i].es3Only) glPixelStorei(UNPACK_SETTINGS[i].name, app.values[i]);
    }
    // Nothing to do for 0, which setAsideUnpackSettings already left bound.
    if (app.unpackBuffer != 0) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(app.unpackBuffer));
}
