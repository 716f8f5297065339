#include "host/plugin_check.h"

#include <android/log.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "effects/builtin/builtin_effect.h"
#include "effects/plugin/plugin_effect.h"
#include "effects/plugin/plugin_library.h"
#include "host/effect_render.h"
#include "host/plugin_guard.h"
#include "host/plugin_install.h"
#include "host/egl_context.h"
#include "host/elf_dynamic.h"
#include "render/frame.h"

namespace {

// --- In the child: the steps, reported as they go

std::vector<std::string> gLines;
int gProgressFd = -1;  // to the parent: the step under way, and "end" once reported

// The parent names this step if the plug-in takes the process down in it.
void announce(const std::string& step) {
    fflush(stdout);
    std::string message = step + "\n";
    if (write(gProgressFd, message.data(), message.size()) < 0) {
        // The parent is gone: nothing to tell.
    }
}

const char LOADED_LINE[] = "mFilterObjHandle is loaded (";

void collect(const struct __android_logger_data* data, const char* message) {
    gLines.push_back(std::string(data->tag != nullptr ? data->tag : "") + ": " + message);
    if (strncmp(message, LOADED_LINE, sizeof LOADED_LINE - 1) == 0) {
        // Then the library links and calls initFilter.
        announce("getFragmentShader, link and initFilter");
    }
}

bool logged(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

bool mapped(const std::string& path) {
    char mapping[PRIVATE_COPY_MAPPING_SIZE];
    privateCopyMapping(path.c_str(), mapping);
    const std::string copy = mapping;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.size() >= copy.size() && line.compare(line.size() - copy.size(), copy.size(), copy) == 0) {
            return true;
        }
    }
    return false;
}

// Lines that name what a plug-in leaves for itself (state set in
// initFilter, errors it raises): harmless to the app, worth a warning.
bool isWarning(const std::string& line) {
    return line.find(" in initFilter; it is set again") != std::string::npos ||
           line.find("initFilter left GL error") != std::string::npos || line.find("cannot be unloaded") != std::string::npos;
}

bool onlyWarnings(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        if (!isWarning(line)) return false;
    }
    return true;
}

struct Report {
    int steps = 2;  // the install and the needed libraries, done by the parent
    std::set<std::string> warned;  // each once, though the load's steps share their lines

    // Prints one step and its warnings; on failure the library's lines
    // follow and the check ends.
    bool step(bool passed, const std::string& what, const std::vector<std::string>& warnings = {}) {
        ++steps;
        printf("  %-7s %s\n", passed ? "passed" : "FAILED", what.c_str());
        for (const std::string& line : gLines) {
            if (!passed) {
                printf("          %s\n", line.c_str());
            } else if (isWarning(line) && warned.insert(line).second) {
                printf("  %-7s %s\n", "warning", line.c_str());
            }
        }
        for (const std::string& line : warnings) printf("  %-7s %s\n", "warning", line.c_str());
        fflush(stdout);
        gLines.clear();
        return passed;
    }
};

std::string filterName(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        size_t at = line.find(LOADED_LINE);
        if (at != std::string::npos) {
            return line.substr(at + sizeof LOADED_LINE - 1, line.size() - at - sizeof LOADED_LINE);
        }
    }
    return "";
}

const int FRAMES_DRAWN = 3;

// A library glibc cannot unload stays mapped, which the library tolerates.
const char STAYS_LOADED[] =
    "dlclose: the library stays loaded for the life of the process (STB_GNU_UNIQUE or -z nodelete), "
    "which the library tolerates";

bool staysLoaded(const std::vector<std::string>& lines) {
    return logged(lines, "cannot be unloaded");
}

// A texture's pixels, read through a framebuffer of its own.
Image textureImage(GLuint texture, int width, int height) {
    Image image = makeImage(width, height);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    return image;
}

// What the drawn frame shows, against the camera image it was drawn from.
std::string frameFault(const Image& frame, const Image& camera, bool passthrough) {
    bool empty = true;
    bool unchanged = true;
    for (size_t i = 0; i < frame.rgba.size(); i += 4) {
        const uint8_t* p = &frame.rgba[i];
        empty = empty && ((p[0] == 0 && p[1] == 0 && p[2] == 0) || p[3] == 0);
        for (size_t c = 0; c < 4; ++c) unchanged = unchanged && abs(int(p[c]) - int(camera.rgba[i + c])) <= 1;
    }
    if (empty) return "the frame is empty (black or transparent everywhere)";
    if (unchanged && !passthrough) {
        return "the frame is the camera image unchanged (--passthrough if the filter means to pass it through)";
    }
    return "";
}

// The contract, driven by the library itself. Returns the exit status.
int runSteps(const InstalledPlugin& installed, const std::string& package, bool passthrough) {
    EglContext egl;
    std::string error;
    if (!createEglContext(&egl, &error)) {
        fprintf(stderr, "tavfx: %s\n", error.c_str());
        return 1;
    }
    __android_log_set_logger(collect);
    mReportPluginStateChanges = true;
    // Objects of the app's, which no step may delete.
    GLuint appTextures[16] = {};
    for (GLuint& texture : appTextures) texture = createCameraTexture(1, 1, "\x20\x40\x60\xff");
    GLuint appPrograms[8] = {};
    for (GLuint& program : appPrograms) program = glCreateProgram();
    GLuint appBuffers[8] = {};
    glGenBuffers(8, appBuffers);
    for (GLuint buffer : appBuffers) glBindBuffer(GL_ARRAY_BUFFER, buffer);  // a buffer is an object once bound
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    auto deletedAppTextures = [&]() {
        const struct {
            const char* kind;
            const GLuint* names;
            size_t count;
            GLboolean (*alive)(GLuint);
        } KINDS[] = {{"textures", appTextures, 16, glIsTexture},
                     {"programs", appPrograms, 8, glIsProgram},
                     {"buffers", appBuffers, 8, glIsBuffer}};
        std::string deleted;
        for (const auto& kind : KINDS) {
            std::string names;
            for (size_t i = 0; i < kind.count; ++i) {
                if (!kind.alive(kind.names[i])) names += (names.empty() ? "" : ", ") + std::to_string(kind.names[i]);
            }
            if (!names.empty()) deleted += (deleted.empty() ? "" : "; ") + ("it deleted the app's " + std::string(kind.kind) + " " + names);
        }
        return deleted;
    };
    Report report;
    initializeExternalEffect(1);
    gLines.clear();
    announce("open with the dynamic loader, Create and getFilterName");
    int loaded = loadExternalEffect(0, installed.libraryName.c_str(), package.c_str());
    const std::vector<std::string> loadLines = gLines;
    std::string name = filterName(loadLines);
    auto stepOfLoad = [&](bool passed, const std::string& what) {
        gLines = loadLines;
        return report.step(passed, what);
    };
    auto loadLogged = [&](const char* text) { return logged(loadLines, text); };
    // The loader's refusals of the file itself; those of the object and its shader come later.
    bool fileRefused = false;
    for (const std::string& line : loadLines) {
        fileRefused = fileRefused || (line.find(" refused: ") != std::string::npos &&
                                      line.find("its FilterObject has no") == std::string::npos &&
                                      line.find("getFragmentShader gave") == std::string::npos &&
                                      line.find("initFilter deleted") == std::string::npos);
    }
    bool ok = stepOfLoad(!loadLogged("dlopen failed") && !fileRefused, "open with the dynamic loader") &&
              stepOfLoad(!loadLogged("dlsym is fail") && !loadLogged("Create returned no") &&
                             !loadLogged("its FilterObject has no"),
                         "Create") &&
              stepOfLoad(!name.empty(), "getFilterName: \"" + name + "\"") &&
              stepOfLoad(!loadLogged("Could not create a new program") && !loadLogged("failed to link") &&
                             !loadLogged("getFragmentShader gave") && (loaded == 1 || loadLogged("initFilter deleted")),
                         "getFragmentShader, linked with the shared vertex shader") &&
              stepOfLoad(loaded == 1 && deletedAppTextures().empty(),
                         "initFilter" + (!deletedAppTextures().empty() ? ": " + deletedAppTextures()
                                         : loaded != 1                 ? ": it deleted its program"
                                                                       : ""));
    if (ok) {
        gLines.clear();
        Image camera = makeImage(16, 16);
        for (size_t i = 0; i < camera.rgba.size(); ++i) camera.rgba[i] = static_cast<uint8_t>(i * 7 + i / 64);
        GLuint texture = createCameraTexture(camera);
        Image frame;
        announce("prepareFilterDraw and a drawn frame");
        // Several frames: what a frame does can take the slot out of service on the next.
        for (int i = 0; i < FRAMES_DRAWN && glIsTexture(texture); ++i) {
            renderEffect(EXTERNAL_EFFECT_BASE, texture, 16, 16, &frame);
        }
        const bool cameraGone = !glIsTexture(texture);
        const bool cameraWritten = !cameraGone && textureImage(texture, 16, 16).rgba != camera.rgba;
        glDeleteTextures(1, &texture);
        // Its errors stay in the app's queue, as GL leaves them: worth a warning.
        std::vector<std::string> warnings;
        for (GLenum glError; (glError = glGetError()) != GL_NO_ERROR;) {
            char line[64];
            snprintf(line, sizeof line, "prepareFilterDraw raised GL error 0x%x", glError);
            warnings.push_back(line);
        }
        std::string fault = cameraGone                      ? "it deleted the camera texture"
                            : cameraWritten                 ? "it wrote into the camera texture"
                            : !deletedAppTextures().empty() ? deletedAppTextures()
                                                            : frameFault(frame, camera, passthrough);
        ok = report.step(onlyWarnings(gLines) && fault.empty(),
                         "prepareFilterDraw and a drawn frame" + (fault.empty() ? "" : ": " + fault), warnings);
    }
    gLines.clear();
    announce("getFilterTextures and Destroy");
    releaseExternalEffect();
    const std::vector<std::string> releaseLines = gLines;
    if (ok) {
        const std::string deleted = deletedAppTextures();
        ok = report.step(!logged(releaseLines, "releaseExternalEffect failed") &&
                             !logged(releaseLines, "texture names it did not make") && deleted.empty(),
                         "getFilterTextures and Destroy" + (deleted.empty() ? "" : ": " + deleted));
        gLines = releaseLines;
        ok = ok && report.step(!mapped(installed.path) || staysLoaded(releaseLines),
                               staysLoaded(releaseLines) ? STAYS_LOADED : "dlclose: the library is unloaded");
    }
    if (ok) {
        // A camera app paused: the context goes before the release, and
        // Destroy runs with none current. It must not call GL, nor crash.
        initializeExternalEffect(1);
        loadExternalEffect(0, installed.libraryName.c_str(), package.c_str());
        destroyEglContext(&egl);
        gLines.clear();
        announce("Destroy after the GL context is gone");
        releaseExternalEffect();
        ok = report.step(!mapped(installed.path) || staysLoaded(releaseLines),
                         "Destroy after the GL context is gone, and dlclose");
    }
    destroyEglContext(&egl);
    // The parent says whether all passed: only it can tell what the plug-in left behind.
    if (ok) announce("passed " + std::to_string(report.steps));
    return ok ? 0 : 1;
}

// A plug-in must name libGLESv2 itself: here the host process gives the gl
// functions, on the phone nothing does.
bool namesItsGles(const std::string& path) {
    ElfDynamic dynamic;
    std::string error;
    std::string problem = glesProblem(path);
    std::string what = "its own libGLESv2 for the gl functions it calls";
    // A file this cannot read is left to the loader, which says why it refuses it.
    if (!readElfDynamic(path, &dynamic, &error)) what += ": not read here (" + error + ")";
    if (!problem.empty()) what += ": " + problem;
    printf("  %-7s %s\n", problem.empty() ? "passed" : "FAILED", what.c_str());
    fflush(stdout);
    return problem.empty();
}

std::string baseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads the child's progress until the child has ended (a process it left
// behind may hold the pipe open), or until no new step has begun for
// timeoutSeconds: false then. status is the child's, where it ended.
bool readProgress(int fd, int timeoutSeconds, pid_t child, int* status, bool* ended, std::string* said) {
    char buffer[256];
    fcntl(fd, F_SETFL, O_NONBLOCK);
    auto lastStep = std::chrono::steady_clock::now();
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            said->append(buffer, size_t(got));
            lastStep = std::chrono::steady_clock::now();
            continue;
        }
        if (*ended && (got == 0 || errno == EAGAIN)) return true;
        if (!*ended && waitpid(child, status, WNOHANG) == child) {
            *ended = true;
            continue;  // what it said before it ended is still to be read
        }
        if (std::chrono::steady_clock::now() - lastStep > std::chrono::seconds(timeoutSeconds)) return false;
        pollfd ready = {fd, POLLIN, 0};
        poll(&ready, 1, got == 0 ? 20 : 100);  // after the pipe closed, only the child's end is awaited
    }
}

}  // namespace

int checkPlugin(const std::string& file, const std::string& package, bool passthrough, int timeoutSeconds) {
    printf("check-plugin %s (package %s)\n", file.c_str(), package.c_str());
    // The library never loads a file of a built-in filter's name: it draws that look itself.
    if (isBuiltInFilterName(baseName(file).c_str())) {
        printf("  %-7s %s\n", "FAILED",
               ("install: " + baseName(file) + " is a built-in filter's name; the library draws that filter "
                "itself and never loads this file").c_str());
        return 1;
    }
    InstalledPlugin installed;
    std::string error;
    // A stop signal while the copy is made: the next run removes it (it is named after this process).
    catchStopSignals(0);
    bool installedOk = installPlugin(PluginSpec{file, package}, &installed, &error);
    if (caughtSignal() != 0) {
        if (installedOk) unlink(installed.path.c_str());
        endByCaughtSignal();
    }
    printf("  %-7s %s\n", installedOk ? "passed" : "FAILED",
           ("install into the device tree" + (error.empty() ? "" : ": " + error)).c_str());
    fflush(stdout);
    if (!installedOk || !namesItsGles(installed.path)) {
        if (installedOk) unlink(installed.path.c_str());
        return 1;
    }

    // The plug-in runs in a child: a crash in it is a failed step, not a lost check.
    int progress[2];
    if (pipe(progress) != 0) {
        unlink(installed.path.c_str());
        fprintf(stderr, "tavfx: cannot make a pipe: %s\n", strerror(errno));
        return 1;
    }
    fflush(stdout);
    const pid_t parent = getpid();
    pid_t child = fork();
    if (child == 0) {
        becomeGuardedChild(parent, 0);
        close(progress[0]);
        gProgressFd = progress[1];
        int status = runSteps(installed, package, passthrough);
        announce("end");
        fflush(stdout);
        _exit(status);
    }
    close(progress[1]);
    if (child > 0) {
        setpgid(child, child);
        catchStopSignals(child);
    }
    std::string said;
    int status = 0;
    bool waited = false;
    const bool finished = child > 0 && readProgress(progress[0], timeoutSeconds, child, &status, &waited, &said);
    // What the plug-in started and left running when the check ended: the app would have it too.
    const bool leftovers = child > 0 && finished && killGroupLeftovers(child);
    if (child > 0 && !finished) kill(-child, SIGKILL);
    close(progress[0]);
    while (child > 0 && !waited) {
        const pid_t reaped = waitpid(child, &status, 0);
        waited = reaped == child;
        if (reaped < 0 && errno != EINTR) break;
    }
    unlink(installed.path.c_str());
    if (child > 0) removeInstalledCopiesOf(child);
    endByCaughtSignal();
    if (!waited) {
        fprintf(stderr, "tavfx: cannot run the check: %s\n", strerror(errno));
        return 1;
    }
    // The last line the child announced: "end" once it reported everything,
    // after "passed N" when every step passed.
    std::string last, passed;
    for (size_t start = 0, end; (end = said.find('\n', start)) != std::string::npos; start = end + 1) {
        passed = last.compare(0, 7, "passed ") == 0 ? last.substr(7) : passed;
        last = said.substr(start, end - start);
    }
    if (last == "end" && leftovers) {
        printf("  %-7s %s\n", "FAILED", "no process left behind: the plug-in started one that was still running");
        return 1;
    }
    if (last == "end") {
        const bool ok = !passed.empty() && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (ok) printf("all %s steps passed\n", passed.c_str());
        return ok ? 0 : 1;
    }
    if (!finished) {
        printf("  %-7s %s: did not return within %d s\n", "FAILED", last.c_str(), timeoutSeconds);
        return 1;
    }
    std::string how = WIFSIGNALED(status) ? strsignal(WTERMSIG(status))
                                          : "the check's process ended without reporting its steps (exit status " +
                                                std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                                                "): the plug-in ended it, or closed the check's own files";
    printf("  %-7s %s: %s\n", "FAILED", last.c_str(), how.c_str());
    return 1;
}

std::string glesProblem(const std::string& path) {
    ElfDynamic dynamic;
    std::string error;
    if (!readElfDynamic(path, &dynamic, &error)) return "";
    std::vector<std::string> functions = glFunctionsWithoutGles(dynamic);
    if (functions.empty()) return "";
    std::string names;
    for (size_t i = 0; i < functions.size(); ++i) names += (i > 0 ? ", " : "") + functions[i];
    return names + " undefined and no library it needs is libGLESv2 (link it with -lGLESv2)";
}
