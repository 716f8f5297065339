// The app state table: every entry set away from GL's default, saved,
// disturbed and put back, compared through the snapshot layer; changes laid
// over another state entry by entry, with no other set call; and a save that
// reads no per-context constant. In ES 3.2 and (unit-es2) in ES 2.
#include <EGL/egl.h>
#include <GLES3/gl32.h>
#include <GLES2/gl2ext.h>

#include <string.h>

#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "host/gl_state.h"
#include "render/gl/app_state.h"
#include "render/gl/gl_context.h"
#include "render/gl/gl_program.h"
#include "tests/support/gl_test.h"
#include "tests/support/gl_trace.h"

namespace {

// What the context offers, as the test sets it.
struct Offers {
    bool es3, es31, es32;
    bool vertexArrays, unpackSubimage, packSubimage, texture3d, derivativeHint, external, anisotropy, border,
        maxLevel, srgbDecode;
    int units, attributes, drawBuffers, attachments;
    // These counts stay 0 where the context's version lacks the feature, so the loops that run up
    // to them do nothing there.
    GLint uniformBindings, atomicBindings, storageBindings, feedbackBindings, imageUnits, vertexBindings;
    GLint uniformAlignment, storageAlignment;
};

// Starts from a zeroed struct and asks for a limit only where the version defines it, because an
// unknown enum would raise a GL error that a later glGetError() check would blame on something
// else. Must run with the test's context current.
Offers readOffers() {
    Offers o{};
    o.es3 = currentContextIsEs3();
    o.es31 = es3MinorVersion() >= 1;
    o.es32 = es3MinorVersion() >= 2;
    o.vertexArrays = o.es3 || hasGlExtension("GL_OES_vertex_array_object");
    o.unpackSubimage = o.es3 || hasGlExtension("GL_EXT_unpack_subimage");
    o.packSubimage = o.es3 || hasGlExtension("GL_NV_pack_subimage");
    o.texture3d = o.es3 || hasGlExtension("GL_OES_texture_3D");
    o.derivativeHint = o.es3 || hasGlExtension("GL_OES_standard_derivatives");
    o.external = hasGlExtension("GL_OES_EGL_image_external");
    o.anisotropy = hasGlExtension("GL_EXT_texture_filter_anisotropic");
    o.border = o.es32 || hasGlExtension("GL_OES_texture_border_clamp") || hasGlExtension("GL_EXT_texture_border_clamp");
    o.maxLevel = o.es3 || hasGlExtension("GL_APPLE_texture_max_level");
    o.srgbDecode = hasGlExtension("GL_EXT_texture_sRGB_decode");
    o.units = combinedTextureUnits();
    o.attributes = vertexAttributeCount();
    // Without ES 3 there is one colour attachment and one draw buffer, so loops over them still
    // run once.
    o.drawBuffers = 1;
    o.attachments = 1;
    if (o.es3) {
        glGetIntegerv(GL_MAX_DRAW_BUFFERS, &o.drawBuffers);
        glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &o.attachments);
        glGetIntegerv(GL_MAX_UNIFORM_BUFFER_BINDINGS, &o.uniformBindings);
        glGetIntegerv(GL_MAX_TRANSFORM_FEEDBACK_SEPARATE_ATTRIBS, &o.feedbackBindings);
        glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &o.uniformAlignment);
    }
    if (o.es31) {
        glGetIntegerv(GL_MAX_ATOMIC_COUNTER_BUFFER_BINDINGS, &o.atomicBindings);
        glGetIntegerv(GL_MAX_SHADER_STORAGE_BUFFER_BINDINGS, &o.storageBindings);
        glGetIntegerv(GL_MAX_IMAGE_UNITS, &o.imageUnits);
        glGetIntegerv(GL_MAX_VERTEX_ATTRIB_BINDINGS, &o.vertexBindings);
        glGetIntegerv(GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT, &o.storageAlignment);
    }
    return o;
}

// ES 2's vertex array objects come through the extension's entry points.
void genVertexArray(const Offers& o, GLuint* name) {
    // Call this only where o.vertexArrays holds: in ES 2 it calls the extension's entry point
    // without asking again. bindVertexArray() makes that check itself and does nothing where
    // vertex arrays are missing.
    if (o.es3) {
        glGenVertexArrays(1, name);
    } else {
        reinterpret_cast<PFNGLGENVERTEXARRAYSOESPROC>(eglGetProcAddress("glGenVertexArraysOES"))(1, name);
    }
}
void bindVertexArray(const Offers& o, GLuint name) {
    if (o.es3) {
        glBindVertexArray(name);
    } else if (o.vertexArrays) {
        reinterpret_cast<PFNGLBINDVERTEXARRAYOESPROC>(eglGetProcAddress("glBindVertexArrayOES"))(name);
    }
}

// One texture target, whether the context has it, and whether it is multisampled. Multisample
// textures have no filter, wrap or other sampler parameters, and setting one is a GL error, so
// setObjectState() skips those for them.
struct Target {
    GLenum target;
    bool (*offered)(const Offers&);
    bool multisample;
};
// A row's index here is also the second index of Objects::textures, so a texture stays with the
// target it is first bound to. GL fixes a texture's target at its first bind and refuses it on
// another one.
const Target TARGETS[] = {
    {GL_TEXTURE_2D, [](const Offers&) { return true; }, false},
    {GL_TEXTURE_CUBE_MAP, [](const Offers&) { return true; }, false},
    {GL_TEXTURE_3D, [](const Offers& o) { return o.texture3d; }, false},
    {GL_TEXTURE_2D_ARRAY, [](const Offers& o) { return o.es3; }, false},
    {GL_TEXTURE_2D_MULTISAMPLE, [](const Offers& o) { return o.es31; }, true},
    {GL_TEXTURE_2D_MULTISAMPLE_ARRAY, [](const Offers& o) { return o.es32; }, true},
    {GL_TEXTURE_CUBE_MAP_ARRAY, [](const Offers& o) { return o.es32; }, false},
    {GL_TEXTURE_BUFFER, [](const Offers& o) { return o.es32; }, false},
    {GL_TEXTURE_EXTERNAL_OES, [](const Offers& o) { return o.external; }, false},
};
constexpr int TARGET_COUNT = sizeof TARGETS / sizeof TARGETS[0];

// The objects of one variant of the app's state (1 or 2).
struct Objects {
    // Names stay 0 where makeObjects() finds the feature missing. Two sets of objects are used at
    // once in the main test, one standing for the app and one for the plug-in, so that their
    // bindings differ in name.
    GLuint vertexArray = 0, program = 0, pipeline = 0, drawFramebuffer = 0, readFramebuffer = 0, renderbuffer = 0,
           feedback = 0, imageTexture = 0;
    // By index: 0 holds attribute data, 1 and 2 element arrays, 3 the separate vertex bindings, 4
    // transform feedback, 5 uniform, 6 atomic counter and 7 storage ranges. 8 to 13 go to the
    // generic bindings in setContextState(), and 14 and 15 each serve two ES 3.1 targets. Buffer 2
    // is the array buffer as well, and 13 the texture buffer.
    GLuint buffers[16] = {};
    GLuint queries[4] = {};
    // Samplers and textures are indexed by texture unit, so Offers::units must not exceed
    // APP_STATE_MAX_TEXTURE_UNITS.
    GLuint samplers[APP_STATE_MAX_TEXTURE_UNITS] = {};
    GLuint textures[APP_STATE_MAX_TEXTURE_UNITS][TARGET_COUNT] = {};
    GLuint attachmentTextures[8] = {};
    GLuint attachmentRenderbuffer = 0;
    GLuint stencilRenderbuffer = 0;
};

// The order matters to setContextState(): the first two are the occlusion targets that exclude
// each other, and the last is used in ES 3.2 only.
const GLenum QUERY_TARGETS[4] = {GL_ANY_SAMPLES_PASSED, GL_ANY_SAMPLES_PASSED_CONSERVATIVE,
                                 GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN, GL_PRIMITIVES_GENERATED};

// Creates the objects but leaves the buffer, texture and renderbuffer bindings it uses at 0.
// Framebuffers, vertex arrays, queries and the per-unit textures are just names here; they become
// objects when setContextState() first binds or begins them, which is why that function has to run
// before setObjectState().
Objects makeObjects(const Offers& o) {
    Objects objects;
    glGenBuffers(16, objects.buffers);
    for (GLuint buffer : objects.buffers) {
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        // 4096 bytes leave room for the offsets and sizes used below. With a uniform alignment of
        // 256, for example, variant 2 binds from byte 512 and needs 32 bytes plus the binding's
        // index.
        glBufferData(GL_ARRAY_BUFFER, 4096, nullptr, GL_STATIC_DRAW);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    if (o.vertexArrays) genVertexArray(o, &objects.vertexArray);
    objects.program = createInternalProgram(SHARED_VERTEX_SHADER,
                                            "precision mediump float;\nvoid main() { gl_FragColor = vec4(1.0); }\n");
    glGenFramebuffers(1, &objects.drawFramebuffer);
    glGenRenderbuffers(1, &objects.renderbuffer);
    // Renderbuffer names far from the texture names, so that a renderbuffer
    // attached where a texture was differs in name as well as in type.
    GLuint spacers[64];
    glGenRenderbuffers(64, spacers);
    glGenRenderbuffers(1, &objects.attachmentRenderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, objects.attachmentRenderbuffer);
    glGenRenderbuffers(1, &objects.stencilRenderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, objects.stencilRenderbuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_STENCIL_INDEX8, 4, 4);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glGenTextures(8, objects.attachmentTextures);
    for (int i = 0; i < 8; ++i) {
        // Textures 2 and 3 are left out because this first bind would make them 2D for good, and
        // binding them as a cube map and an array below would then fail.
        if (i != 2 && i != 3) glBindTexture(GL_TEXTURE_2D, objects.attachmentTextures[i]);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    // Attachments 2 and 3 take a cube face and an array layer; the others 2D levels.
    glBindTexture(GL_TEXTURE_CUBE_MAP, objects.attachmentTextures[2]);
    glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_Y, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexImage2D(GL_TEXTURE_CUBE_MAP_NEGATIVE_Y, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    if (o.es3) {
        glBindTexture(GL_TEXTURE_2D_ARRAY, objects.attachmentTextures[3]);
        glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA8, 4, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
        glGenFramebuffers(1, &objects.readFramebuffer);
        glGenTransformFeedbacks(1, &objects.feedback);
        glGenQueries(4, objects.queries);
        glGenSamplers(o.units, objects.samplers);
    }
    if (o.es31) {
        glGenProgramPipelines(1, &objects.pipeline);
        glGenTextures(1, &objects.imageTexture);
        glBindTexture(GL_TEXTURE_2D_ARRAY, objects.imageTexture);
        // ES 3.1 accepts only textures with immutable storage as images. Three levels and four
        // layers are enough for setContextState(), which uses level and layer 1 in variant 1 and
        // level and layer 2 in variant 2.
        glTexStorage3D(GL_TEXTURE_2D_ARRAY, 3, GL_RGBA8, 4, 4, 4);
        glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    }
    // Makes a name for each row of TARGETS, offered or not, to keep the indexes aligned. Names of
    // targets the context lacks are not bound.
    for (int unit = 0; unit < o.units; ++unit) glGenTextures(TARGET_COUNT, objects.textures[unit]);
    return objects;
}

GLboolean flag(bool value) {
    return value ? GL_TRUE : GL_FALSE;
}

// The state of the objects bound now: vertex arrays (the bound and the
// default one), the feedback object's buffers, the framebuffers' buffers and
// attachments, the bound textures' parameters. Selections are left as found.
void setObjectState(const Offers& o, const Objects& objects, int v) {
    // v must be 1 or 2, as it indexes two-row tables below. Variant 1 picks values away from GL's
    // defaults, and variant 2 values that differ from variant 1; variant 2 may fall on a default,
    // such as a disabled attribute array.
    GLint activeTexture = 0;
    GLint vertexArray = 0;
    GLint arrayBuffer = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture);
    if (o.vertexArrays) glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
    const GLuint buffer = objects.buffers[0];
    // With a vertex array bound there are two passes, first over it and then over the default one.
    // With none bound, or none supported, the single pass sets the default one.
    for (int array = 0; array < (vertexArray != 0 ? 2 : 1); ++array) {
        const bool bound = array == 0 && vertexArray != 0;
        bindVertexArray(o, bound ? GLuint(vertexArray) : 0);
        // The element buffer belongs to the vertex array and not to the context, so each pass
        // binds its own: buffers[1] in the first, buffers[2] in the second.
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, objects.buffers[1 + array]);
        for (GLuint i = 0; i < GLuint(o.attributes); ++i) {
            // Variant 1 makes the odd attributes integer and variant 2 the even ones, so each
            // attribute changes kind between them. Attribute 3, say, is integer in variant 1 (3 +
            // 1 is even) and a normalized float in variant 2.
            const bool integer = o.es3 && (i + GLuint(v)) % 2 == 0;
            const bool normalized = o.es3 ? !integer : v == 1;
            const GLenum type = v == 1 ? GL_SHORT : GL_UNSIGNED_BYTE;
            const GLint size = 1 + v;
            if (v == 1) {
                glEnableVertexAttribArray(i);
            } else {
                glDisableVertexAttribArray(i);
            }
            // Format and binding can be set apart only on a vertex array object; ES 3.1 refuses
            // these calls while the default vertex array is bound. That one takes the classic
            // pointer calls below.
            if (bound && o.es31) {
                if (integer) {
                    glVertexAttribIFormat(i, size, type, GLuint(4 * v));
                } else {
                    glVertexAttribFormat(i, size, type, flag(normalized), GLuint(4 * v));
                }
                // Shifted by v because attribute i uses binding i by default. With 16 bindings,
                // attribute 15 wraps round to binding 0 in variant 1 and to binding 1 in variant
                // 2.
                glVertexAttribBinding(i, (i + GLuint(v)) % GLuint(o.vertexBindings));
            } else {
                // The pointer call stores whichever buffer is bound to GL_ARRAY_BUFFER at that
                // moment, and the pointer is then a byte offset into it. In variant 1 the offset
                // is 16 in the first pass and 20 in the second.
                glBindBuffer(GL_ARRAY_BUFFER, buffer);
                const void* pointer = reinterpret_cast<const void*>(uintptr_t(16 * v + array * 4));
                if (integer) {
                    glVertexAttribIPointer(i, size, type, 4 * v + 4, pointer);
                } else {
                    glVertexAttribPointer(i, size, type, flag(normalized), 4 * v + 4, pointer);
                }
                if (o.es3) glVertexAttribDivisor(i, GLuint(v));
            }
        }
        if (bound && o.es31) {
            // Gives each binding point an offset of its own, so that values restored to the wrong
            // index show up. In variant 1, binding 3 starts at byte 8 + 12 = 20 with a stride of
            // 12.
            for (GLuint b = 0; b < GLuint(o.vertexBindings); ++b) {
                glBindVertexBuffer(b, objects.buffers[3], GLintptr(8 * v + 4 * b), 4 * v + 8);
                glVertexBindingDivisor(b, GLuint(v));
            }
        }
    }
    // Both were changed by the loop. The array buffer is context state, so binding the vertex
    // array again does not bring it back.
    bindVertexArray(o, GLuint(vertexArray));
    glBindBuffer(GL_ARRAY_BUFFER, GLuint(arrayBuffer));

    if (o.es3) {
        // The ranges belong to the bound transform feedback object. Offsets and sizes are
        // multiples of 4, as GL requires: in variant 2, index 1 covers 32 bytes from byte 16. Each
        // call also points the generic transform feedback binding at buffers[4].
        for (GLuint i = 0; i < GLuint(o.feedbackBindings); ++i) {
            glBindBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, i, objects.buffers[4], GLintptr(4 * v + 8 * i),
                              GLsizeiptr(16 * v));
        }
    }

    // ES 2 has a single framebuffer target. In ES 3 the attachments go to the draw framebuffer,
    // since the read framebuffer is a separate object here.
    const GLenum framebufferTarget = o.es3 ? GL_DRAW_FRAMEBUFFER : GL_FRAMEBUFFER;
    // A stencil buffer keeps the stencil references from clamping to 0.
    glFramebufferRenderbuffer(framebufferTarget, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, objects.stencilRenderbuffer);
    // Variant 2 swaps renderbuffers and textures, so that every type changes.
    for (int i = 0; i < o.attachments; ++i) {
        // In variant 1 attachment 0 is a renderbuffer, 2 a cube face, 3 layer 1 of an array and
        // the others level 1 of a 2D texture. In variant 2 attachment 0 is a 2D texture and all
        // the others are renderbuffers. Level 2 is used for it in ES 3 alone, because core ES 2
        // accepts no level but 0.
        const GLenum attachment = GLenum(GL_COLOR_ATTACHMENT0 + i);
        if (v == 2) {
            if (i == 0) {
                glFramebufferTexture2D(framebufferTarget, attachment, GL_TEXTURE_2D, objects.attachmentTextures[0],
                                       o.es3 ? 2 : 0);
            } else {
                glFramebufferRenderbuffer(framebufferTarget, attachment, GL_RENDERBUFFER,
                                          objects.attachmentRenderbuffer);
            }
        } else if (i == 0) {
            glFramebufferRenderbuffer(framebufferTarget, attachment, GL_RENDERBUFFER, objects.attachmentRenderbuffer);
        } else if (i == 2) {
            glFramebufferTexture2D(framebufferTarget, attachment, GL_TEXTURE_CUBE_MAP_POSITIVE_Y,
                                   objects.attachmentTextures[2], 0);
        } else if (i == 3) {
            glFramebufferTextureLayer(framebufferTarget, attachment, objects.attachmentTextures[3], 0, 1);
        } else {
            glFramebufferTexture2D(framebufferTarget, attachment, GL_TEXTURE_2D, objects.attachmentTextures[i], 1);
        }
    }
    if (o.es3) {
        // For a framebuffer object, entry i may only be GL_NONE or colour attachment i, so the
        // variants differ in which entry is on: the second in variant 1, the third in variant 2.
        const GLenum drawBuffers[2][3] = {{GL_NONE, GL_COLOR_ATTACHMENT1, GL_NONE},
                                          {GL_NONE, GL_NONE, GL_COLOR_ATTACHMENT2}};
        glDrawBuffers(3, drawBuffers[v - 1]);
        // This sets the read framebuffer's state, while glDrawBuffers() set the draw
        // framebuffer's.
        glReadBuffer(v == 1 ? GL_COLOR_ATTACHMENT1 : GL_COLOR_ATTACHMENT2);
    }

    for (int unit = 0; unit < o.units; ++unit) {
        glActiveTexture(GLenum(GL_TEXTURE0 + unit));
        for (const Target& t : TARGETS) {
            // Buffer textures have no parameters to set; GL rejects the target in glTexParameter
            // calls.
            if (!t.offered(o) || t.target == GL_TEXTURE_BUFFER) continue;
            const GLenum target = t.target;
            // External textures have no mipmaps and may only clamp to the edge, so the two filters
            // are all that can vary.
            if (target == GL_TEXTURE_EXTERNAL_OES) {
                glTexParameteri(target, GL_TEXTURE_MIN_FILTER, v == 1 ? GL_NEAREST : GL_LINEAR);
                glTexParameteri(target, GL_TEXTURE_MAG_FILTER, v == 1 ? GL_NEAREST : GL_LINEAR);
                continue;
            }
            if (!t.multisample) {
                // A new texture minifies with GL_NEAREST_MIPMAP_LINEAR and magnifies with
                // GL_LINEAR, so variant 1 moves both filters. Variant 2 returns magnification to
                // its default, which still differs from variant 1.
                glTexParameteri(target, GL_TEXTURE_MIN_FILTER, v == 1 ? GL_NEAREST : GL_LINEAR_MIPMAP_NEAREST);
                glTexParameteri(target, GL_TEXTURE_MAG_FILTER, v == 1 ? GL_NEAREST : GL_LINEAR);
                glTexParameteri(target, GL_TEXTURE_WRAP_S, v == 1 ? GL_CLAMP_TO_EDGE : GL_MIRRORED_REPEAT);
                glTexParameteri(target, GL_TEXTURE_WRAP_T, v == 1 ? GL_CLAMP_TO_EDGE : GL_MIRRORED_REPEAT);
                if (o.es3) {
                    glTexParameteri(target, GL_TEXTURE_WRAP_R, v == 1 ? GL_CLAMP_TO_EDGE : GL_MIRRORED_REPEAT);
                    glTexParameterf(target, GL_TEXTURE_MIN_LOD, -1.0f - float(v));
                    glTexParameterf(target, GL_TEXTURE_MAX_LOD, 5.0f * float(v));
                    glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, v);
                    glTexParameteri(target, GL_TEXTURE_COMPARE_MODE, v == 1 ? GL_COMPARE_REF_TO_TEXTURE : GL_NONE);
                    glTexParameteri(target, GL_TEXTURE_COMPARE_FUNC, v == 1 ? GL_GREATER : GL_NEVER);
                }
                if (o.border) {
                    // Variant 1 gives (0.25, 0.5, 0.75, 1) and variant 2 (0.5, 0.5, 0.75, 0.5).
                    // The default is all zeros.
                    const GLfloat border[4] = {0.25f * float(v), 0.5f, 0.75f, 1.0f / float(v)};
                    glTexParameterfv(target, GL_TEXTURE_BORDER_COLOR, border);
                }
                if (o.anisotropy) glTexParameterf(target, GL_TEXTURE_MAX_ANISOTROPY_EXT, 2.0f * float(v));
                if (o.srgbDecode) {
                    glTexParameteri(target, GL_TEXTURE_SRGB_DECODE_EXT, v == 1 ? GL_SKIP_DECODE_EXT : GL_DECODE_EXT);
                }
            }
            // The maximum level, the swizzle and the depth-stencil mode are not sampler state, so
            // multisample textures take them too.
            if (o.maxLevel) glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, 10 + v);
            if (o.es3) {
                // Each channel differs from its default and from the other variant. Red, for one,
                // reads green in variant 1 and blue in variant 2.
                const GLint swizzle[2][4] = {{GL_GREEN, GL_BLUE, GL_ALPHA, GL_ONE},
                                             {GL_BLUE, GL_ALPHA, GL_ZERO, GL_RED}};
                glTexParameteri(target, GL_TEXTURE_SWIZZLE_R, swizzle[v - 1][0]);
                glTexParameteri(target, GL_TEXTURE_SWIZZLE_G, swizzle[v - 1][1]);
                glTexParameteri(target, GL_TEXTURE_SWIZZLE_B, swizzle[v - 1][2]);
                glTexParameteri(target, GL_TEXTURE_SWIZZLE_A, swizzle[v - 1][3]);
            }
            if (o.es31) {
                glTexParameteri(target, GL_DEPTH_STENCIL_TEXTURE_MODE, v == 1 ? GL_STENCIL_INDEX : GL_DEPTH_COMPONENT);
            }
        }
    }
    glActiveTexture(GLenum(activeTexture));
}

void setEnabled(GLenum capability, bool on) {
    if (on) {
        glEnable(capability);
    } else {
        glDisable(capability);
    }
}

// The context's own state, and the bindings of variant v's objects.
void setContextState(const Offers& o, const Objects& objects, int v) {
    // Binds the objects that setObjectState() then fills, so it has to be called first with the
    // same set. As there, variant 1 moves values off GL's defaults and variant 2 moves them off
    // variant 1.
    const float f = float(v);
    const bool one = v == 1;
    if (o.es3) {
        glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, objects.feedback);
        // The two occlusion targets take turns: one may be active at a time.
        const int QUERIES = o.es32 ? 4 : 3;
        // Ends whatever runs on any of the targets before a new query begins. The two loops cannot
        // be merged: an occlusion query from the other variant, still running on the second
        // target, would make beginning one on the first an error.
        for (int i = 0; i < QUERIES; ++i) {
            GLint current = 0;
            glGetQueryiv(QUERY_TARGETS[i], GL_CURRENT_QUERY, &current);
            if (current != 0) glEndQuery(QUERY_TARGETS[i]);
        }
        for (int i = 0; i < QUERIES; ++i) {
            // Leaves out index 1 in variant 1 and index 0 in variant 2, so exactly one occlusion
            // query runs, on a different target each time.
            if (i != 2 - v) glBeginQuery(QUERY_TARGETS[i], objects.queries[i]);
        }
        // The start has to be a multiple of the alignment the context reports. The size carries
        // the index, so binding 3 has 19 bytes in variant 1 and 35 in variant 2, and a value put
        // back at the wrong index is noticed.
        for (GLuint i = 0; i < GLuint(o.uniformBindings); ++i) {
            glBindBufferRange(GL_UNIFORM_BUFFER, i, objects.buffers[5], GLintptr(o.uniformAlignment * v),
                              GLsizeiptr(16 * v + int(i)));
        }
        for (GLuint i = 0; i < GLuint(o.atomicBindings); ++i) {
            glBindBufferRange(GL_ATOMIC_COUNTER_BUFFER, i, objects.buffers[6], GLintptr(4 * v), GLsizeiptr(8 * v));
        }
        for (GLuint i = 0; i < GLuint(o.storageBindings); ++i) {
            glBindBufferRange(GL_SHADER_STORAGE_BUFFER, i, objects.buffers[7], GLintptr(o.storageAlignment * v),
                              GLsizeiptr(16 * v));
        }
        const GLenum GENERIC[] = {GL_TRANSFORM_FEEDBACK_BUFFER, GL_UNIFORM_BUFFER,   GL_COPY_READ_BUFFER,
                                  GL_COPY_WRITE_BUFFER,         GL_PIXEL_PACK_BUFFER, GL_PIXEL_UNPACK_BUFFER};
        // Comes after the indexed bindings because glBindBufferRange() also replaces the generic
        // binding of its target. The other way round, GL_UNIFORM_BUFFER would end up at buffers[5]
        // and not at buffers[9].
        for (size_t i = 0; i < sizeof GENERIC / sizeof GENERIC[0]; ++i) {
            glBindBuffer(GENERIC[i], objects.buffers[8 + i]);
        }
    }
    if (o.es31) {
        // Bound after the ranges above for the same reason: binding the last atomic and storage
        // ranges moved these two generic bindings.
        glBindBuffer(GL_ATOMIC_COUNTER_BUFFER, objects.buffers[14]);
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, objects.buffers[15]);
        glBindBuffer(GL_DISPATCH_INDIRECT_BUFFER, objects.buffers[14]);
        glBindBuffer(GL_DRAW_INDIRECT_BUFFER, objects.buffers[15]);
        glBindProgramPipeline(objects.pipeline);
        for (GLuint i = 0; i < GLuint(o.imageUnits) && i < 32; ++i) {
            glBindImageTexture(i, objects.imageTexture, v, flag(one), v, one ? GL_WRITE_ONLY : GL_READ_WRITE,
                               one ? GL_RGBA8 : GL_R32F);
        }
        // By default all mask bits are set. 0x5 and 0xA have no bit in common, so the variants
        // differ in all four low samples.
        glSampleMaski(0, one ? 0x5u : 0xAu);
        setEnabled(GL_SAMPLE_MASK, one);
    }
    if (o.es32) {
        glBindBuffer(GL_TEXTURE_BUFFER, objects.buffers[13]);
        setEnabled(GL_SAMPLE_SHADING, one);
        glMinSampleShading(0.25f * f);
        glPrimitiveBoundingBox(-0.5f * f, -0.25f * f, -0.125f, 1, 0.5f * f, 0.25f * f, 0.125f, 1);
    }
    glUseProgram(objects.program);
    if (o.es3) {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, objects.drawFramebuffer);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, objects.readFramebuffer);
    } else {
        glBindFramebuffer(GL_FRAMEBUFFER, objects.drawFramebuffer);
    }
    glBindRenderbuffer(GL_RENDERBUFFER, objects.renderbuffer);
    glViewport(v, 2 * v, 10 + v, 20 + v);
    setEnabled(GL_SCISSOR_TEST, one);
    glScissor(1 + v, 2 + v, 3 + v, 4 + v);
    const GLenum CAPABILITIES[] = {GL_CULL_FACE, GL_DEPTH_TEST, GL_POLYGON_OFFSET_FILL, GL_SAMPLE_ALPHA_TO_COVERAGE,
                                   GL_SAMPLE_COVERAGE, GL_STENCIL_TEST};
    // GL starts with all of these disabled, so variant 1 enables them. Dithering starts enabled
    // and is therefore set the other way round.
    for (GLenum capability : CAPABILITIES) setEnabled(capability, one);
    setEnabled(GL_DITHER, !one);
    if (o.es3) {
        setEnabled(GL_RASTERIZER_DISCARD, one);
        setEnabled(GL_PRIMITIVE_RESTART_FIXED_INDEX, one);
    }
    glColorMask(flag(one), flag(!one), flag(one), flag(!one));
    glDepthMask(flag(!one));
    // The front mask is 0x0f, then 0x1e, and the back mask 0x31, then 0x32. Front and back differ
    // within a variant too, so mixing up the faces is caught.
    glStencilMaskSeparate(GL_FRONT, 0x0fu * GLuint(v));
    glStencilMaskSeparate(GL_BACK, 0x30u + GLuint(v));
    glClearColor(0.125f * f, 0.25f * f, 0.375f * f, 0.5f * f);
    glClearDepthf(0.25f * f);
    glClearStencil(3 * v);
    glDepthFunc(one ? GL_LEQUAL : GL_GREATER);
    // Gives the range 0.125 to 0.875 in variant 1 and 0.25 to 0.75 in variant 2, against a default
    // of 0 to 1.
    glDepthRangef(0.125f * f, 1.0f - 0.125f * f);
    glCullFace(one ? GL_FRONT : GL_FRONT_AND_BACK);
    glFrontFace(one ? GL_CW : GL_CCW);
    glStencilFuncSeparate(GL_FRONT, one ? GL_LESS : GL_EQUAL, v, 0x0fu + GLuint(v));
    glStencilFuncSeparate(GL_BACK, one ? GL_GEQUAL : GL_NOTEQUAL, 2 * v, 0x1fu + GLuint(v));
    glStencilOpSeparate(GL_FRONT, one ? GL_ZERO : GL_INVERT, one ? GL_REPLACE : GL_DECR, one ? GL_INCR : GL_INCR_WRAP);
    glStencilOpSeparate(GL_BACK, one ? GL_INCR : GL_DECR_WRAP, one ? GL_ZERO : GL_INVERT, one ? GL_REPLACE : GL_DECR);
    glPolygonOffset(f, 2 * f);
    glLineWidth(1 + f);
    glSampleCoverage(0.25f * f, flag(one));
    // The default is GL_DONT_CARE, so both variants are away from it.
    glHint(GL_GENERATE_MIPMAP_HINT, one ? GL_NICEST : GL_FASTEST);
    if (o.derivativeHint) glHint(GL_FRAGMENT_SHADER_DERIVATIVE_HINT, one ? GL_NICEST : GL_FASTEST);
    setEnabled(GL_BLEND, one);
    glBlendColor(0.125f * f, 0.25f * f, 0.5f, 0.75f / f);
    if (one) {
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA);
    } else {
        glBlendFuncSeparate(GL_SRC_COLOR, GL_DST_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_ONE_MINUS_DST_COLOR);
    }
    glBlendEquationSeparate(one ? GL_FUNC_SUBTRACT : GL_FUNC_REVERSE_SUBTRACT,
                            one ? GL_FUNC_REVERSE_SUBTRACT : GL_FUNC_SUBTRACT);
    // Has to follow glColorMask() above, which sets the mask of all draw buffers at once and would
    // wipe these out.
    if (o.es32) {
        // Each draw buffer a mask of its own.
        for (GLuint i = 0; i < GLuint(o.drawBuffers); ++i) glColorMaski(i, flag(one), flag(i % 2 != 0), flag(!one), 1);
    }
    // Both alignments default to 4, which neither variant uses.
    glPixelStorei(GL_PACK_ALIGNMENT, one ? 1 : 2);
    glPixelStorei(GL_UNPACK_ALIGNMENT, one ? 8 : 2);
    if (o.packSubimage) {
        glPixelStorei(GL_PACK_ROW_LENGTH, 3 * v);
        glPixelStorei(GL_PACK_SKIP_ROWS, v);
        glPixelStorei(GL_PACK_SKIP_PIXELS, v + 1);
    }
    if (o.unpackSubimage) {
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 5 * v);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, 2 * v);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 3 * v);
    }
    if (o.es3) {
        glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 7 * v);
        glPixelStorei(GL_UNPACK_SKIP_IMAGES, v);
    }
    // The value used when an attribute's array is off; it belongs to the context, not to the
    // vertex array. Attribute 3 gets (1, 4, -1, 0.5) in variant 1 and (2, 5, -2, 1) in variant 2,
    // against a default of (0, 0, 0, 1).
    for (GLuint i = 0; i < GLuint(o.attributes); ++i) glVertexAttrib4f(i, f, f + float(i), -f, 0.5f * f);
    bindVertexArray(o, objects.vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, objects.buffers[2]);
    for (int unit = 0; unit < o.units; ++unit) {
        glActiveTexture(GLenum(GL_TEXTURE0 + unit));
        // Binds a separate texture for each unit and target, so a texture put back on the wrong
        // unit or target has the wrong name.
        for (int t = 0; t < TARGET_COUNT; ++t) {
            if (TARGETS[t].offered(o)) glBindTexture(TARGETS[t].target, objects.textures[unit][t]);
        }
        if (o.es3) glBindSampler(GLuint(unit), objects.samplers[unit]);
    }
    // Leaves unit 4 active in variant 1 and unit 6 in variant 2. The test that lays changes over a
    // state counts on unit 4.
    glActiveTexture(GLenum(GL_TEXTURE0 + 2 + 2 * v));
}

// Entries that cannot take a value of their own here, with why.
bool exempt(const std::string& name) {
    static const std::regex EXEMPT(
        // Not set: a running transform feedback is refused, not kept (a test of its own).
        "transform feedback (active|paused)"
        // The app's occlusion query runs on one of the two targets.
        "|query any samples passed( conservative)?"
        // Integer attributes are never normalized: each attribute has one of the two.
        "|.*attribute \\d+ (integer|normalized)"
        // A renderbuffer or 2D attachment has no face or layer; a cube face no level here.
        "|colour attachment \\d+ (level|cube face|layer)"
        // Multisample textures keep base level 0; external ones clamp to the edge.
        "|texture unit \\d+ 2D multisample( array)? base level|texture unit \\d+ external wrap [st]");
    // The whole name has to match, not a part of it, so an exemption does not spread to longer
    // names that contain it. The tests still compare exempt entries after a restore; they just do
    // not demand that those were moved first.
    return std::regex_match(name, EXEMPT);
}

class AppStateTest : public GlTest {
protected:
    // The defaults are read straight after the context is created, before anything has been set,
    // and later tests compare against them. When the context cannot be made, the fatal assertion
    // keeps the test body from running.
    void SetUp() override {
        GlTest::SetUp();
        std::string error;
        ASSERT_TRUE(createEglContext(&egl_, &error)) << error;
        defaults_ = takeGlStateSnapshot();
        offers_ = readOffers();
    }
    void TearDown() override {
        destroyEglContext(&egl_);
        GlTest::TearDown();
    }

    EglContext egl_;
    GlStateSnapshot defaults_;
    Offers offers_;
};

// Sets the app's state to variant 1, saves it, disturbs it with variant 2, restores it and
// compares snapshots. The two loops before the restore keep the test from passing for nothing: an
// entry still at its default, or one that was not disturbed, would look right even if the save or
// the restore left it out.
TEST_F(AppStateTest, EveryEntrySetAwayFromItsDefaultComesBackAfterEveryEntryWasDisturbed) {
    const Objects app = makeObjects(offers_);
    const Objects plugin = makeObjects(offers_);
    setContextState(offers_, app, 1);
    setObjectState(offers_, app, 1);
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    const GlStateSnapshot set = takeGlStateSnapshot();
    for (const auto& [name, value] : set) {
        auto fresh = defaults_.find(name);
        // Some entries exist only while certain objects are bound and have no counterpart in a
        // fresh context, so there is nothing to compare them with.
        if (fresh != defaults_.end() && !exempt(name)) {
            EXPECT_NE(value, fresh->second) << name << " is at its default";
        }
    }

    auto saved = std::make_unique<AppState>();
    saveAppState(saved.get(), APP_STATE_ALL, offers_.units, offers_.attributes);
    // The app's objects changed, then the plug-in's bound and set.
    setObjectState(offers_, app, 2);
    // Binding the plug-in's objects hides the app's changed ones. A restore that only compared
    // what is bound now would miss that the contents of the app's objects were altered as well.
    setContextState(offers_, plugin, 2);
    setObjectState(offers_, plugin, 2);
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    const GlStateSnapshot disturbed = takeGlStateSnapshot();
    for (const auto& [name, value] : set) {
        auto now = disturbed.find(name);
        if (now != disturbed.end() && !exempt(name)) {
            EXPECT_NE(value, now->second) << name << " was not disturbed";
        }
    }

    restoreAppState(*saved);
    // Checked before the next snapshot is taken, so that an error here comes from the restore
    // itself.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_EQ(glStateDifferences(set, takeGlStateSnapshot()), "");
}

// A plug-in's transform feedback and query left running are ended; the app
// had none.
TEST_F(AppStateTest, ARunningQueryOrTransformFeedbackIsNotLeftRunning) {
    if (!offers_.es3) GTEST_SKIP() << "queries and transform feedback need ES 3";
    auto saved = std::make_unique<AppState>();
    saveAppState(saved.get(), APP_STATE_ALL);
    const char* VERTEX = "#version 300 es\nout float v;\nvoid main() { v = 1.0; gl_Position = vec4(0.0); }\n";
    const char* FRAGMENT = "#version 300 es\nprecision mediump float;\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
    GLuint shaders[2] = {loadShader(GL_VERTEX_SHADER, VERTEX), loadShader(GL_FRAGMENT_SHADER, FRAGMENT)};
    GLuint program = glCreateProgram();
    glAttachShader(program, shaders[0]);
    glAttachShader(program, shaders[1]);
    const char* varyings[] = {"v"};
    // The list of captured outputs takes effect at the next link, so it must be set before
    // glLinkProgram(). Without a captured output, glBeginTransformFeedback() would fail.
    glTransformFeedbackVaryings(program, 1, varyings, GL_INTERLEAVED_ATTRIBS);
    glLinkProgram(program);
    GLuint feedback = 0;
    GLuint buffer = 0;
    GLuint query = 0;
    glGenTransformFeedbacks(1, &feedback);
    glGenBuffers(1, &buffer);
    glGenQueries(1, &query);
    glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, feedback);
    // Binds the indexed point and the generic one together, so the glBufferData() call that
    // follows gives storage to this same buffer.
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer);
    glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER, 64, nullptr, GL_STATIC_DRAW);
    glUseProgram(program);
    glBeginTransformFeedback(GL_POINTS);
    glBeginQuery(GL_ANY_SAMPLES_PASSED, query);
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    restoreAppState(*saved);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // Both start at 1, so a read that fails and writes nothing makes the test fail.
    GLint active = 1;
    GLint current = 1;
    // Whether feedback is active is a property of the bound object, so the plug-in's object is
    // bound again to ask, then released before the final comparison.
    glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, feedback);
    glGetIntegerv(GL_TRANSFORM_FEEDBACK_ACTIVE, &active);
    glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, 0);
    glGetQueryiv(GL_ANY_SAMPLES_PASSED, GL_CURRENT_QUERY, &current);
    EXPECT_EQ(active, 0);
    EXPECT_EQ(current, 0);
    // The save was made in a fresh context, so the state after the restore must equal the
    // defaults.
    EXPECT_EQ(glStateDifferences(defaults_, takeGlStateSnapshot()), "");
}

bool isSetCall(const std::string& name) {
    // Reads, and the selections a walk makes and puts back.
    return name.rfind("glGet", 0) != 0 && name.rfind("glIs", 0) != 0 && name != "glActiveTexture" &&
           name != "glBindVertexArray";
}

// A few entries changed, of several kinds: only they are set, each once.
TEST_F(AppStateTest, LayingChangesOverSetsOnlyTheEntriesThatDiffer) {
    // Two saves are taken: from, the app's state, and to, the same state with a few entries
    // changed. The differences are checked by name first. Then GL is put back to from and the
    // changes are applied, which must make exactly the expected set calls and end in the state to
    // was saved from.
    const Objects app = makeObjects(offers_);
    setContextState(offers_, app, 1);
    setObjectState(offers_, app, 1);
    auto from = std::make_unique<AppState>();
    auto to = std::make_unique<AppState>();
    saveAppState(from.get(), APP_STATE_ALL, offers_.units, offers_.attributes);

    // Unit 5's texture on unit 3: parameters as the app's there.
    const GLuint texture = app.textures[5][0];
    // The unit's own texture had the same parameters, as setObjectState() gives all 2D textures
    // equal values. So the binding differs and no parameter does.
    glActiveTexture(GL_TEXTURE0 + 3);
    glBindTexture(GL_TEXTURE_2D, texture);
    glActiveTexture(GL_TEXTURE0 + 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glActiveTexture(GL_TEXTURE0 + 4);  // as setContextState left it
    // Repeats variant 1's factors except the first, which goes from GL_SRC_ALPHA to GL_ONE, so a
    // single entry differs while the call has to pass all four.
    glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA);
    glVertexAttrib4f(1, 9, 8, 7, 6);
    std::set<std::string> expectedNames = {"blend src rgb", "texture unit 3 2D", "texture unit 1 2D wrap t",
                                           "attribute 1 value"};
    // A multiset keeps count, so setting an entry twice fails as much as setting one that did not
    // differ.
    std::multiset<std::string> expectedCalls = {"glBlendFuncSeparate", "glBindTexture", "glTexParameteri",
                                                "glVertexAttrib4fv"};
    if (offers_.es32) {
        // Setting every draw buffer's function changes each draw buffer's entry.
        for (int i = 0; i < offers_.drawBuffers; ++i) {
            expectedNames.insert("draw buffer " + std::to_string(i) + " blend src rgb");
            expectedCalls.insert("glBlendFuncSeparatei");
        }
    }
    if (offers_.es3) {
        // Binding 2 held buffers[5] with a size of 16 + 2 = 18 from a start of one alignment step,
        // so buffer, start and size all change and yet one call must cover them. The generic
        // binding also moves to the new buffer, which is why it has to be the one already bound
        // there.
        glBindBufferRange(GL_UNIFORM_BUFFER, 2, app.buffers[9], 0, 32);  // the generic binding stays buffers[9]
        expectedNames.insert({"uniform buffer 2 buffer", "uniform buffer 2 start", "uniform buffer 2 size"});
        expectedCalls.insert("glBindBufferRange");
    }
    saveAppState(to.get(), APP_STATE_ALL, offers_.units, offers_.attributes);
    const GlStateSnapshot plugin = takeGlStateSnapshot();

    std::set<std::string> names;
    // The callback is a plain function pointer and cannot capture, so the set it fills travels
    // through the context argument.
    forEachAppStateDifference(
        *to, *from, [](const char* name, void* context) { static_cast<std::set<std::string>*>(context)->insert(name); },
        &names);
    EXPECT_EQ(names, expectedNames);

    // Applying changes assumes that GL holds the state in from, so the edits made above are undone
    // first.
    restoreAppState(*from);
    auto changes = std::make_unique<AppStateChanges>();
    // Found before recording starts, so the trace holds just the calls that apply them.
    findAppStateChanges(*to, *from, changes.get());
    gltrace::recordEveryCall(true);
    gltrace::start();
    applyAppStateChanges(*to, *from, *changes);
    gltrace::stop();
    gltrace::recordEveryCall(false);
    std::multiset<std::string> calls;
    for (const gltrace::Call& call : gltrace::calls()) {
        if (isSetCall(call.name)) calls.insert(call.name);
    }
    EXPECT_EQ(calls, expectedCalls);
    const gltrace::Call* bind = gltrace::find("glBindTexture");
    ASSERT_NE(bind, nullptr);
    EXPECT_EQ(GLenum(bind->args[0]), GLenum(GL_TEXTURE_2D));
    EXPECT_EQ(GLuint(bind->args[1]), texture);
    EXPECT_EQ(glStateDifferences(plugin, takeGlStateSnapshot()), "");
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A restore reads what GL holds and sets only what differs. Each hostile row
// changes an app object's state through one binding, then binds something
// else there that shows the app's old values: compared naively, the change
// would look undone. The faithful row changes nothing and must see no set.
struct RestoreCase {
    const char* name;
    bool needsEs3;
    // The names by index: 0 and 1 are vertex arrays, the plug-in's and the app's; 2, 3 and 6 are
    // buffers; 4 and 5 framebuffers, 7 and 8 feedback objects, 9 and 10 textures, the app's first
    // in each pair. In ES 2 the vertex arrays, framebuffers and feedback objects stay 0.
    void (*app)(GLuint* names);     // the app's state, from its objects
    void (*plugin)(GLuint* names);  // what the plug-in does between save and restore
    const char* forbidden = nullptr;  // a set the restore must not make (a prefix)
};

// The app's texture n[9] on unit 2, one parameter away from its default.
void appTextureOnUnit2(GLuint* n) {
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, n[9]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_MIRRORED_REPEAT);
    // Leaves unit 0 active again, so the active unit is at its default when the state is saved.
    glActiveTexture(GL_TEXTURE0);
}

const RestoreCase RESTORE_CASES[] = {
    {"a plug-in that changes nothing", false, [](GLuint*) {}, [](GLuint*) {}},
    {"the default vertex array's attribute, then a vertex array of its own with the old values", true,
     [](GLuint* n) {
         glBindBuffer(GL_ARRAY_BUFFER, n[2]);
         glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, reinterpret_cast<void*>(64));
         glBindBuffer(GL_ARRAY_BUFFER, 0);
     },
     [](GLuint* n) {
         // Changes the default array's stride from 12 to 20, then gives the same attribute of its
         // own array the old 12. Read through the array bound at the end, attribute 0 looks
         // untouched.
         glBindBuffer(GL_ARRAY_BUFFER, n[2]);
         glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<void*>(64));
         glBindVertexArray(n[0]);
         glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, reinterpret_cast<void*>(64));
         glBindBuffer(GL_ARRAY_BUFFER, 0);
     }},
    {"the app's vertex array's element buffer, then its own array holding the old one", true,
     [](GLuint* n) {
         glBindVertexArray(n[1]);
         glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, n[2]);
     },
     [](GLuint* n) {
         // The app's array now holds n[3], but the array bound at the end shows n[2], the value
         // that was saved. The restore has to bind the app's array before it can see the
         // difference.
         glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, n[3]);
         glBindVertexArray(n[0]);
         glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, n[2]);
     }},
    {"the app's framebuffer's draw and read buffers, then its own framebuffer with the old ones", true,
     [](GLuint* n) {
         glBindFramebuffer(GL_FRAMEBUFFER, n[4]);
         const GLenum buffers[] = {GL_NONE, GL_COLOR_ATTACHMENT1};
         glDrawBuffers(2, buffers);
         glReadBuffer(GL_COLOR_ATTACHMENT1);
     },
     [](GLuint* n) {
         // Switches off the app's buffers while its framebuffer is still bound, then sets the
         // saved choice on another one, so the framebuffer bound afterwards reads as if nothing
         // had changed.
         const GLenum none[] = {GL_NONE, GL_NONE};
         glDrawBuffers(2, none);
         glReadBuffer(GL_NONE);
         glBindFramebuffer(GL_FRAMEBUFFER, n[5]);
         const GLenum buffers[] = {GL_NONE, GL_COLOR_ATTACHMENT1};
         glDrawBuffers(2, buffers);
         glReadBuffer(GL_COLOR_ATTACHMENT1);
     }},
    {"an indexed uniform buffer, the generic binding put back by hand", true,
     [](GLuint* n) {
         glBindBufferBase(GL_UNIFORM_BUFFER, 1, n[2]);
         glBindBuffer(GL_UNIFORM_BUFFER, n[3]);
     },
     [](GLuint* n) {
         // The first call moves both the indexed and the generic binding to n[6], and the second
         // returns the generic one to n[3]. Only index 1 still differs, so a look at the generic
         // binding alone would miss it.
         glBindBufferBase(GL_UNIFORM_BUFFER, 1, n[6]);
         glBindBuffer(GL_UNIFORM_BUFFER, n[3]);
     }},
    {"the app's transform feedback's buffer, then its own object holding the old one", true,
     [](GLuint* n) {
         glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, n[7]);
         glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, n[2]);
     },
     [](GLuint* n) {
         // Index 0 of the app's feedback object goes from n[2] to n[3], while the object left
         // bound shows n[2] at the same index.
         glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, n[3]);
         glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, n[8]);
         glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, n[2]);
     }},
    {"the app's texture's parameter through another unit, its own texture with the old value in its place",
     false,
     appTextureOnUnit2,
     [](GLuint* n) {
         // The app's texture is changed on unit 5, where the app had none, and taken off again.
         // Unit 2 then holds another texture with the saved wrap mode, so the name of the texture
         // differs there but the parameter seems right.
         glActiveTexture(GL_TEXTURE5);
         glBindTexture(GL_TEXTURE_2D, n[9]);
         glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
         glBindTexture(GL_TEXTURE_2D, 0);
         glActiveTexture(GL_TEXTURE2);
         glBindTexture(GL_TEXTURE_2D, n[10]);
         glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_MIRRORED_REPEAT);
         glActiveTexture(GL_TEXTURE0);
     }},
    // Bound nowhere after the call, the app's texture is read where its unit
    // has it back: its parameters are set only where they differ.
    {"its own texture on the unit of the app's, the app's untouched", false,
     appTextureOnUnit2,
     [](GLuint* n) {
         // Replaces the binding and nothing else. The restore must bind n[9] again, and the prefix
         // in this row forbids glTexParameteri and its variants, since the texture's parameters
         // were not touched.
         glActiveTexture(GL_TEXTURE2);
         glBindTexture(GL_TEXTURE_2D, n[10]);
         glActiveTexture(GL_TEXTURE0);
     },
     "glTexParameter"},
    {"the app's texture's parameter, then its own texture in its place", false,
     appTextureOnUnit2,
     [](GLuint* n) {
         // Changes two parameters on the app's own unit before hiding the texture, so the restore
         // has to bind it again and then find both.
         glActiveTexture(GL_TEXTURE2);
         glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
         glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
         glBindTexture(GL_TEXTURE_2D, n[10]);
         glActiveTexture(GL_TEXTURE0);
     }},
};

TEST_F(AppStateTest, ARestoreSetsWhatDiffersWhereverAPlugInMovedIt) {
    // For each row: makes fresh objects, sets the app's state, saves, runs the plug-in's part and
    // records the calls of the restore. The context is shared by all rows, so each one has to end
    // at the defaults.
    for (const RestoreCase& c : RESTORE_CASES) {
        SCOPED_TRACE(c.name);
        if (c.needsEs3 && !offers_.es3) continue;
        GLuint n[11] = {};
        if (offers_.es3) {
            glGenVertexArrays(2, n);
            glGenFramebuffers(2, n + 4);
            glGenTransformFeedbacks(2, n + 7);
        }
        glGenBuffers(2, n + 2);
        glGenBuffers(1, n + 6);
        glGenTextures(2, n + 9);
        for (GLuint buffer : {n[2], n[3], n[6]}) {
            glBindBuffer(GL_ARRAY_BUFFER, buffer);
            // The buffers get storage so that they are real objects. The bind above matters as
            // well: a name from glGenBuffers() becomes a buffer at its first bind.
            glBufferData(GL_ARRAY_BUFFER, 256, nullptr, GL_STATIC_DRAW);
        }
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        for (GLuint texture : {n[9], n[10]}) {
            glBindTexture(GL_TEXTURE_2D, texture);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        c.app(n);
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        const GlStateSnapshot app = takeGlStateSnapshot();
        auto saved = std::make_unique<AppState>();
        saveAppState(saved.get(), APP_STATE_ALL, offers_.units, offers_.attributes);
        c.plugin(n);
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        // Decides what is expected of the restore from the state itself, not from the row: no set
        // calls where the plug-in left everything alike, and at least one otherwise.
        const bool unchanged = glStateDifferences(app, takeGlStateSnapshot()).empty();
        gltrace::recordEveryCall(true);
        gltrace::start();
        restoreAppState(*saved);
        gltrace::stop();
        gltrace::recordEveryCall(false);
        int sets = 0;
        for (const gltrace::Call& call : gltrace::calls()) {
            sets += isSetCall(call.name) ? 1 : 0;
            if (c.forbidden != nullptr) {
                // Compares as many characters as the prefix has, so one entry covers a whole
                // family of calls.
                EXPECT_NE(strncmp(call.name, c.forbidden, strlen(c.forbidden)), 0) << call.name;
            }
        }
        if (unchanged) {
            EXPECT_EQ(sets, 0);
        } else {
            EXPECT_GT(sets, 0);
        }
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        EXPECT_EQ(glStateDifferences(app, takeGlStateSnapshot()), "");
        // Back to the defaults for the next row.
        if (offers_.es3) {
            glBindVertexArray(0);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, 0);
            glDeleteVertexArrays(2, n);
            glDeleteFramebuffers(2, n + 4);
            glDeleteTransformFeedbacks(2, n + 7);
        }
        // Attribute 0 of the default vertex array is the one thing that neither unbinding nor
        // deleting resets. With no array buffer bound, this call gives it back size 4, stride 0
        // and no buffer.
        glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
        // Deleting a buffer also releases the context's bindings to it, so the uniform buffer row
        // needs no unbinding of its own. The same goes for the textures below.
        glDeleteBuffers(2, n + 2);
        glDeleteBuffers(1, n + 6);
        glDeleteTextures(2, n + 9);
        // Stops at the first row that leaves something behind, as the rows after it would start
        // from the wrong state and report misleading differences.
        ASSERT_EQ(glStateDifferences(defaults_, takeGlStateSnapshot()), "");
    }
}

// The fence saves around every plug-in call: what a context cannot change is
// read once, and a save reads only state. Counts are written to the log.
TEST_F(AppStateTest, ASaveReadsNoPerContextConstant) {
    auto state = std::make_unique<AppState>();
    // This first save is not recorded. It gives the library the chance to read the context's
    // constants once, so that the recorded save shows what repeated saves cost.
    saveAppState(state.get(), APP_STATE_ALL, combinedTextureUnits(), vertexAttributeCount());
    gltrace::recordEveryCall(true);
    gltrace::start();
    saveAppState(state.get(), APP_STATE_ALL, combinedTextureUnits(), vertexAttributeCount());
    // Taken between the save and the restore; the restore's count is later found by subtracting it
    // from the total.
    const size_t saveCalls = gltrace::calls().size();
    restoreAppState(*state);
    gltrace::stop();
    gltrace::recordEveryCall(false);
    const GLenum CONSTANTS[] = {GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, GL_MAX_VERTEX_ATTRIBS, GL_MAX_DRAW_BUFFERS,
                                GL_MAX_UNIFORM_BUFFER_BINDINGS, GL_MAX_COLOR_ATTACHMENTS, GL_EXTENSIONS};
    for (const gltrace::Call& call : gltrace::calls()) {
        const std::string name = call.name;
        // These two calls take the enum they ask for as their first argument, which is what the
        // check below looks at. Other calls could hold an equal number there with another meaning.
        if (name != "glGetIntegerv" && name != "glGetString") continue;
        for (GLenum constant : CONSTANTS) EXPECT_NE(GLenum(call.args[0]), constant) << name;
    }
    const std::string counts = "save " + std::to_string(saveCalls) + " calls, restore " +
                               std::to_string(gltrace::calls().size() - saveCalls) + " calls, in " +
                               reinterpret_cast<const char*>(glGetString(GL_VERSION));
    RecordProperty("calls", counts);
    printf("app state: %s\n", counts.c_str());
}

}  // namespace
