#include "tests/support/gl_trace.h"

#include <GLES3/gl32.h>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace gltrace {
namespace {

constexpr size_t MAX_CALLS = 1 << 16;

bool gRecording = false;
bool gEveryCall = false;  // the entry points below the app state table reaches are recorded too
std::vector<Call> gCalls;  // reserved up front: recording never allocates
int gFaults[static_cast<int>(Fault::COUNT)] = {-1, -1, -1, -1};
thread_local int gDepth = 0;
std::set<GLuint> gTextures;
std::set<GLuint> gPrograms;
std::set<GLuint> gShaders;
std::set<GLuint> gFramebuffers;
int gForeignDeletes = 0;
std::vector<GLenum> gQueuedErrors;
std::vector<ShaderSource> gShaderSources;
std::set<GLuint> gSentinels;          // live shaders holding the library's sentinel text
std::set<GLuint> gRecordedSentinels;  // and those seen while recording, deleted or not
const char SENTINEL_PREFIX[] = "// libtavcameraeffect names";
std::vector<std::pair<GLuint, GLenum>> gShaderTypes;  // live shader -> type

struct InsideGl {
    InsideGl() { ++gDepth; }
    ~InsideGl() { --gDepth; }
};

Call* record(const char* name, double a0 = 0, double a1 = 0, double a2 = 0, double a3 = 0) {
    if (!gRecording || gCalls.size() >= MAX_CALLS) {
        return nullptr;
    }
    gCalls.push_back(Call{name, {a0, a1, a2, a3}, {}, 0});
    return &gCalls.back();
}

void recordNames(Call* call, GLsizei n, const GLuint* names) {
    if (call == nullptr || names == nullptr) return;
    for (GLsizei i = 0; i < n && call->nameCount < 16; ++i) {
        call->names[call->nameCount++] = names[i];
    }
}

bool takeFault(Fault fault) {
    int& pending = gFaults[static_cast<int>(fault)];
    if (pending < 0) return false;
    if (pending-- == 0) return true;
    return false;
}

void forget(std::set<GLuint>& live, GLuint name) {
    if (name == 0) return;
    if (live.erase(name) == 0) ++gForeignDeletes;
}

double ptr(const void* p) {
    return static_cast<double>(reinterpret_cast<uintptr_t>(p));
}

template <typename F>
F real(const char* name) {
    F function = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
    if (function == nullptr) {
        // Preloaded into a JVM: GL came in with a library loaded locally.
        static void* gles = dlopen("libGLESv2.so.2", RTLD_NOW | RTLD_LOCAL);
        function = gles != nullptr ? reinterpret_cast<F>(dlsym(gles, name)) : nullptr;
    }
    if (function == nullptr) {
        fprintf(stderr, "gl_trace: no %s after the test executable\n", name);
        abort();
    }
    return function;
}

}  // namespace

void start() {
    gCalls.reserve(MAX_CALLS);
    gCalls.clear();
    gShaderSources.clear();
    gRecordedSentinels = gSentinels;
    gRecording = true;
}
void stop() { gRecording = false; }
void recordEveryCall(bool every) { gEveryCall = every; }
const std::vector<Call>& calls() { return gCalls; }

std::vector<std::string> callNames() {
    std::vector<std::string> names;
    for (const Call& call : gCalls) names.push_back(call.name);
    return names;
}

std::set<GLuint> liveSentinels() { return gSentinels; }

std::vector<std::string> callNamesWithoutSentinels() {
    std::vector<std::string> names;
    for (const Call& call : gCalls) {
        const std::string name = call.name;
        const bool onShader = name == "glCreateShader" || name == "glShaderSource" || name == "glDeleteShader";
        const GLuint shader = name == "glShaderSource" ? GLuint(call.args[0]) : call.nameCount > 0 ? call.names[0] : 0;
        if (!(onShader && gRecordedSentinels.count(shader) != 0)) names.push_back(name);
    }
    return names;
}

int count(const std::string& name) {
    int n = 0;
    for (const Call& call : gCalls) n += name == call.name;
    return n;
}

const Call* find(const std::string& name, int occurrence) {
    for (const Call& call : gCalls) {
        if (name == call.name && occurrence-- == 0) return &call;
    }
    return nullptr;
}

void failAt(Fault fault, int occurrence) { gFaults[static_cast<int>(fault)] = occurrence; }
void clearFaults() {
    for (int& pending : gFaults) pending = -1;
}

const std::vector<ShaderSource>& shaderSources() { return gShaderSources; }

void queueErrors(const std::vector<GLenum>& errors) { gQueuedErrors = errors; }

std::set<GLuint> liveTextures() { return gTextures; }
std::set<GLuint> livePrograms() { return gPrograms; }
std::set<GLuint> liveShaders() { return gShaders; }
std::set<GLuint> liveFramebuffers() { return gFramebuffers; }
int foreignDeletes() { return gForeignDeletes; }

int deletesOfOlderNames() {
    std::set<std::pair<bool, GLuint>> created;  // (is a program, name)
    int older = 0;
    for (const Call& call : gCalls) {
        const std::string name = call.name;
        const bool program = name == "glCreateProgram" || name == "glDeleteProgram";
        if (name == "glGenTextures" || name == "glCreateProgram") {
            for (int i = 0; i < call.nameCount; ++i) created.insert({program, call.names[i]});
        } else if (name == "glDeleteTextures" || name == "glDeleteProgram") {
            for (int i = 0; i < call.nameCount; ++i) {
                older += call.names[i] != 0 && created.count({program, call.names[i]}) == 0;
            }
        }
    }
    return older;
}
bool insideGl() { return gDepth > 0; }
DriverWork::DriverWork() { ++gDepth; }
DriverWork::~DriverWork() { --gDepth; }

}  // namespace gltrace

using namespace gltrace;

#define REAL(fn) static const auto real_##fn = real<decltype(&::fn)>(#fn)

extern "C" {

GLuint glCreateShader(GLenum type) {
    InsideGl inside;
    REAL(glCreateShader);
    GLuint shader = takeFault(Fault::CreateShader) ? 0 : real_glCreateShader(type);
    if (shader != 0) {
        gShaders.insert(shader);
        gShaderTypes.emplace_back(shader, type);
    }
    if (Call* call = record("glCreateShader", type)) recordNames(call, 1, &shader);
    return shader;
}

void glShaderSource(GLuint shader, GLsizei count, const GLchar* const* string, const GLint* length) {
    InsideGl inside;
    REAL(glShaderSource);
    if (record("glShaderSource", shader, count) != nullptr && string != nullptr) {
        ShaderSource source{0, ""};
        for (auto it = gShaderTypes.rbegin(); it != gShaderTypes.rend(); ++it) {
            if (it->first == shader) {
                source.type = it->second;
                break;
            }
        }
        for (GLsizei i = 0; i < count; ++i) {
            if (string[i] != nullptr) source.text.append(string[i], length != nullptr && length[i] >= 0 ? size_t(length[i]) : strlen(string[i]));
        }
        gShaderSources.push_back(source);
    }
    if (count >= 1 && string != nullptr && string[0] != nullptr &&
        strncmp(string[0], SENTINEL_PREFIX, sizeof SENTINEL_PREFIX - 1) == 0) {
        gSentinels.insert(shader);
        gRecordedSentinels.insert(shader);
    }
    real_glShaderSource(shader, count, string, length);
}

void glCompileShader(GLuint shader) {
    InsideGl inside;
    REAL(glCompileShader);
    record("glCompileShader", shader);
    real_glCompileShader(shader);
}

void glGetShaderiv(GLuint shader, GLenum pname, GLint* params) {
    InsideGl inside;
    REAL(glGetShaderiv);
    real_glGetShaderiv(shader, pname, params);
    if (pname == GL_COMPILE_STATUS && takeFault(Fault::CompileStatus)) *params = 0;
    record("glGetShaderiv", shader, pname, *params);
}

void glDeleteShader(GLuint shader) {
    InsideGl inside;
    REAL(glDeleteShader);
    forget(gShaders, shader);
    gSentinels.erase(shader);
    for (auto it = gShaderTypes.begin(); it != gShaderTypes.end(); ++it) {
        if (it->first == shader) {
            gShaderTypes.erase(it);
            break;
        }
    }
    if (Call* call = record("glDeleteShader", shader)) recordNames(call, 1, &shader);
    real_glDeleteShader(shader);
}

GLuint glCreateProgram(void) {
    InsideGl inside;
    REAL(glCreateProgram);
    GLuint program = takeFault(Fault::CreateProgram) ? 0 : real_glCreateProgram();
    if (program != 0) gPrograms.insert(program);
    if (Call* call = record("glCreateProgram")) recordNames(call, 1, &program);
    return program;
}

void glAttachShader(GLuint program, GLuint shader) {
    InsideGl inside;
    REAL(glAttachShader);
    record("glAttachShader", program, shader);
    real_glAttachShader(program, shader);
}

void glLinkProgram(GLuint program) {
    InsideGl inside;
    REAL(glLinkProgram);
    record("glLinkProgram", program);
    real_glLinkProgram(program);
}

void glGetProgramiv(GLuint program, GLenum pname, GLint* params) {
    InsideGl inside;
    REAL(glGetProgramiv);
    real_glGetProgramiv(program, pname, params);
    if (pname == GL_LINK_STATUS && takeFault(Fault::LinkStatus)) *params = 0;
    record("glGetProgramiv", program, pname, *params);
}

void glGetProgramInfoLog(GLuint program, GLsizei bufSize, GLsizei* length, GLchar* infoLog) {
    InsideGl inside;
    REAL(glGetProgramInfoLog);
    record("glGetProgramInfoLog", program, bufSize);
    real_glGetProgramInfoLog(program, bufSize, length, infoLog);
}

void glDeleteProgram(GLuint program) {
    InsideGl inside;
    REAL(glDeleteProgram);
    forget(gPrograms, program);
    if (Call* call = record("glDeleteProgram", program)) recordNames(call, 1, &program);
    real_glDeleteProgram(program);
}

GLint glGetAttribLocation(GLuint program, const GLchar* name) {
    InsideGl inside;
    REAL(glGetAttribLocation);
    GLint location = real_glGetAttribLocation(program, name);
    record("glGetAttribLocation", program, location);
    return location;
}

GLint glGetUniformLocation(GLuint program, const GLchar* name) {
    InsideGl inside;
    REAL(glGetUniformLocation);
    GLint location = real_glGetUniformLocation(program, name);
    record("glGetUniformLocation", program, location);
    return location;
}

void glUseProgram(GLuint program) {
    InsideGl inside;
    REAL(glUseProgram);
    record("glUseProgram", program);
    real_glUseProgram(program);
}

void glActiveTexture(GLenum texture) {
    InsideGl inside;
    REAL(glActiveTexture);
    record("glActiveTexture", texture);
    real_glActiveTexture(texture);
}

void glBindTexture(GLenum target, GLuint texture) {
    InsideGl inside;
    REAL(glBindTexture);
    record("glBindTexture", target, texture);
    real_glBindTexture(target, texture);
}

void glGenTextures(GLsizei n, GLuint* textures) {
    InsideGl inside;
    REAL(glGenTextures);
    real_glGenTextures(n, textures);
    for (GLsizei i = 0; i < n; ++i) gTextures.insert(textures[i]);
    if (Call* call = record("glGenTextures", n)) recordNames(call, n, textures);
}

void glDeleteTextures(GLsizei n, const GLuint* textures) {
    InsideGl inside;
    REAL(glDeleteTextures);
    for (GLsizei i = 0; i < n; ++i) forget(gTextures, textures[i]);
    if (Call* call = record("glDeleteTextures", n)) recordNames(call, n, textures);
    real_glDeleteTextures(n, textures);
}

void glTexParameteri(GLenum target, GLenum pname, GLint param) {
    InsideGl inside;
    REAL(glTexParameteri);
    record("glTexParameteri", target, pname, param);
    real_glTexParameteri(target, pname, param);
}

void glTexParameterf(GLenum target, GLenum pname, GLfloat param) {
    InsideGl inside;
    REAL(glTexParameterf);
    record("glTexParameterf", target, pname, param);
    real_glTexParameterf(target, pname, param);
}

void glTexImage2D(GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height, GLint border,
                  GLenum format, GLenum type, const void* pixels) {
    InsideGl inside;
    REAL(glTexImage2D);
    if (Call* call = record("glTexImage2D", internalformat, width, height, format)) {
        call->names[0] = static_cast<GLuint>(level);
        call->names[1] = static_cast<GLuint>(border);
        call->names[2] = type;
        call->nameCount = 3;
    }
    real_glTexImage2D(target, level, internalformat, width, height, border, format, type, pixels);
}

void glUniform1i(GLint location, GLint v0) {
    InsideGl inside;
    REAL(glUniform1i);
    record("glUniform1i", location, v0);
    real_glUniform1i(location, v0);
}

void glUniform1f(GLint location, GLfloat v0) {
    InsideGl inside;
    REAL(glUniform1f);
    record("glUniform1f", location, v0);
    real_glUniform1f(location, v0);
}

void glUniform1fv(GLint location, GLsizei count, const GLfloat* value) {
    InsideGl inside;
    REAL(glUniform1fv);
    record("glUniform1fv", location, count, count > 0 ? value[0] : 0.0, ptr(value));
    real_glUniform1fv(location, count, value);
}

void glUniformMatrix4fv(GLint location, GLsizei count, GLboolean transpose, const GLfloat* value) {
    InsideGl inside;
    REAL(glUniformMatrix4fv);
    record("glUniformMatrix4fv", location, count, transpose, ptr(value));
    real_glUniformMatrix4fv(location, count, transpose, value);
}

void glEnableVertexAttribArray(GLuint index) {
    InsideGl inside;
    REAL(glEnableVertexAttribArray);
    record("glEnableVertexAttribArray", index);
    real_glEnableVertexAttribArray(index);
}

void glDisableVertexAttribArray(GLuint index) {
    InsideGl inside;
    REAL(glDisableVertexAttribArray);
    record("glDisableVertexAttribArray", index);
    real_glDisableVertexAttribArray(index);
}

void glVertexAttribPointer(GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride,
                           const void* pointer) {
    InsideGl inside;
    REAL(glVertexAttribPointer);
    if (Call* call = record("glVertexAttribPointer", index, size, type, ptr(pointer))) {
        call->names[0] = normalized;
        call->names[1] = static_cast<GLuint>(stride);
        call->nameCount = 2;
    }
    real_glVertexAttribPointer(index, size, type, normalized, stride, pointer);
}

void glDrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices) {
    InsideGl inside;
    REAL(glDrawElements);
    record("glDrawElements", mode, count, type, ptr(indices));
    real_glDrawElements(mode, count, type, indices);
}

void glGenFramebuffers(GLsizei n, GLuint* framebuffers) {
    InsideGl inside;
    REAL(glGenFramebuffers);
    real_glGenFramebuffers(n, framebuffers);
    for (GLsizei i = 0; i < n; ++i) gFramebuffers.insert(framebuffers[i]);
    if (Call* call = record("glGenFramebuffers", n)) recordNames(call, n, framebuffers);
}

void glDeleteFramebuffers(GLsizei n, const GLuint* framebuffers) {
    InsideGl inside;
    REAL(glDeleteFramebuffers);
    for (GLsizei i = 0; i < n; ++i) forget(gFramebuffers, framebuffers[i]);
    if (Call* call = record("glDeleteFramebuffers", n)) recordNames(call, n, framebuffers);
    real_glDeleteFramebuffers(n, framebuffers);
}

void glBindFramebuffer(GLenum target, GLuint framebuffer) {
    InsideGl inside;
    REAL(glBindFramebuffer);
    record("glBindFramebuffer", target, framebuffer);
    real_glBindFramebuffer(target, framebuffer);
}

GLenum glCheckFramebufferStatus(GLenum target) {
    InsideGl inside;
    REAL(glCheckFramebufferStatus);
    GLenum status = real_glCheckFramebufferStatus(target);
    record("glCheckFramebufferStatus", status);
    return status;
}

void glFramebufferTexture2D(GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level) {
    InsideGl inside;
    REAL(glFramebufferTexture2D);
    record("glFramebufferTexture2D", target, attachment, texture);
    real_glFramebufferTexture2D(target, attachment, textarget, texture, level);
}

void glScissor(GLint x, GLint y, GLsizei width, GLsizei height) {
    InsideGl inside;
    REAL(glScissor);
    record("glScissor", x, y, width, height);
    real_glScissor(x, y, width, height);
}

void glEnable(GLenum capability) {
    InsideGl inside;
    REAL(glEnable);
    record("glEnable", capability);
    real_glEnable(capability);
}

void glDisable(GLenum capability) {
    InsideGl inside;
    REAL(glDisable);
    record("glDisable", capability);
    real_glDisable(capability);
}

void glViewport(GLint x, GLint y, GLsizei width, GLsizei height) {
    InsideGl inside;
    REAL(glViewport);
    record("glViewport", x, y, width, height);
    real_glViewport(x, y, width, height);
}

// Not recorded, only kept inside GL for the allocation counts: the state
// queries and guards around draws and uploads would fill every recorded call
// sequence; tests read the state back instead.
void glBindBuffer(GLenum target, GLuint buffer) {
    InsideGl inside;
    REAL(glBindBuffer);
    real_glBindBuffer(target, buffer);
}

void glBindVertexArray(GLuint array) {
    InsideGl inside;
    REAL(glBindVertexArray);
    real_glBindVertexArray(array);
}

void glPixelStorei(GLenum pname, GLint param) {
    InsideGl inside;
    REAL(glPixelStorei);
    real_glPixelStorei(pname, param);
}

void glGetIntegerv(GLenum pname, GLint* data) {
    InsideGl inside;
    REAL(glGetIntegerv);
    if (gEveryCall) record("glGetIntegerv", pname);
    real_glGetIntegerv(pname, data);
}

const GLubyte* glGetString(GLenum name) {
    InsideGl inside;
    REAL(glGetString);
    if (gEveryCall) record("glGetString", name);
    return real_glGetString(name);
}

GLenum glGetError(void) {
    InsideGl inside;
    REAL(glGetError);
    GLenum error = GL_NO_ERROR;
    if (!gQueuedErrors.empty()) {
        error = gQueuedErrors.front();
        gQueuedErrors.erase(gQueuedErrors.begin());
    } else {
        error = real_glGetError();
    }
    record("glGetError", error);
    return error;
}


// The rest of what the app state table reads and sets: recorded only while
// recordEveryCall(true), so other tests see the calls they always saw.

void glGetFloatv(GLenum pname, GLfloat* data) {
    InsideGl inside;
    REAL(glGetFloatv);
    if (gEveryCall) record("glGetFloatv", double(pname));
    return real_glGetFloatv(pname, data);
}

GLboolean glIsEnabled(GLenum cap) {
    InsideGl inside;
    REAL(glIsEnabled);
    if (gEveryCall) record("glIsEnabled", double(cap));
    return real_glIsEnabled(cap);
}

GLboolean glIsEnabledi(GLenum target, GLuint index) {
    InsideGl inside;
    REAL(glIsEnabledi);
    if (gEveryCall) record("glIsEnabledi", double(target), double(index));
    return real_glIsEnabledi(target, index);
}

void glGetIntegeri_v(GLenum target, GLuint index, GLint* data) {
    InsideGl inside;
    REAL(glGetIntegeri_v);
    if (gEveryCall) record("glGetIntegeri_v", double(target), double(index));
    return real_glGetIntegeri_v(target, index, data);
}

void glGetInteger64i_v(GLenum target, GLuint index, GLint64* data) {
    InsideGl inside;
    REAL(glGetInteger64i_v);
    if (gEveryCall) record("glGetInteger64i_v", double(target), double(index));
    return real_glGetInteger64i_v(target, index, data);
}

void glGetVertexAttribiv(GLuint index, GLenum pname, GLint* params) {
    InsideGl inside;
    REAL(glGetVertexAttribiv);
    if (gEveryCall) record("glGetVertexAttribiv", double(index), double(pname));
    return real_glGetVertexAttribiv(index, pname, params);
}

void glGetVertexAttribfv(GLuint index, GLenum pname, GLfloat* params) {
    InsideGl inside;
    REAL(glGetVertexAttribfv);
    if (gEveryCall) record("glGetVertexAttribfv", double(index), double(pname));
    return real_glGetVertexAttribfv(index, pname, params);
}

void glGetVertexAttribPointerv(GLuint index, GLenum pname, void** pointer) {
    InsideGl inside;
    REAL(glGetVertexAttribPointerv);
    if (gEveryCall) record("glGetVertexAttribPointerv", double(index), double(pname));
    return real_glGetVertexAttribPointerv(index, pname, pointer);
}

void glGetQueryiv(GLenum target, GLenum pname, GLint* params) {
    InsideGl inside;
    REAL(glGetQueryiv);
    if (gEveryCall) record("glGetQueryiv", double(target), double(pname));
    return real_glGetQueryiv(target, pname, params);
}

void glGetTexParameteriv(GLenum target, GLenum pname, GLint* params) {
    InsideGl inside;
    REAL(glGetTexParameteriv);
    if (gEveryCall) record("glGetTexParameteriv", double(target), double(pname));
    return real_glGetTexParameteriv(target, pname, params);
}

void glGetTexParameterfv(GLenum target, GLenum pname, GLfloat* params) {
    InsideGl inside;
    REAL(glGetTexParameterfv);
    if (gEveryCall) record("glGetTexParameterfv", double(target), double(pname));
    return real_glGetTexParameterfv(target, pname, params);
}

void glGetFramebufferAttachmentParameteriv(GLenum target, GLenum attachment, GLenum pname, GLint* params) {
    InsideGl inside;
    REAL(glGetFramebufferAttachmentParameteriv);
    if (gEveryCall) record("glGetFramebufferAttachmentParameteriv", double(target), double(attachment), double(pname));
    return real_glGetFramebufferAttachmentParameteriv(target, attachment, pname, params);
}

void glBindProgramPipeline(GLuint pipeline) {
    InsideGl inside;
    REAL(glBindProgramPipeline);
    if (gEveryCall) record("glBindProgramPipeline", double(pipeline));
    return real_glBindProgramPipeline(pipeline);
}

void glBindRenderbuffer(GLenum target, GLuint renderbuffer) {
    InsideGl inside;
    REAL(glBindRenderbuffer);
    if (gEveryCall) record("glBindRenderbuffer", double(target), double(renderbuffer));
    return real_glBindRenderbuffer(target, renderbuffer);
}

void glColorMask(GLboolean r, GLboolean g, GLboolean b, GLboolean a) {
    InsideGl inside;
    REAL(glColorMask);
    if (gEveryCall) record("glColorMask", double(r), double(g), double(b), double(a));
    return real_glColorMask(r, g, b, a);
}

void glDepthMask(GLboolean flag) {
    InsideGl inside;
    REAL(glDepthMask);
    if (gEveryCall) record("glDepthMask", double(flag));
    return real_glDepthMask(flag);
}

void glStencilMaskSeparate(GLenum face, GLuint mask) {
    InsideGl inside;
    REAL(glStencilMaskSeparate);
    if (gEveryCall) record("glStencilMaskSeparate", double(face), double(mask));
    return real_glStencilMaskSeparate(face, mask);
}

void glClearColor(GLfloat r, GLfloat g, GLfloat b, GLfloat a) {
    InsideGl inside;
    REAL(glClearColor);
    if (gEveryCall) record("glClearColor", double(r), double(g), double(b), double(a));
    return real_glClearColor(r, g, b, a);
}

void glClearDepthf(GLfloat d) {
    InsideGl inside;
    REAL(glClearDepthf);
    if (gEveryCall) record("glClearDepthf", double(d));
    return real_glClearDepthf(d);
}

void glClearStencil(GLint s) {
    InsideGl inside;
    REAL(glClearStencil);
    if (gEveryCall) record("glClearStencil", double(s));
    return real_glClearStencil(s);
}

void glBlendColor(GLfloat r, GLfloat g, GLfloat b, GLfloat a) {
    InsideGl inside;
    REAL(glBlendColor);
    if (gEveryCall) record("glBlendColor", double(r), double(g), double(b), double(a));
    return real_glBlendColor(r, g, b, a);
}

void glBlendFuncSeparate(GLenum a, GLenum b, GLenum c, GLenum d) {
    InsideGl inside;
    REAL(glBlendFuncSeparate);
    if (gEveryCall) record("glBlendFuncSeparate", double(a), double(b), double(c), double(d));
    return real_glBlendFuncSeparate(a, b, c, d);
}

void glBlendEquationSeparate(GLenum a, GLenum b) {
    InsideGl inside;
    REAL(glBlendEquationSeparate);
    if (gEveryCall) record("glBlendEquationSeparate", double(a), double(b));
    return real_glBlendEquationSeparate(a, b);
}

void glDepthFunc(GLenum func) {
    InsideGl inside;
    REAL(glDepthFunc);
    if (gEveryCall) record("glDepthFunc", double(func));
    return real_glDepthFunc(func);
}

void glDepthRangef(GLfloat n, GLfloat f) {
    InsideGl inside;
    REAL(glDepthRangef);
    if (gEveryCall) record("glDepthRangef", double(n), double(f));
    return real_glDepthRangef(n, f);
}

void glCullFace(GLenum mode) {
    InsideGl inside;
    REAL(glCullFace);
    if (gEveryCall) record("glCullFace", double(mode));
    return real_glCullFace(mode);
}

void glFrontFace(GLenum mode) {
    InsideGl inside;
    REAL(glFrontFace);
    if (gEveryCall) record("glFrontFace", double(mode));
    return real_glFrontFace(mode);
}

void glStencilFuncSeparate(GLenum face, GLenum func, GLint ref, GLuint mask) {
    InsideGl inside;
    REAL(glStencilFuncSeparate);
    if (gEveryCall) record("glStencilFuncSeparate", double(face), double(func), double(ref), double(mask));
    return real_glStencilFuncSeparate(face, func, ref, mask);
}

void glStencilOpSeparate(GLenum face, GLenum a, GLenum b, GLenum c) {
    InsideGl inside;
    REAL(glStencilOpSeparate);
    if (gEveryCall) record("glStencilOpSeparate", double(face), double(a), double(b), double(c));
    return real_glStencilOpSeparate(face, a, b, c);
}

void glPolygonOffset(GLfloat factor, GLfloat units) {
    InsideGl inside;
    REAL(glPolygonOffset);
    if (gEveryCall) record("glPolygonOffset", double(factor), double(units));
    return real_glPolygonOffset(factor, units);
}

void glLineWidth(GLfloat width) {
    InsideGl inside;
    REAL(glLineWidth);
    if (gEveryCall) record("glLineWidth", double(width));
    return real_glLineWidth(width);
}

void glSampleCoverage(GLfloat value, GLboolean invert) {
    InsideGl inside;
    REAL(glSampleCoverage);
    if (gEveryCall) record("glSampleCoverage", double(value), double(invert));
    return real_glSampleCoverage(value, invert);
}

void glHint(GLenum target, GLenum mode) {
    InsideGl inside;
    REAL(glHint);
    if (gEveryCall) record("glHint", double(target), double(mode));
    return real_glHint(target, mode);
}

void glMinSampleShading(GLfloat value) {
    InsideGl inside;
    REAL(glMinSampleShading);
    if (gEveryCall) record("glMinSampleShading", double(value));
    return real_glMinSampleShading(value);
}

void glPrimitiveBoundingBox(GLfloat a, GLfloat b, GLfloat c, GLfloat d, GLfloat e, GLfloat f, GLfloat g, GLfloat h) {
    InsideGl inside;
    REAL(glPrimitiveBoundingBox);
    if (gEveryCall) record("glPrimitiveBoundingBox", double(a), double(b), double(c), double(d));
    return real_glPrimitiveBoundingBox(a, b, c, d, e, f, g, h);
}

void glEndTransformFeedback(void) {
    InsideGl inside;
    REAL(glEndTransformFeedback);
    if (gEveryCall) record("glEndTransformFeedback");
    return real_glEndTransformFeedback();
}

void glBindTransformFeedback(GLenum target, GLuint id) {
    InsideGl inside;
    REAL(glBindTransformFeedback);
    if (gEveryCall) record("glBindTransformFeedback", double(target), double(id));
    return real_glBindTransformFeedback(target, id);
}

void glBeginQuery(GLenum target, GLuint id) {
    InsideGl inside;
    REAL(glBeginQuery);
    if (gEveryCall) record("glBeginQuery", double(target), double(id));
    return real_glBeginQuery(target, id);
}

void glEndQuery(GLenum target) {
    InsideGl inside;
    REAL(glEndQuery);
    if (gEveryCall) record("glEndQuery", double(target));
    return real_glEndQuery(target);
}

void glReadBuffer(GLenum source) {
    InsideGl inside;
    REAL(glReadBuffer);
    if (gEveryCall) record("glReadBuffer", double(source));
    return real_glReadBuffer(source);
}

void glDrawBuffers(GLsizei n, const GLenum* bufs) {
    InsideGl inside;
    REAL(glDrawBuffers);
    if (gEveryCall) record("glDrawBuffers", double(n));
    return real_glDrawBuffers(n, bufs);
}

void glBindBufferBase(GLenum target, GLuint index, GLuint buffer) {
    InsideGl inside;
    REAL(glBindBufferBase);
    if (gEveryCall) record("glBindBufferBase", double(target), double(index), double(buffer));
    return real_glBindBufferBase(target, index, buffer);
}

void glBindBufferRange(GLenum target, GLuint index, GLuint buffer, GLintptr offset, GLsizeiptr size) {
    InsideGl inside;
    REAL(glBindBufferRange);
    if (gEveryCall) record("glBindBufferRange", double(target), double(index), double(buffer), double(offset));
    return real_glBindBufferRange(target, index, buffer, offset, size);
}

void glVertexAttrib4fv(GLuint index, const GLfloat* v) {
    InsideGl inside;
    REAL(glVertexAttrib4fv);
    if (gEveryCall) record("glVertexAttrib4fv", double(index));
    return real_glVertexAttrib4fv(index, v);
}

void glVertexAttribIPointer(GLuint index, GLint size, GLenum type, GLsizei stride, const void* pointer) {
    InsideGl inside;
    REAL(glVertexAttribIPointer);
    if (gEveryCall) record("glVertexAttribIPointer", double(index), double(size), double(type), double(stride));
    return real_glVertexAttribIPointer(index, size, type, stride, pointer);
}

void glVertexAttribDivisor(GLuint index, GLuint divisor) {
    InsideGl inside;
    REAL(glVertexAttribDivisor);
    if (gEveryCall) record("glVertexAttribDivisor", double(index), double(divisor));
    return real_glVertexAttribDivisor(index, divisor);
}

void glVertexAttribFormat(GLuint index, GLint size, GLenum type, GLboolean normalized, GLuint offset) {
    InsideGl inside;
    REAL(glVertexAttribFormat);
    if (gEveryCall) record("glVertexAttribFormat", double(index), double(size), double(type), double(offset));
    return real_glVertexAttribFormat(index, size, type, normalized, offset);
}

void glVertexAttribIFormat(GLuint index, GLint size, GLenum type, GLuint offset) {
    InsideGl inside;
    REAL(glVertexAttribIFormat);
    if (gEveryCall) record("glVertexAttribIFormat", double(index), double(size), double(type), double(offset));
    return real_glVertexAttribIFormat(index, size, type, offset);
}

void glVertexAttribBinding(GLuint index, GLuint binding) {
    InsideGl inside;
    REAL(glVertexAttribBinding);
    if (gEveryCall) record("glVertexAttribBinding", double(index), double(binding));
    return real_glVertexAttribBinding(index, binding);
}

void glBindVertexBuffer(GLuint index, GLuint buffer, GLintptr offset, GLsizei stride) {
    InsideGl inside;
    REAL(glBindVertexBuffer);
    if (gEveryCall) record("glBindVertexBuffer", double(index), double(buffer), double(offset), double(stride));
    return real_glBindVertexBuffer(index, buffer, offset, stride);
}

void glVertexBindingDivisor(GLuint index, GLuint divisor) {
    InsideGl inside;
    REAL(glVertexBindingDivisor);
    if (gEveryCall) record("glVertexBindingDivisor", double(index), double(divisor));
    return real_glVertexBindingDivisor(index, divisor);
}

void glBindSampler(GLuint unit, GLuint sampler) {
    InsideGl inside;
    REAL(glBindSampler);
    if (gEveryCall) record("glBindSampler", double(unit), double(sampler));
    return real_glBindSampler(unit, sampler);
}

void glTexParameterfv(GLenum target, GLenum pname, const GLfloat* params) {
    InsideGl inside;
    REAL(glTexParameterfv);
    if (gEveryCall) record("glTexParameterfv", double(target), double(pname));
    return real_glTexParameterfv(target, pname, params);
}

void glBindImageTexture(GLuint unit, GLuint texture, GLint level, GLboolean layered, GLint layer, GLenum access, GLenum format) {
    InsideGl inside;
    REAL(glBindImageTexture);
    if (gEveryCall) record("glBindImageTexture", double(unit), double(texture), double(level), double(layer));
    return real_glBindImageTexture(unit, texture, level, layered, layer, access, format);
}

void glSampleMaski(GLuint word, GLbitfield mask) {
    InsideGl inside;
    REAL(glSampleMaski);
    if (gEveryCall) record("glSampleMaski", double(word), double(mask));
    return real_glSampleMaski(word, mask);
}

void glEnablei(GLenum target, GLuint index) {
    InsideGl inside;
    REAL(glEnablei);
    if (gEveryCall) record("glEnablei", double(target), double(index));
    return real_glEnablei(target, index);
}

void glDisablei(GLenum target, GLuint index) {
    InsideGl inside;
    REAL(glDisablei);
    if (gEveryCall) record("glDisablei", double(target), double(index));
    return real_glDisablei(target, index);
}

void glBlendFuncSeparatei(GLuint buf, GLenum a, GLenum b, GLenum c, GLenum d) {
    InsideGl inside;
    REAL(glBlendFuncSeparatei);
    if (gEveryCall) record("glBlendFuncSeparatei", double(buf), double(a), double(b), double(c));
    return real_glBlendFuncSeparatei(buf, a, b, c, d);
}

void glBlendEquationSeparatei(GLuint buf, GLenum a, GLenum b) {
    InsideGl inside;
    REAL(glBlendEquationSeparatei);
    if (gEveryCall) record("glBlendEquationSeparatei", double(buf), double(a), double(b));
    return real_glBlendEquationSeparatei(buf, a, b);
}

void glColorMaski(GLuint index, GLboolean r, GLboolean g, GLboolean b, GLboolean a) {
    InsideGl inside;
    REAL(glColorMaski);
    if (gEveryCall) record("glColorMaski", double(index), double(r), double(g), double(b));
    return real_glColorMaski(index, r, g, b, a);
}

void glFramebufferTextureLayer(GLenum target, GLenum attachment, GLuint texture, GLint level, GLint layer) {
    InsideGl inside;
    REAL(glFramebufferTextureLayer);
    if (gEveryCall) record("glFramebufferTextureLayer", double(attachment), double(texture), double(level), double(layer));
    return real_glFramebufferTextureLayer(target, attachment, texture, level, layer);
}

void glFramebufferRenderbuffer(GLenum target, GLenum attachment, GLenum rbtarget, GLuint renderbuffer) {
    InsideGl inside;
    REAL(glFramebufferRenderbuffer);
    if (gEveryCall) record("glFramebufferRenderbuffer", double(target), double(attachment), double(rbtarget), double(renderbuffer));
    return real_glFramebufferRenderbuffer(target, attachment, rbtarget, renderbuffer);
}

}  // extern "C"
