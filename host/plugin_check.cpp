#include "host/plugin_check.h"

#include <android/log.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "effects/plugin/plugin_effect.h"
#include "host/effect_render.h"
#include "host/egl_context.h"
#include "render/frame.h"

namespace {

std::vector<std::string> gLines;

void collect(const struct __android_logger_data* data, const char* message) {
    gLines.push_back(std::string(data->tag != nullptr ? data->tag : "") + ": " + message);
}

bool logged(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

bool mapped(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0) return true;
    }
    return false;
}

struct Report {
    int steps = 0;
    bool failed = false;

    // Prints one step; on failure the library's lines follow and the check ends.
    bool step(bool passed, const std::string& what) {
        ++steps;
        printf("  %-7s %s\n", passed ? "passed" : "FAILED", what.c_str());
        if (!passed) {
            for (const std::string& line : gLines) printf("          %s\n", line.c_str());
            failed = true;
        }
        gLines.clear();
        return passed;
    }
};

std::string filterName(const std::vector<std::string>& lines) {
    const std::string marker = "mFilterObjHandle is loaded (";
    for (const std::string& line : lines) {
        size_t at = line.find(marker);
        if (at != std::string::npos) return line.substr(at + marker.size(), line.size() - at - marker.size() - 1);
    }
    return "";
}

}  // namespace

int checkPlugin(const std::string& file, const std::string& package) {
    printf("check-plugin %s (package %s)\n", file.c_str(), package.c_str());
    EglContext egl;
    std::string error;
    if (!createEglContext(&egl, &error)) {
        fprintf(stderr, "tavfx: %s\n", error.c_str());
        return 1;
    }
    __android_log_set_logger(collect);
    // Installed under a name of its own, so nothing else in the tree is touched.
    PluginSpec plugin{file, package};
    std::string libraryName;
    Report report;
    if (!report.step(installPlugin(plugin, &libraryName, &error), "install into the device tree" +
                                                                    (error.empty() ? "" : ": " + error))) {
        destroyEglContext(&egl);
        return 1;
    }
    std::string installed = std::string(pluginLibraryDirectory(libraryName.c_str(), package.c_str())) + libraryName;
    initializeExternalEffect(1);
    gLines.clear();
    int loaded = loadExternalEffect(0, libraryName.c_str(), package.c_str());
    const std::vector<std::string> loadLines = gLines;
    std::string name = filterName(loadLines);
    auto stepOfLoad = [&](bool passed, const std::string& what) {
        gLines = loadLines;
        return report.step(passed, what);
    };
    auto loadLogged = [&](const char* text) { return logged(loadLines, text); };
    bool ok = stepOfLoad(!loadLogged("dlopen failed") && !loadLogged("refused"), "open with the dynamic loader") &&
              stepOfLoad(!loadLogged("dlsym is fail") && !loadLogged("Create returned no"), "Create") &&
              stepOfLoad(!name.empty(), "getFilterName: \"" + name + "\"") &&
              stepOfLoad(!loadLogged("Could not create a new program") && !loadLogged("failed to link") && loaded == 1,
                         "getFragmentShader, linked with the shared vertex shader") &&
              stepOfLoad(loaded == 1, "initFilter");
    if (ok) {
        gLines.clear();
        Image camera = makeImage(16, 16);
        for (size_t i = 0; i < camera.rgba.size(); ++i) camera.rgba[i] = static_cast<uint8_t>(i * 7);
        GLuint texture = createCameraTexture(camera);
        Image frame;
        setCurrEffect(EXTERNAL_EFFECT_BASE);
        renderEffect(EXTERNAL_EFFECT_BASE, texture, 16, 16, &frame);
        glDeleteTextures(1, &texture);
        GLenum glError = glGetError();
        ok = report.step(gLines.empty() && glError == GL_NO_ERROR,
                         glError == GL_NO_ERROR ? "prepareFilterDraw and a drawn frame"
                                                : "prepareFilterDraw and a drawn frame: GL error " + std::to_string(glError));
    }
    gLines.clear();
    releaseExternalEffect();
    if (ok) {
        ok = report.step(!logged(gLines, "no Destroy"), "getFilterTextures and Destroy") &&
             report.step(!mapped(installed), "dlclose: the library is unloaded");
    }
    unlink(installed.c_str());
    destroyEglContext(&egl);
    if (ok) {
        printf("all %d steps passed\n", report.steps);
    }
    return ok ? 0 : 1;
}
