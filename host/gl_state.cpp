#include "host/gl_state.h"

#include <GLES3/gl3.h>
#include <string.h>

#include <sstream>

namespace {

bool isEs3() {
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    return version != nullptr && strncmp(version, "OpenGL ES ", 10) == 0 && version[10] >= '3';
}

template <typename T>
std::string join(const T* values, int count) {
    std::ostringstream text;
    for (int i = 0; i < count; ++i) text << (i ? " " : "") << values[i];
    return text.str();
}

void putIntegers(GlStateSnapshot* state, const std::string& name, GLenum pname, int count = 1) {
    GLint values[4] = {};
    glGetIntegerv(pname, values);
    (*state)[name] = join(values, count);
}

void putFloats(GlStateSnapshot* state, const std::string& name, GLenum pname, int count = 1) {
    GLfloat values[4] = {};
    glGetFloatv(pname, values);
    (*state)[name] = join(values, count);
}

void putAttributes(GlStateSnapshot* state, const std::string& prefix, bool es3) {
    GLint attributes = 0;
    glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &attributes);
    struct Field {
        const char* name;
        GLenum pname;
        bool es3;
    };
    const Field FIELDS[] = {
        {"enabled", GL_VERTEX_ATTRIB_ARRAY_ENABLED, false},
        {"size", GL_VERTEX_ATTRIB_ARRAY_SIZE, false},
        {"type", GL_VERTEX_ATTRIB_ARRAY_TYPE, false},
        {"normalized", GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, false},
        {"stride", GL_VERTEX_ATTRIB_ARRAY_STRIDE, false},
        {"buffer", GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, false},
        {"integer", GL_VERTEX_ATTRIB_ARRAY_INTEGER, true},
        {"divisor", GL_VERTEX_ATTRIB_ARRAY_DIVISOR, true},
    };
    for (GLint i = 0; i < attributes; ++i) {
        const std::string name = prefix + "attribute " + std::to_string(i) + " ";
        for (const Field& field : FIELDS) {
            if (field.es3 && !es3) continue;
            GLint value = 0;
            glGetVertexAttribiv(GLuint(i), field.pname, &value);
            (*state)[name + field.name] = std::to_string(value);
        }
        void* pointer = nullptr;
        glGetVertexAttribPointerv(GLuint(i), GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
        std::ostringstream text;
        text << pointer;
        (*state)[name + "pointer"] = text.str();
    }
}

}  // namespace

GlStateSnapshot takeGlStateSnapshot() {
    GlStateSnapshot state;
    const bool es3 = isEs3();
    GLint activeTexture = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture);
    state["active texture"] = std::to_string(activeTexture - GL_TEXTURE0);
    putIntegers(&state, "program", GL_CURRENT_PROGRAM);

    GLint units = 0;
    glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
    for (GLint unit = 0; unit < units; ++unit) {
        glActiveTexture(GLenum(GL_TEXTURE0 + unit));
        putIntegers(&state, "texture unit " + std::to_string(unit) + " 2D", GL_TEXTURE_BINDING_2D);
        putIntegers(&state, "texture unit " + std::to_string(unit) + " cube", GL_TEXTURE_BINDING_CUBE_MAP);
    }
    glActiveTexture(GLenum(activeTexture));

    putIntegers(&state, "array buffer", GL_ARRAY_BUFFER_BINDING);
    putIntegers(&state, "element array buffer", GL_ELEMENT_ARRAY_BUFFER_BINDING);
    putAttributes(&state, "", es3);
    if (es3) {
        GLint vertexArray = 0;
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
        state["vertex array"] = std::to_string(vertexArray);
        if (vertexArray != 0) {
            // The default vertex array too: client-memory draws go there.
            glBindVertexArray(0);
            putAttributes(&state, "default vertex array ", es3);
            glBindVertexArray(GLuint(vertexArray));
        }
        putIntegers(&state, "draw framebuffer", GL_DRAW_FRAMEBUFFER_BINDING);
        putIntegers(&state, "read framebuffer", GL_READ_FRAMEBUFFER_BINDING);
        putIntegers(&state, "pixel unpack buffer", GL_PIXEL_UNPACK_BUFFER_BINDING);
        putIntegers(&state, "pixel pack buffer", GL_PIXEL_PACK_BUFFER_BINDING);
    } else {
        putIntegers(&state, "framebuffer", GL_FRAMEBUFFER_BINDING);
    }
    putIntegers(&state, "renderbuffer", GL_RENDERBUFFER_BINDING);
    putIntegers(&state, "viewport", GL_VIEWPORT, 4);
    putIntegers(&state, "scissor box", GL_SCISSOR_BOX, 4);

    struct Capability {
        const char* name;
        GLenum cap;
        bool es3;
    };
    const Capability CAPABILITIES[] = {
        {"scissor test", GL_SCISSOR_TEST, false},
        {"blend", GL_BLEND, false},
        {"depth test", GL_DEPTH_TEST, false},
        {"stencil test", GL_STENCIL_TEST, false},
        {"cull face", GL_CULL_FACE, false},
        {"dither", GL_DITHER, false},
        {"polygon offset fill", GL_POLYGON_OFFSET_FILL, false},
        {"sample alpha to coverage", GL_SAMPLE_ALPHA_TO_COVERAGE, false},
        {"sample coverage", GL_SAMPLE_COVERAGE, false},
        {"rasterizer discard", GL_RASTERIZER_DISCARD, true},
        {"primitive restart", GL_PRIMITIVE_RESTART_FIXED_INDEX, true},
    };
    for (const Capability& capability : CAPABILITIES) {
        if (capability.es3 && !es3) continue;
        state[capability.name] = glIsEnabled(capability.cap) ? "on" : "off";
    }
    GLboolean mask[4] = {};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    state["colour mask"] = join(mask, 4);
    glGetBooleanv(GL_DEPTH_WRITEMASK, mask);
    state["depth mask"] = join(mask, 1);
    putIntegers(&state, "stencil write mask", GL_STENCIL_WRITEMASK);
    putIntegers(&state, "stencil back write mask", GL_STENCIL_BACK_WRITEMASK);
    putFloats(&state, "clear colour", GL_COLOR_CLEAR_VALUE, 4);
    putFloats(&state, "clear depth", GL_DEPTH_CLEAR_VALUE);
    putIntegers(&state, "clear stencil", GL_STENCIL_CLEAR_VALUE);
    putFloats(&state, "blend colour", GL_BLEND_COLOR, 4);
    putIntegers(&state, "blend src rgb", GL_BLEND_SRC_RGB);
    putIntegers(&state, "blend dst rgb", GL_BLEND_DST_RGB);
    putIntegers(&state, "blend src alpha", GL_BLEND_SRC_ALPHA);
    putIntegers(&state, "blend dst alpha", GL_BLEND_DST_ALPHA);
    putIntegers(&state, "blend equation rgb", GL_BLEND_EQUATION_RGB);
    putIntegers(&state, "blend equation alpha", GL_BLEND_EQUATION_ALPHA);
    putIntegers(&state, "depth func", GL_DEPTH_FUNC);
    putFloats(&state, "depth range", GL_DEPTH_RANGE, 2);
    putIntegers(&state, "cull face mode", GL_CULL_FACE_MODE);
    putIntegers(&state, "front face", GL_FRONT_FACE);
    const struct {
        const char* name;
        GLenum pname;
    } STENCIL[] = {
        {"stencil func", GL_STENCIL_FUNC},
        {"stencil ref", GL_STENCIL_REF},
        {"stencil value mask", GL_STENCIL_VALUE_MASK},
        {"stencil fail", GL_STENCIL_FAIL},
        {"stencil depth fail", GL_STENCIL_PASS_DEPTH_FAIL},
        {"stencil depth pass", GL_STENCIL_PASS_DEPTH_PASS},
        {"stencil back func", GL_STENCIL_BACK_FUNC},
        {"stencil back ref", GL_STENCIL_BACK_REF},
        {"stencil back value mask", GL_STENCIL_BACK_VALUE_MASK},
        {"stencil back fail", GL_STENCIL_BACK_FAIL},
        {"stencil back depth fail", GL_STENCIL_BACK_PASS_DEPTH_FAIL},
        {"stencil back depth pass", GL_STENCIL_BACK_PASS_DEPTH_PASS},
    };
    for (const auto& entry : STENCIL) putIntegers(&state, entry.name, entry.pname);
    putFloats(&state, "polygon offset factor", GL_POLYGON_OFFSET_FACTOR);
    putFloats(&state, "polygon offset units", GL_POLYGON_OFFSET_UNITS);
    putFloats(&state, "line width", GL_LINE_WIDTH);
    putFloats(&state, "sample coverage value", GL_SAMPLE_COVERAGE_VALUE);
    putIntegers(&state, "sample coverage invert", GL_SAMPLE_COVERAGE_INVERT);

    const struct {
        const char* name;
        GLenum pname;
        bool es3;
    } PIXEL_STORE[] = {
        {"pack alignment", GL_PACK_ALIGNMENT, false},       {"unpack alignment", GL_UNPACK_ALIGNMENT, false},
        {"pack row length", GL_PACK_ROW_LENGTH, true},      {"pack skip rows", GL_PACK_SKIP_ROWS, true},
        {"pack skip pixels", GL_PACK_SKIP_PIXELS, true},    {"unpack row length", GL_UNPACK_ROW_LENGTH, true},
        {"unpack image height", GL_UNPACK_IMAGE_HEIGHT, true}, {"unpack skip rows", GL_UNPACK_SKIP_ROWS, true},
        {"unpack skip pixels", GL_UNPACK_SKIP_PIXELS, true}, {"unpack skip images", GL_UNPACK_SKIP_IMAGES, true},
    };
    for (const auto& entry : PIXEL_STORE) {
        if (!entry.es3 || es3) putIntegers(&state, entry.name, entry.pname);
    }
    return state;
}

std::string glStateDifferences(const GlStateSnapshot& before, const GlStateSnapshot& after) {
    std::string differences;
    for (const auto& [name, value] : before) {
        auto other = after.find(name);
        const std::string now = other == after.end() ? "(missing)" : other->second;
        if (now != value) differences += name + ": " + value + " -> " + now + "\n";
    }
    for (const auto& [name, value] : after) {
        if (before.count(name) == 0) differences += name + ": (missing) -> " + value + "\n";
    }
    return differences;
}

std::string formatGlState(const GlStateSnapshot& state) {
    std::string text;
    for (const auto& [name, value] : state) text += name + "=" + value + "\n";
    return text;
}
