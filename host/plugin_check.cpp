#include "host/plugin_check.h"

#include <android/log.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "effects/builtin/builtin_effect.h"
#include "effects/plugin/plugin_effect.h"
#include "effects/plugin/plugin_library.h"
#include "host/effect_render.h"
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

struct Report {
    int steps = 2;  // the install and the needed libraries, done by the parent

    // Prints one step; on failure the library's lines follow and the check ends.
    bool step(bool passed, const std::string& what) {
        ++steps;
        printf("  %-7s %s\n", passed ? "passed" : "FAILED", what.c_str());
        if (!passed) {
            for (const std::string& line : gLines) printf("          %s\n", line.c_str());
        }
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
    // Textures of the app's, which no step may delete.
    GLuint appTextures[16] = {};
    for (GLuint& texture : appTextures) texture = createCameraTexture(1, 1, "\x20\x40\x60\xff");
    auto deletedAppTextures = [&]() {
        std::string deleted;
        for (GLuint texture : appTextures) {
            if (!glIsTexture(texture)) deleted += (deleted.empty() ? "" : ", ") + std::to_string(texture);
        }
        return deleted.empty() ? deleted : "it deleted the app's textures " + deleted;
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
                                      line.find("getFragmentShader gave") == std::string::npos);
    }
    bool ok = stepOfLoad(!loadLogged("dlopen failed") && !fileRefused, "open with the dynamic loader") &&
              stepOfLoad(!loadLogged("dlsym is fail") && !loadLogged("Create returned no") &&
                             !loadLogged("its FilterObject has no"),
                         "Create") &&
              stepOfLoad(!name.empty(), "getFilterName: \"" + name + "\"") &&
              stepOfLoad(!loadLogged("Could not create a new program") && !loadLogged("failed to link") &&
                             !loadLogged("getFragmentShader gave") && loaded == 1,
                         "getFragmentShader, linked with the shared vertex shader") &&
              stepOfLoad(loaded == 1 && deletedAppTextures().empty(),
                         "initFilter" + (deletedAppTextures().empty() ? "" : ": " + deletedAppTextures()));
    if (ok) {
        gLines.clear();
        Image camera = makeImage(16, 16);
        for (size_t i = 0; i < camera.rgba.size(); ++i) camera.rgba[i] = static_cast<uint8_t>(i * 7 + i / 64);
        GLuint texture = createCameraTexture(camera);
        Image frame;
        announce("prepareFilterDraw and a drawn frame");
        renderEffect(EXTERNAL_EFFECT_BASE, texture, 16, 16, &frame);
        const bool cameraGone = !glIsTexture(texture);
        glDeleteTextures(1, &texture);
        GLenum glError = glGetError();
        std::string fault = glError != GL_NO_ERROR ? "GL error " + std::to_string(glError)
                            : cameraGone                 ? "it deleted the camera texture"
                            : !deletedAppTextures().empty() ? deletedAppTextures()
                                                            : frameFault(frame, camera, passthrough);
        ok = report.step(gLines.empty() && fault.empty(),
                         "prepareFilterDraw and a drawn frame" + (fault.empty() ? "" : ": " + fault));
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
        ok = ok && report.step(!mapped(installed.path), "dlclose: the library is unloaded");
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
        ok = report.step(!mapped(installed.path), "Destroy after the GL context is gone, and dlclose");
    }
    destroyEglContext(&egl);
    if (ok) {
        printf("all %d steps passed\n", report.steps);
    }
    return ok ? 0 : 1;
}

// A plug-in must name libGLESv2 itself: here the host process gives the gl
// functions, on the phone nothing does.
bool namesItsGles(const std::string& path) {
    ElfDynamic dynamic;
    std::string error;
    std::vector<std::string> functions;
    // A file this cannot read is left to the loader, which says why it refuses it.
    bool ok = !readElfDynamic(path, &dynamic, &error) || (functions = glFunctionsWithoutGles(dynamic)).empty();
    std::string what = "its own libGLESv2 for the gl functions it calls";
    if (!error.empty()) what += ": not read here (" + error + ")";
    if (!functions.empty()) {
        std::string names;
        for (size_t i = 0; i < functions.size(); ++i) names += (i > 0 ? ", " : "") + functions[i];
        what += ": " + names + " undefined and no library it needs is libGLESv2 (link it with -lGLESv2)";
    }
    printf("  %-7s %s\n", ok ? "passed" : "FAILED", what.c_str());
    fflush(stdout);
    return ok;
}

std::string baseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What SIGINT and SIGTERM must clean up: the child and the installed copy.
volatile sig_atomic_t gChild = 0;
char gInstalledCopy[4096];

void stopCheck(int signalNumber) {
    if (gChild > 0) kill(pid_t(gChild), SIGKILL);
    if (gInstalledCopy[0] != '\0') unlink(gInstalledCopy);
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

// Reads the child's progress until it closes the pipe, or until no new step
// has begun for timeoutSeconds: false then.
bool readProgress(int fd, int timeoutSeconds, std::string* said) {
    char buffer[256];
    for (;;) {
        pollfd ready = {fd, POLLIN, 0};
        int n = poll(&ready, 1, timeoutSeconds * 1000);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return true;
        said->append(buffer, size_t(got));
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
    gInstalledCopy[0] = '\0';
    signal(SIGINT, stopCheck);
    signal(SIGTERM, stopCheck);
    bool installedOk = installPlugin(PluginSpec{file, package}, &installed, &error);
    if (installedOk) snprintf(gInstalledCopy, sizeof gInstalledCopy, "%s", installed.path.c_str());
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
    pid_t child = fork();
    gChild = child;
    if (child == 0) {
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        close(progress[0]);
        gProgressFd = progress[1];
        int status = runSteps(installed, package, passthrough);
        announce("end");
        fflush(stdout);
        _exit(status);
    }
    close(progress[1]);
    std::string said;
    const bool finished = child > 0 && readProgress(progress[0], timeoutSeconds, &said);
    if (child > 0 && !finished) kill(child, SIGKILL);
    close(progress[0]);
    int status = 0;
    bool waited = child > 0 && waitpid(child, &status, 0) == child;
    gChild = 0;
    unlink(installed.path.c_str());
    gInstalledCopy[0] = '\0';
    if (!waited) {
        fprintf(stderr, "tavfx: cannot run the check: %s\n", strerror(errno));
        return 1;
    }
    // The last line the child announced: "end" once it reported everything.
    std::string last;
    for (size_t start = 0, end; (end = said.find('\n', start)) != std::string::npos; start = end + 1) {
        last = said.substr(start, end - start);
    }
    if (last == "end") {
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
    if (!finished) {
        printf("  %-7s %s: did not return within %d s\n", "FAILED", last.c_str(), timeoutSeconds);
        return 1;
    }
    std::string how = WIFSIGNALED(status) ? strsignal(WTERMSIG(status))
                                          : "the check's process exited with status " +
                                                std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    printf("  %-7s %s: %s\n", "FAILED", last.c_str(), how.c_str());
    return 1;
}
