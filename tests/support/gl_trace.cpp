/*
 * Defines the GL and EGL entry points under their real names, so that calls from the library and
 * the tests arrive here and are then forwarded to the driver. On the way a wrapper may append the
 * call to a list, update the sets of live names, or fake a failure armed by failAt(). The list
 * fills only between start() and stop(), whereas the live sets and faults work all the time. This
 * state is shared and has no lock; the compile worker's thread goes past it, and only the nesting
 * depth is kept per thread. Tests call start(), draw, call stop() and then query the list.
 */
#include "tests/support/gl_trace.h"

#include <EGL/egl.h>
#include <GLES3/gl32.h>

#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace gltrace {
namespace {

// Once the list holds this many calls, 65536, further ones still reach the driver but are not
// recorded.
constexpr size_t MAX_CALLS = 1 << 16;

bool gRecording = false;
bool gEveryCall = false;  // the entry points below the app state table reaches are recorded too
std::vector<Call> gCalls;  // reserved up front: recording never allocates
// Calls still to let through before each fault strikes; -1 means not armed. Every Fault needs its
// own -1 here, because an entry left out would start at 0, which fails the very next call.
int gFaults[static_cast<int>(Fault::COUNT)] = {-1, -1, -1, -1};
// How many wrappers or DriverWork scopes this thread is inside. Being per thread, it does not make
// another thread's work look like driver work.
thread_local int gDepth = 0;
// The library's compile worker works in a context of its own, which the
// tests watch through its effects, not its calls: it goes straight to Mesa.
bool isCompileWorkerThread() {
    // Linux limits thread names to 16 bytes with the terminator, so the buffer holds any name. If
    // the name cannot be read, the thread counts as an ordinary one.
    char name[16] = {};
    return pthread_getname_np(pthread_self(), name, sizeof name) == 0 && strcmp(name, "tav-compile") == 0;
}
// Worked out once for each thread and then fixed, so the worker must carry its name before its
// first GL call.
thread_local const bool gPassThrough = isCompileWorkerThread();
// This set and the three after it hold names generated and not yet deleted, whether or not a
// recording runs. They are keyed by name alone, whatever context is current, and names made on the
// pass-through thread do not enter them.
std::set<GLuint> gTextures;
std::set<GLuint> gPrograms;
std::set<GLuint> gShaders;
std::set<GLuint> gFramebuffers;
// Deletions of non-zero names that the live set of their kind did not hold.
int gForeignDeletes = 0;
// Errors that glGetError hands out, first to last, before it asks the driver again.
std::vector<GLenum> gQueuedErrors;
std::vector<ShaderSource> gShaderSources;
std::set<GLuint> gSentinels;          // live shaders holding the library's sentinel text
std::set<GLuint> gRecordedSentinels;  // and those seen while recording, deleted or not
// Compared without its terminating zero, so a sentinel's text may go on after it.
const char SENTINEL_PREFIX[] = "// libtavcameraeffect names";
// The empty program each sentinel is attached to, made right after the
// sentinel's text is set: kept apart from the programs the tests count.
bool gHolderNext = false;
std::set<GLuint> gHolders;
// Seeded from gHolders by start() and not reduced by deletions, so a holder deleted during a
// recording can still be filtered out afterwards.
std::set<GLuint> gRecordedHolders;
std::vector<std::pair<GLuint, GLenum>> gShaderTypes;  // live shader -> type

// Marks a scope as inside GL. The destructor lowers the depth after the return expression has run,
// so a wrapper that returns the driver's result directly is covered too.
struct InsideGl {
    InsideGl() { ++gDepth; }
    ~InsideGl() { --gDepth; }
};

// Returns null when nothing is recorded, and callers must check that before adding to the entry.
// The pointer leads into gCalls; since start() reserves the full capacity, later calls do not move
// it. Arguments are kept as doubles, which hold every 32-bit enum, name and integer exactly.
Call* record(const char* name, double a0 = 0, double a1 = 0, double a2 = 0, double a3 = 0) {
    if (!gRecording || gCalls.size() >= MAX_CALLS) {
        return nullptr;
    }
    gCalls.push_back(Call{name, {a0, a1, a2, a3}, {}, 0});
    return &gCalls.back();
}

// Accepts the null that record() may return. Only the first 16 names fit, so a larger batch is
// recorded in part, though the live sets still receive all its names.
void recordNames(Call* call, GLsizei n, const GLuint* names) {
    if (call == nullptr || names == nullptr) return;
    for (GLsizei i = 0; i < n && call->nameCount < 16; ++i) {
        call->names[call->nameCount++] = names[i];
    }
}

// Counts down on each eligible call and strikes once. With 2 armed, the first call finds 2 and
// passes, the second finds 1 and passes, the third finds 0, fails and leaves -1, which disarms the
// fault.
bool takeFault(Fault fault) {
    int& pending = gFaults[static_cast<int>(fault)];
    if (pending < 0) return false;
    if (pending-- == 0) return true;
    return false;
}

// GL ignores the deletion of name 0, so it does not count as foreign.
void forget(std::set<GLuint>& live, GLuint name) {
    if (name == 0) return;
    if (live.erase(name) == 0) ++gForeignDeletes;
}

// Keeps an address as a number so that tests can compare it. A double is exact for integers up to
// 2^53, which covers 48-bit addresses.
double ptr(const void* p) {
    return static_cast<double>(reinterpret_cast<uintptr_t>(p));
}

// Finds the driver's function behind a wrapper. RTLD_NEXT searches only the objects after this
// one; an ordinary lookup by name could return the wrapper itself, which would then call itself
// without end.
template <typename F>
F real(const char* name) {
    F function = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
    if (function == nullptr) {
        // Preloaded into a JVM: GL came in with a library loaded locally.
        static void* gles = dlopen("libGLESv2.so.2", RTLD_NOW | RTLD_LOCAL);
        static void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
        // The prefix picks the library: eglMakeCurrent is looked up in EGL, glBindTexture in GLES.
        // Both handles are static, so each library is opened once and stays open.
        void* library = strncmp(name, "egl", 3) == 0 ? egl : gles;
        function = library != nullptr ? reinterpret_cast<F>(dlsym(library, name)) : nullptr;
    }
    if (function == nullptr) {
        // Without a driver function a wrapper has nothing to forward to, so the run ends here with
        // the name rather than at a null call.
        fprintf(stderr, "gl_trace: no %s after the test executable\n", name);
        abort();
    }
    return function;
}

}  // namespace

// Empties the list but keeps its capacity. Sentinels and holders alive at this moment are copied
// into the recorded sets, so that calls on them during the recording are filtered even though they
// were made earlier. Faults, queued errors and the live sets stay as they are.
void start() {
    gCalls.reserve(MAX_CALLS);
    gCalls.clear();
    gShaderSources.clear();
    gRecordedSentinels = gSentinels;
    gRecordedHolders = gHolders;
    gRecording = true;
}
// The list stays readable until the next start().
void stop() { gRecording = false; }
void recordEveryCall(bool every) { gEveryCall = every; }
const std::vector<Call>& calls() { return gCalls; }

std::vector<std::string> callNames() {
    std::vector<std::string> names;
    for (const Call& call : gCalls) names.push_back(call.name);
    return names;
}

std::set<GLuint> liveSentinels() { return gSentinels; }
std::set<GLuint> liveSentinelHolders() { return gHolders; }

// Leaves out the calls that create, fill, query or delete a sentinel shader, and those that
// create, attach to or delete its holder. The filter runs when the list is read, not while
// recording, because glCreateShader is recorded before glShaderSource shows that the shader is a
// sentinel. Other calls stay in, whatever object they act on.
std::vector<std::string> callNamesWithoutSentinels() {
    std::vector<std::string> names;
    for (const Call& call : gCalls) {
        const std::string name = call.name;
        const bool onShader = name == "glCreateShader" || name == "glShaderSource" || name == "glDeleteShader";
        const bool byShader = onShader || name == "glGetShaderiv";
        // Where the shader's name sits depends on the wrapper: glShaderSource and glGetShaderiv
        // have it as first argument, while creation and deletion store it in names. With neither,
        // 0 matches no sentinel that the driver created.
        const GLuint shader = name == "glShaderSource" || name == "glGetShaderiv" ? GLuint(call.args[0])
                              : call.nameCount > 0                                ? call.names[0]
                                                                                  : 0;
        const bool onHolder = name == "glCreateProgram" || name == "glDeleteProgram" || name == "glAttachShader";
        // glAttachShader is judged by the program, its first argument; creation and deletion of a
        // program carry the name in names.
        const GLuint holder = name == "glAttachShader" ? GLuint(call.args[0]) : call.nameCount > 0 ? call.names[0] : 0;
        if (!(byShader && gRecordedSentinels.count(shader) != 0) && !(onHolder && gRecordedHolders.count(holder) != 0)) {
            names.push_back(name);
        }
    }
    return names;
}

int countWithoutSentinels(const std::string& name) {
    int n = 0;
    for (const std::string& call : callNamesWithoutSentinels()) n += call == name;
    return n;
}

int count(const std::string& name) {
    int n = 0;
    for (const Call& call : gCalls) n += name == call.name;
    return n;
}

// The occurrence counts from 0, so 1 asks for the second call of that name, and null means there
// were not so many. It goes down only on a matching name, as the name is compared first. The
// pointer is good until the next start().
const Call* find(const std::string& name, int occurrence) {
    for (const Call& call : gCalls) {
        if (name == call.name && occurrence-- == 0) return &call;
    }
    return nullptr;
}

// Also counts from 0: 0 fails the next eligible call, 2 lets two through and fails the third.
// Arming the same fault again replaces the earlier count.
void failAt(Fault fault, int occurrence) { gFaults[static_cast<int>(fault)] = occurrence; }
void clearFaults() {
    for (int& pending : gFaults) pending = -1;
}

const std::vector<ShaderSource>& shaderSources() { return gShaderSources; }

// Replaces whatever is still queued; it does not append.
void queueErrors(const std::vector<GLenum>& errors) { gQueuedErrors = errors; }

std::set<GLuint> liveTextures() { return gTextures; }
std::set<GLuint> livePrograms() { return gPrograms; }
std::set<GLuint> liveShaders() { return gShaders; }
std::set<GLuint> liveFramebuffers() { return gFramebuffers; }
int foreignDeletes() { return gForeignDeletes; }
void clearForeignDeletes() { gForeignDeletes = 0; }

// Counts deletions, within the recording, of textures and programs that were not created earlier
// in it. If it creates texture 5, then deletes 5 and 4, the result is 1. Name 0 and sentinel
// holders are left out.
int deletesOfOlderNames() {
    // Textures and programs are numbered separately, so texture 3 and program 3 may both exist;
    // the flag keeps them apart.
    std::set<std::pair<bool, GLuint>> created;  // (is a program, name)
    int older = 0;
    for (const Call& call : gCalls) {
        const std::string name = call.name;
        const bool program = name == "glCreateProgram" || name == "glDeleteProgram";
        if (name == "glGenTextures" || name == "glCreateProgram") {
            for (int i = 0; i < call.nameCount; ++i) created.insert({program, call.names[i]});
        } else if (name == "glDeleteTextures" || name == "glDeleteProgram") {
            for (int i = 0; i < call.nameCount; ++i) {
                const bool holder = program && gRecordedHolders.count(call.names[i]) != 0;
                older += call.names[i] != 0 && !holder && created.count({program, call.names[i]}) == 0;
            }
        }
    }
    return older;
}
// The pass-through thread counts as inside GL at every moment, not only during a call, so its
// allocations are put down to the driver.
bool insideGl() { return gDepth > 0 || gPassThrough; }
// Lets a caller mark a scope of its own as driver work; scopes may nest with each other and with
// the wrappers.
DriverWork::DriverWork() { ++gDepth; }
DriverWork::~DriverWork() { --gDepth; }

}  // namespace gltrace

using namespace gltrace;

// The static makes the lookup run once for each wrapper, even with several threads arriving at the
// same time. decltype takes the pointer type from the GL header, so the signature is not written
// twice.
#define REAL(fn) static const auto real_##fn = real<decltype(&::fn)>(#fn)

extern "C" {

// Shows the pattern the wrappers follow: find the driver's function, leave at once on the
// pass-through thread, raise the depth, then track, record and forward. A fault returns 0 without
// asking the driver, so no shader is left over, and the failed call is still recorded, with name
// 0.
GLuint glCreateShader(GLenum type) {
    REAL(glCreateShader);
    if (gPassThrough) return real_glCreateShader(type);
    InsideGl inside;
    GLuint shader = takeFault(Fault::CreateShader) ? 0 : real_glCreateShader(type);
    if (shader != 0) {
        gShaders.insert(shader);
        gShaderTypes.emplace_back(shader, type);
    }
    if (Call* call = record("glCreateShader", type)) recordNames(call, 1, &shader);
    return shader;
}

void glShaderSource(GLuint shader, GLsizei count, const GLchar* const* string, const GLint* length) {
    REAL(glShaderSource);
    if (gPassThrough) return real_glShaderSource(shader, count, string, length);
    InsideGl inside;
    if (record("glShaderSource", shader, count) != nullptr && string != nullptr) {
        // The type stays 0 when the shader is not known here, for example one created on the
        // pass-through thread.
        ShaderSource source{0, ""};
        // Searches from the newest entry, so that if a name occurs twice the latest type wins.
        for (auto it = gShaderTypes.rbegin(); it != gShaderTypes.rend(); ++it) {
            if (it->first == shader) {
                source.type = it->second;
                break;
            }
        }
        for (GLsizei i = 0; i < count; ++i) {
            // GL takes a null length array or a negative length to mean that the string ends at
            // its zero byte; other strings need not be terminated.
            if (string[i] != nullptr) source.text.append(string[i], length != nullptr && length[i] >= 0 ? size_t(length[i]) : strlen(string[i]));
        }
        gShaderSources.push_back(source);
    }
    // Runs whether or not a recording is on, since start() needs to know the sentinels already
    // alive. Only the first string is looked at.
    if (count >= 1 && string != nullptr && string[0] != nullptr &&
        strncmp(string[0], SENTINEL_PREFIX, sizeof SENTINEL_PREFIX - 1) == 0) {
        gSentinels.insert(shader);
        gRecordedSentinels.insert(shader);
        // Claims the next glCreateProgram as this sentinel's holder, so no other program may be
        // created in between.
        gHolderNext = true;
    }
    real_glShaderSource(shader, count, string, length);
}

void glCompileShader(GLuint shader) {
    REAL(glCompileShader);
    if (gPassThrough) return real_glCompileShader(shader);
    InsideGl inside;
    record("glCompileShader", shader);
    real_glCompileShader(shader);
}

void glGetShaderiv(GLuint shader, GLenum pname, GLint* params) {
    REAL(glGetShaderiv);
    if (gPassThrough) return real_glGetShaderiv(shader, pname, params);
    InsideGl inside;
    real_glGetShaderiv(shader, pname, params);
    // The shader has really been compiled; only the reported status is turned to 0. The pname is
    // tested first, so queries for other values, such as the log length, do not use up the fault.
    // Recording comes last and so keeps the value the caller sees.
    if (pname == GL_COMPILE_STATUS && takeFault(Fault::CompileStatus)) *params = 0;
    record("glGetShaderiv", shader, pname, *params);
}

void glDeleteShader(GLuint shader) {
    REAL(glDeleteShader);
    if (gPassThrough) return real_glDeleteShader(shader);
    InsideGl inside;
    // The name leaves the live set at once, although GL keeps a shader that is still attached
    // until it is detached. The sentinel leaves only the live set; gRecordedSentinels keeps it, so
    // that this deletion can be filtered out.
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
    REAL(glCreateProgram);
    if (gPassThrough) return real_glCreateProgram();
    InsideGl inside;
    const bool holder = gHolderNext;
    // Cleared before anything can fail, so that the mark applies to one program only.
    gHolderNext = false;
    // A holder neither fails nor uses up the fault: a test that arms CreateProgram with 0 hits the
    // first ordinary program, even if a holder is created before it.
    GLuint program = !holder && takeFault(Fault::CreateProgram) ? 0 : real_glCreateProgram();
    if (program != 0 && holder) {
        gHolders.insert(program);
        gRecordedHolders.insert(program);
    } else if (program != 0) {
        gPrograms.insert(program);
    }
    if (Call* call = record("glCreateProgram")) recordNames(call, 1, &program);
    return program;
}

void glAttachShader(GLuint program, GLuint shader) {
    REAL(glAttachShader);
    if (gPassThrough) return real_glAttachShader(program, shader);
    InsideGl inside;
    record("glAttachShader", program, shader);
    real_glAttachShader(program, shader);
}

void glLinkProgram(GLuint program) {
    REAL(glLinkProgram);
    if (gPassThrough) return real_glLinkProgram(program);
    InsideGl inside;
    record("glLinkProgram", program);
    real_glLinkProgram(program);
}

void glGetProgramiv(GLuint program, GLenum pname, GLint* params) {
    REAL(glGetProgramiv);
    if (gPassThrough) return real_glGetProgramiv(program, pname, params);
    InsideGl inside;
    real_glGetProgramiv(program, pname, params);
    // As with the compile status, the program is really linked and only the answer is changed;
    // other queries leave the fault armed.
    if (pname == GL_LINK_STATUS && takeFault(Fault::LinkStatus)) *params = 0;
    record("glGetProgramiv", program, pname, *params);
}

void glGetProgramInfoLog(GLuint program, GLsizei bufSize, GLsizei* length, GLchar* infoLog) {
    REAL(glGetProgramInfoLog);
    if (gPassThrough) return real_glGetProgramInfoLog(program, bufSize, length, infoLog);
    InsideGl inside;
    record("glGetProgramInfoLog", program, bufSize);
    real_glGetProgramInfoLog(program, bufSize, length, infoLog);
}

void glDeleteProgram(GLuint program) {
    REAL(glDeleteProgram);
    if (gPassThrough) return real_glDeleteProgram(program);
    InsideGl inside;
    // A holder was not put in gPrograms, so passing it to forget() would count it as a foreign
    // delete. Only a name that is not a holder goes there.
    if (gHolders.erase(program) == 0) forget(gPrograms, program);
    if (Call* call = record("glDeleteProgram", program)) recordNames(call, 1, &program);
    real_glDeleteProgram(program);
}

GLint glGetAttribLocation(GLuint program, const GLchar* name) {
    REAL(glGetAttribLocation);
    if (gPassThrough) return real_glGetAttribLocation(program, name);
    InsideGl inside;
    GLint location = real_glGetAttribLocation(program, name);
    // Keeps the location found, not the attribute's name; -1 means that the program has no such
    // active attribute.
    record("glGetAttribLocation", program, location);
    return location;
}

GLint glGetUniformLocation(GLuint program, const GLchar* name) {
    REAL(glGetUniformLocation);
    if (gPassThrough) return real_glGetUniformLocation(program, name);
    InsideGl inside;
    GLint location = real_glGetUniformLocation(program, name);
    record("glGetUniformLocation", program, location);
    return location;
}

void glUseProgram(GLuint program) {
    REAL(glUseProgram);
    if (gPassThrough) return real_glUseProgram(program);
    InsideGl inside;
    record("glUseProgram", program);
    real_glUseProgram(program);
}

void glActiveTexture(GLenum texture) {
    REAL(glActiveTexture);
    if (gPassThrough) return real_glActiveTexture(texture);
    InsideGl inside;
    record("glActiveTexture", texture);
    real_glActiveTexture(texture);
}

void glBindTexture(GLenum target, GLuint texture) {
    REAL(glBindTexture);
    if (gPassThrough) return real_glBindTexture(target, texture);
    InsideGl inside;
    record("glBindTexture", target, texture);
    real_glBindTexture(target, texture);
}

void glGenTextures(GLsizei n, GLuint* textures) {
    REAL(glGenTextures);
    if (gPassThrough) return real_glGenTextures(n, textures);
    InsideGl inside;
    real_glGenTextures(n, textures);
    for (GLsizei i = 0; i < n; ++i) gTextures.insert(textures[i]);
    // Recorded after the driver call, because the names exist only then; the fault-free path makes
    // this the moment they also enter the live set.
    if (Call* call = record("glGenTextures", n)) recordNames(call, n, textures);
}

void glDeleteTextures(GLsizei n, const GLuint* textures) {
    REAL(glDeleteTextures);
    if (gPassThrough) return real_glDeleteTextures(n, textures);
    InsideGl inside;
    // Goes through the whole batch, including names past the 16 that the record can hold.
    for (GLsizei i = 0; i < n; ++i) forget(gTextures, textures[i]);
    if (Call* call = record("glDeleteTextures", n)) recordNames(call, n, textures);
    real_glDeleteTextures(n, textures);
}

void glTexParameteri(GLenum target, GLenum pname, GLint param) {
    REAL(glTexParameteri);
    if (gPassThrough) return real_glTexParameteri(target, pname, param);
    InsideGl inside;
    record("glTexParameteri", target, pname, param);
    real_glTexParameteri(target, pname, param);
}

void glTexParameterf(GLenum target, GLenum pname, GLfloat param) {
    REAL(glTexParameterf);
    if (gPassThrough) return real_glTexParameterf(target, pname, param);
    InsideGl inside;
    record("glTexParameterf", target, pname, param);
    real_glTexParameterf(target, pname, param);
}

void glTexImage2D(GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height, GLint border,
                  GLenum format, GLenum type, const void* pixels) {
    REAL(glTexImage2D);
    if (gPassThrough) return real_glTexImage2D(target, level, internalformat, width, height, border, format, type, pixels);
    InsideGl inside;
    // Nine parameters do not fit in four arguments, so level, border and type go into names, which
    // here are not object names. The target and the pixel pointer are not kept.
    if (Call* call = record("glTexImage2D", internalformat, width, height, format)) {
        call->names[0] = static_cast<GLuint>(level);
        call->names[1] = static_cast<GLuint>(border);
        call->names[2] = type;
        call->nameCount = 3;
    }
    real_glTexImage2D(target, level, internalformat, width, height, border, format, type, pixels);
}

void glUniform1i(GLint location, GLint v0) {
    REAL(glUniform1i);
    if (gPassThrough) return real_glUniform1i(location, v0);
    InsideGl inside;
    record("glUniform1i", location, v0);
    real_glUniform1i(location, v0);
}

void glUniform1f(GLint location, GLfloat v0) {
    REAL(glUniform1f);
    if (gPassThrough) return real_glUniform1f(location, v0);
    InsideGl inside;
    record("glUniform1f", location, v0);
    real_glUniform1f(location, v0);
}

void glUniform1fv(GLint location, GLsizei count, const GLfloat* value) {
    REAL(glUniform1fv);
    if (gPassThrough) return real_glUniform1fv(location, count, value);
    InsideGl inside;
    // Keeps the first value and the address of the array, not the rest of its contents. With a
    // count of 0 the array is not read.
    record("glUniform1fv", location, count, count > 0 ? value[0] : 0.0, ptr(value));
    real_glUniform1fv(location, count, value);
}

void glUniformMatrix4fv(GLint location, GLsizei count, GLboolean transpose, const GLfloat* value) {
    REAL(glUniformMatrix4fv);
    if (gPassThrough) return real_glUniformMatrix4fv(location, count, transpose, value);
    InsideGl inside;
    // Only the address is kept, so two calls with the same matrix in different arrays look
    // different.
    record("glUniformMatrix4fv", location, count, transpose, ptr(value));
    real_glUniformMatrix4fv(location, count, transpose, value);
}

void glEnableVertexAttribArray(GLuint index) {
    REAL(glEnableVertexAttribArray);
    if (gPassThrough) return real_glEnableVertexAttribArray(index);
    InsideGl inside;
    record("glEnableVertexAttribArray", index);
    real_glEnableVertexAttribArray(index);
}

void glDisableVertexAttribArray(GLuint index) {
    REAL(glDisableVertexAttribArray);
    if (gPassThrough) return real_glDisableVertexAttribArray(index);
    InsideGl inside;
    record("glDisableVertexAttribArray", index);
    real_glDisableVertexAttribArray(index);
}

void glVertexAttribPointer(GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride,
                           const void* pointer) {
    REAL(glVertexAttribPointer);
    if (gPassThrough) return real_glVertexAttribPointer(index, size, type, normalized, stride, pointer);
    InsideGl inside;
    // The names again carry plain values: normalized first, then the stride.
    if (Call* call = record("glVertexAttribPointer", index, size, type, ptr(pointer))) {
        call->names[0] = normalized;
        call->names[1] = static_cast<GLuint>(stride);
        call->nameCount = 2;
    }
    real_glVertexAttribPointer(index, size, type, normalized, stride, pointer);
}

void glDrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices) {
    REAL(glDrawElements);
    if (gPassThrough) return real_glDrawElements(mode, count, type, indices);
    InsideGl inside;
    record("glDrawElements", mode, count, type, ptr(indices));
    real_glDrawElements(mode, count, type, indices);
}

void glGenFramebuffers(GLsizei n, GLuint* framebuffers) {
    REAL(glGenFramebuffers);
    if (gPassThrough) return real_glGenFramebuffers(n, framebuffers);
    InsideGl inside;
    real_glGenFramebuffers(n, framebuffers);
    // Framebuffer 0, the default one, is not generated, so it does not enter the set.
    for (GLsizei i = 0; i < n; ++i) gFramebuffers.insert(framebuffers[i]);
    if (Call* call = record("glGenFramebuffers", n)) recordNames(call, n, framebuffers);
}

void glDeleteFramebuffers(GLsizei n, const GLuint* framebuffers) {
    REAL(glDeleteFramebuffers);
    if (gPassThrough) return real_glDeleteFramebuffers(n, framebuffers);
    InsideGl inside;
    for (GLsizei i = 0; i < n; ++i) forget(gFramebuffers, framebuffers[i]);
    if (Call* call = record("glDeleteFramebuffers", n)) recordNames(call, n, framebuffers);
    real_glDeleteFramebuffers(n, framebuffers);
}

void glBindFramebuffer(GLenum target, GLuint framebuffer) {
    REAL(glBindFramebuffer);
    if (gPassThrough) return real_glBindFramebuffer(target, framebuffer);
    InsideGl inside;
    record("glBindFramebuffer", target, framebuffer);
    real_glBindFramebuffer(target, framebuffer);
}

GLenum glCheckFramebufferStatus(GLenum target) {
    REAL(glCheckFramebufferStatus);
    if (gPassThrough) return real_glCheckFramebufferStatus(target);
    InsideGl inside;
    GLenum status = real_glCheckFramebufferStatus(target);
    // The first argument recorded is the status returned, not the target asked about.
    record("glCheckFramebufferStatus", status);
    return status;
}

void glFramebufferTexture2D(GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level) {
    REAL(glFramebufferTexture2D);
    if (gPassThrough) return real_glFramebufferTexture2D(target, attachment, textarget, texture, level);
    InsideGl inside;
    // Leaves out textarget and level, so the texture is argument 2 here and not 3 as in the GL
    // signature.
    record("glFramebufferTexture2D", target, attachment, texture);
    real_glFramebufferTexture2D(target, attachment, textarget, texture, level);
}

void glScissor(GLint x, GLint y, GLsizei width, GLsizei height) {
    REAL(glScissor);
    if (gPassThrough) return real_glScissor(x, y, width, height);
    InsideGl inside;
    record("glScissor", x, y, width, height);
    real_glScissor(x, y, width, height);
}

void glEnable(GLenum capability) {
    REAL(glEnable);
    if (gPassThrough) return real_glEnable(capability);
    InsideGl inside;
    record("glEnable", capability);
    real_glEnable(capability);
}

void glDisable(GLenum capability) {
    REAL(glDisable);
    if (gPassThrough) return real_glDisable(capability);
    InsideGl inside;
    record("glDisable", capability);
    real_glDisable(capability);
}

void glViewport(GLint x, GLint y, GLsizei width, GLsizei height) {
    REAL(glViewport);
    if (gPassThrough) return real_glViewport(x, y, width, height);
    InsideGl inside;
    record("glViewport", x, y, width, height);
    real_glViewport(x, y, width, height);
}

// Not recorded, only kept inside GL for the allocation counts: the state
// queries and guards around draws and uploads would fill every recorded call
// sequence; tests read the state back instead.
void glBindBuffer(GLenum target, GLuint buffer) {
    REAL(glBindBuffer);
    if (gPassThrough) return real_glBindBuffer(target, buffer);
    InsideGl inside;
    real_glBindBuffer(target, buffer);
}

void glBindVertexArray(GLuint array) {
    REAL(glBindVertexArray);
    if (gPassThrough) return real_glBindVertexArray(array);
    InsideGl inside;
    real_glBindVertexArray(array);
}

void glPixelStorei(GLenum pname, GLint param) {
    REAL(glPixelStorei);
    if (gPassThrough) return real_glPixelStorei(pname, param);
    InsideGl inside;
    real_glPixelStorei(pname, param);
}

void glGetIntegerv(GLenum pname, GLint* data) {
    REAL(glGetIntegerv);
    if (gPassThrough) return real_glGetIntegerv(pname, data);
    InsideGl inside;
    // Records the question only, before the driver answers; the value read is not in the list.
    if (gEveryCall) record("glGetIntegerv", pname);
    real_glGetIntegerv(pname, data);
}

const GLubyte* glGetString(GLenum name) {
    REAL(glGetString);
    if (gPassThrough) return real_glGetString(name);
    InsideGl inside;
    if (gEveryCall) record("glGetString", name);
    return real_glGetString(name);
}

GLenum glGetError(void) {
    REAL(glGetError);
    if (gPassThrough) return real_glGetError();
    InsideGl inside;
    GLenum error = GL_NO_ERROR;
    // While errors are queued the driver is not asked, so its own errors stay pending until the
    // queue is empty. With one error queued, the first call returns it and the second returns the
    // driver's. Either way the call is recorded with the value handed out.
    if (!gQueuedErrors.empty()) {
        error = gQueuedErrors.front();
        gQueuedErrors.erase(gQueuedErrors.begin());
    } else {
        error = real_glGetError();
    }
    record("glGetError", error);
    return error;
}

// The library's own private context: driver work too, whose blocks are
// the driver's, not the library's.
EGLContext eglCreateContext(EGLDisplay display, EGLConfig config, EGLContext share, const EGLint* attributes) {
    REAL(eglCreateContext);
    if (gPassThrough) return real_eglCreateContext(display, config, share, attributes);
    // Raises the depth without recording, as do the other EGL wrappers; EGL calls do not show up
    // in the list.
    InsideGl inside;
    return real_eglCreateContext(display, config, share, attributes);
}

EGLBoolean eglDestroyContext(EGLDisplay display, EGLContext context) {
    REAL(eglDestroyContext);
    if (gPassThrough) return real_eglDestroyContext(display, context);
    InsideGl inside;
    return real_eglDestroyContext(display, context);
}

EGLSurface eglCreatePbufferSurface(EGLDisplay display, EGLConfig config, const EGLint* attributes) {
    REAL(eglCreatePbufferSurface);
    if (gPassThrough) return real_eglCreatePbufferSurface(display, config, attributes);
    InsideGl inside;
    return real_eglCreatePbufferSurface(display, config, attributes);
}

EGLBoolean eglDestroySurface(EGLDisplay display, EGLSurface surface) {
    REAL(eglDestroySurface);
    if (gPassThrough) return real_eglDestroySurface(display, surface);
    InsideGl inside;
    return real_eglDestroySurface(display, surface);
}

EGLBoolean eglMakeCurrent(EGLDisplay display, EGLSurface draw, EGLSurface read, EGLContext context) {
    REAL(eglMakeCurrent);
    if (gPassThrough) return real_eglMakeCurrent(display, draw, read, context);
    InsideGl inside;
    return real_eglMakeCurrent(display, draw, read, context);
}

EGLBoolean eglChooseConfig(EGLDisplay display, const EGLint* attributes, EGLConfig* configs, EGLint size,
                           EGLint* count) {
    // Needs no pass-through branch: it touches only this thread's depth and records nothing, so
    // the worker may come through it as well.
    InsideGl inside;
    REAL(eglChooseConfig);
    return real_eglChooseConfig(display, attributes, configs, size, count);
}


// The rest of what the app state table reads and sets: recorded only while
// recordEveryCall(true), so other tests see the calls they always saw. The
// last argument lists what is recorded, as record() takes it.
#define EVERY_CALL(ret, fn, params, args, ...)   \
    ret fn params {                              \
        InsideGl inside;                         \
        REAL(fn);                                \
        if (gEveryCall && !gPassThrough) record(#fn, __VA_ARGS__); \
        return real_##fn args;                   \
    }

// The parameter and argument lists are in parentheses so that their commas do not split the
// macro's arguments. What follows goes to record(), which takes at most four values, so longer
// calls are kept in part: glPrimitiveBoundingBox keeps its first four. The positions need not
// match the GL signature: glFramebufferTextureLayer leaves out the target and starts with the
// attachment. The call is recorded before it is forwarded, so a query shows what was asked and not
// the answer.
EVERY_CALL(void, glGetFloatv, (GLenum pname, GLfloat* data), (pname, data), double(pname))
EVERY_CALL(GLboolean, glIsEnabled, (GLenum cap), (cap), double(cap))
EVERY_CALL(GLboolean, glIsEnabledi, (GLenum target, GLuint index), (target, index), double(target), double(index))
EVERY_CALL(void, glGetIntegeri_v, (GLenum target, GLuint index, GLint* data), (target, index, data), double(target), double(index))
EVERY_CALL(void, glGetInteger64i_v, (GLenum target, GLuint index, GLint64* data), (target, index, data), double(target), double(index))
EVERY_CALL(void, glGetVertexAttribiv, (GLuint index, GLenum pname, GLint* params), (index, pname, params), double(index), double(pname))
EVERY_CALL(void, glGetVertexAttribfv, (GLuint index, GLenum pname, GLfloat* params), (index, pname, params), double(index), double(pname))
EVERY_CALL(void, glGetVertexAttribPointerv, (GLuint index, GLenum pname, void** pointer), (index, pname, pointer), double(index), double(pname))
EVERY_CALL(void, glGetQueryiv, (GLenum target, GLenum pname, GLint* params), (target, pname, params), double(target), double(pname))
EVERY_CALL(void, glGetTexParameteriv, (GLenum target, GLenum pname, GLint* params), (target, pname, params), double(target), double(pname))
EVERY_CALL(void, glGetTexParameterfv, (GLenum target, GLenum pname, GLfloat* params), (target, pname, params), double(target), double(pname))
EVERY_CALL(void, glGetFramebufferAttachmentParameteriv, (GLenum target, GLenum attachment, GLenum pname, GLint* params), (target, attachment, pname, params), double(target), double(attachment), double(pname))
EVERY_CALL(void, glBindProgramPipeline, (GLuint pipeline), (pipeline), double(pipeline))
EVERY_CALL(void, glBindRenderbuffer, (GLenum target, GLuint renderbuffer), (target, renderbuffer), double(target), double(renderbuffer))
EVERY_CALL(void, glColorMask, (GLboolean r, GLboolean g, GLboolean b, GLboolean a), (r, g, b, a), double(r), double(g), double(b), double(a))
EVERY_CALL(void, glDepthMask, (GLboolean flag), (flag), double(flag))
EVERY_CALL(void, glStencilMaskSeparate, (GLenum face, GLuint mask), (face, mask), double(face), double(mask))
EVERY_CALL(void, glClearColor, (GLfloat r, GLfloat g, GLfloat b, GLfloat a), (r, g, b, a), double(r), double(g), double(b), double(a))
EVERY_CALL(void, glClearDepthf, (GLfloat d), (d), double(d))
EVERY_CALL(void, glClearStencil, (GLint s), (s), double(s))
EVERY_CALL(void, glBlendColor, (GLfloat r, GLfloat g, GLfloat b, GLfloat a), (r, g, b, a), double(r), double(g), double(b), double(a))
EVERY_CALL(void, glBlendFuncSeparate, (GLenum a, GLenum b, GLenum c, GLenum d), (a, b, c, d), double(a), double(b), double(c), double(d))
EVERY_CALL(void, glBlendEquationSeparate, (GLenum a, GLenum b), (a, b), double(a), double(b))
EVERY_CALL(void, glDepthFunc, (GLenum func), (func), double(func))
EVERY_CALL(void, glDepthRangef, (GLfloat n, GLfloat f), (n, f), double(n), double(f))
EVERY_CALL(void, glCullFace, (GLenum mode), (mode), double(mode))
EVERY_CALL(void, glFrontFace, (GLenum mode), (mode), double(mode))
EVERY_CALL(void, glStencilFuncSeparate, (GLenum face, GLenum func, GLint ref, GLuint mask), (face, func, ref, mask), double(face), double(func), double(ref), double(mask))
EVERY_CALL(void, glStencilOpSeparate, (GLenum face, GLenum a, GLenum b, GLenum c), (face, a, b, c), double(face), double(a), double(b), double(c))
EVERY_CALL(void, glPolygonOffset, (GLfloat factor, GLfloat units), (factor, units), double(factor), double(units))
EVERY_CALL(void, glLineWidth, (GLfloat width), (width), double(width))
EVERY_CALL(void, glSampleCoverage, (GLfloat value, GLboolean invert), (value, invert), double(value), double(invert))
EVERY_CALL(void, glHint, (GLenum target, GLenum mode), (target, mode), double(target), double(mode))
EVERY_CALL(void, glMinSampleShading, (GLfloat value), (value), double(value))
EVERY_CALL(void, glPrimitiveBoundingBox, (GLfloat a, GLfloat b, GLfloat c, GLfloat d, GLfloat e, GLfloat f, GLfloat g, GLfloat h), (a, b, c, d, e, f, g, h), double(a), double(b), double(c), double(d))
EVERY_CALL(void, glEndTransformFeedback, (void), (), 0)
EVERY_CALL(void, glBindTransformFeedback, (GLenum target, GLuint id), (target, id), double(target), double(id))
EVERY_CALL(void, glBeginQuery, (GLenum target, GLuint id), (target, id), double(target), double(id))
EVERY_CALL(void, glEndQuery, (GLenum target), (target), double(target))
EVERY_CALL(void, glReadBuffer, (GLenum source), (source), double(source))
EVERY_CALL(void, glDrawBuffers, (GLsizei n, const GLenum* bufs), (n, bufs), double(n))
EVERY_CALL(void, glBindBufferBase, (GLenum target, GLuint index, GLuint buffer), (target, index, buffer), double(target), double(index), double(buffer))
EVERY_CALL(void, glBindBufferRange, (GLenum target, GLuint index, GLuint buffer, GLintptr offset, GLsizeiptr size), (target, index, buffer, offset, size), double(target), double(index), double(buffer), double(offset))
EVERY_CALL(void, glVertexAttrib4fv, (GLuint index, const GLfloat* v), (index, v), double(index))
EVERY_CALL(void, glVertexAttribIPointer, (GLuint index, GLint size, GLenum type, GLsizei stride, const void* pointer), (index, size, type, stride, pointer), double(index), double(size), double(type), double(stride))
EVERY_CALL(void, glVertexAttribDivisor, (GLuint index, GLuint divisor), (index, divisor), double(index), double(divisor))
EVERY_CALL(void, glVertexAttribFormat, (GLuint index, GLint size, GLenum type, GLboolean normalized, GLuint offset), (index, size, type, normalized, offset), double(index), double(size), double(type), double(offset))
EVERY_CALL(void, glVertexAttribIFormat, (GLuint index, GLint size, GLenum type, GLuint offset), (index, size, type, offset), double(index), double(size), double(type), double(offset))
EVERY_CALL(void, glVertexAttribBinding, (GLuint index, GLuint binding), (index, binding), double(index), double(binding))
EVERY_CALL(void, glBindVertexBuffer, (GLuint index, GLuint buffer, GLintptr offset, GLsizei stride), (index, buffer, offset, stride), double(index), double(buffer), double(offset), double(stride))
EVERY_CALL(void, glVertexBindingDivisor, (GLuint index, GLuint divisor), (index, divisor), double(index), double(divisor))
EVERY_CALL(void, glBindSampler, (GLuint unit, GLuint sampler), (unit, sampler), double(unit), double(sampler))
EVERY_CALL(void, glTexParameterfv, (GLenum target, GLenum pname, const GLfloat* params), (target, pname, params), double(target), double(pname))
EVERY_CALL(void, glBindImageTexture, (GLuint unit, GLuint texture, GLint level, GLboolean layered, GLint layer, GLenum access, GLenum format), (unit, texture, level, layered, layer, access, format), double(unit), double(texture), double(level), double(layer))
EVERY_CALL(void, glSampleMaski, (GLuint word, GLbitfield mask), (word, mask), double(word), double(mask))
EVERY_CALL(void, glEnablei, (GLenum target, GLuint index), (target, index), double(target), double(index))
EVERY_CALL(void, glDisablei, (GLenum target, GLuint index), (target, index), double(target), double(index))
EVERY_CALL(void, glBlendFuncSeparatei, (GLuint buf, GLenum a, GLenum b, GLenum c, GLenum d), (buf, a, b, c, d), double(buf), double(a), double(b), double(c))
EVERY_CALL(void, glBlendEquationSeparatei, (GLuint buf, GLenum a, GLenum b), (buf, a, b), double(buf), double(a), double(b))
EVERY_CALL(void, glColorMaski, (GLuint index, GLboolean r, GLboolean g, GLboolean b, GLboolean a), (index, r, g, b, a), double(index), double(r), double(g), double(b))
EVERY_CALL(void, glFramebufferTextureLayer, (GLenum target, GLenum attachment, GLuint texture, GLint level, GLint layer), (target, attachment, texture, level, layer), double(attachment), double(texture), double(level), double(layer))
EVERY_CALL(void, glFramebufferRenderbuffer, (GLenum target, GLenum attachment, GLenum rbtarget, GLuint renderbuffer), (target, attachment, rbtarget, renderbuffer), double(target), double(attachment), double(rbtarget), double(renderbuffer))

}  // extern "C"
