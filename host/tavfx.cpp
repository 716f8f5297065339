// tavfx: renders pictures through the camera effect library on software
// OpenGL ES, with nothing but this repository and Mesa.
#include <android/log.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "host/effect_render.h"
#include "host/egl_context.h"
#include "host/scene.h"

static const char USAGE[] =
    "usage: tavfx <command> [options]\n"
    "\n"
    "commands:\n"
    "  list [--plugin ...]       every effect id with its name, kind and needs\n"
    "  render [options]          one frame of an effect, written as PNG or JPEG\n"
    "\n"
    "render options:\n"
    "  --effect ID|NAME          effect to draw (default: normal)\n"
    "  --plugin LIBRARY[:PACKAGE] a filter plug-in for the next external slot (ids from 8008)\n"
    "  --input FILE              camera image, PNG or JPEG (default: the built-in test scene)\n"
    "  --output FILE             PNG, or JPEG when the name ends in .jpg (default: out.png)\n"
    "  --size WxH                preview size (default: the input's size)\n"
    "  --verbose                 show the library's log lines\n";

static bool gVerbose = false;

static void toolLogger(const struct __android_logger_data* data, const char* message) {
    if (gVerbose) {
        fprintf(stderr, "%s: %s\n", data->tag, message);
    }
}

static int fail(const std::string& message) {
    fprintf(stderr, "tavfx: %s\n", message.c_str());
    return 1;
}

static bool parseSize(const std::string& text, int* width, int* height) {
    char extra = 0;
    return sscanf(text.c_str(), "%dx%d%c", width, height, &extra) == 2 && *width > 0 && *height > 0 &&
           *width <= 8192 && *height <= 8192;
}

static int listEffects(const std::vector<std::string>& args) {
    std::vector<PluginSpec> plugins;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--plugin" && i + 1 < args.size()) {
            plugins.push_back(parsePluginSpec(args[++i]));
        } else {
            return fail("unknown or incomplete option '" + args[i] + "' (see tavfx --help)");
        }
    }
    printf("%-6s %-16s %-10s %s\n", "id", "name", "kind", "needs");
    for (const EffectInfo& effect : effectCatalog(plugins)) {
        printf("%-6d %-16s %-10s %s\n", effect.id, effect.name.c_str(), effect.kind.c_str(), effect.needs.c_str());
    }
    return 0;
}

static int render(const std::vector<std::string>& args) {
    std::string effectName = "normal";
    std::string input;
    std::string output = "out.png";
    int width = 0;
    int height = 0;
    std::vector<PluginSpec> plugins;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        bool hasValue = i + 1 < args.size();
        if (arg == "--verbose") {
            gVerbose = true;
        } else if (arg == "--effect" && hasValue) {
            effectName = args[++i];
        } else if (arg == "--plugin" && hasValue) {
            plugins.push_back(parsePluginSpec(args[++i]));
        } else if (arg == "--input" && hasValue) {
            input = args[++i];
        } else if (arg == "--output" && hasValue) {
            output = args[++i];
        } else if (arg == "--size" && hasValue) {
            if (!parseSize(args[++i], &width, &height)) {
                return fail("bad size '" + args[i] + "': expected WxH, each 1 to 8192");
            }
        } else if (arg == "--help") {
            fputs(USAGE, stdout);
            return 0;
        } else {
            return fail("unknown or incomplete option '" + arg + "' (see tavfx --help)");
        }
    }
    std::vector<EffectInfo> catalog = effectCatalog(plugins);
    const EffectInfo* effect = findEffect(catalog, effectName);
    if (effect == nullptr) {
        return fail("unknown effect '" + effectName + "' (see tavfx list)");
    }
    Image camera;
    std::string error;
    if (input.empty()) {
        camera = makeTestScene(640, 480);
    } else if (!readImage(input, &camera, &error)) {
        return fail(error);
    }
    if (width == 0) {
        width = camera.width;
        height = camera.height;
    }

    EglContext egl;
    if (!createEglContext(&egl, &error)) {
        return fail(error);
    }
    if (!startLibrary(defaultOverlays(), plugins, &error)) {
        destroyEglContext(&egl);
        return fail(error);
    }
    GLuint cameraTexture = createCameraTexture(camera);
    Image frame;
    bool drawn = renderEffect(effect->id, cameraTexture, width, height, &frame);
    glDeleteTextures(1, &cameraTexture);
    stopLibrary();
    destroyEglContext(&egl);
    if (!drawn) {
        return fail("cannot create a " + std::to_string(width) + "x" + std::to_string(height) + " render target");
    }
    if (!writeImage(output, frame, &error)) {
        return fail(error);
    }
    printf("%s: effect %d (%s), %dx%d\n", output.c_str(), effect->id, effect->name.c_str(), width, height);
    return 0;
}

int main(int argc, char** argv) {
    __android_log_set_logger(toolLogger);
    if (argc < 2 || strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "help") == 0) {
        fputs(USAGE, argc < 2 ? stderr : stdout);
        return argc < 2 ? 1 : 0;
    }
    std::string command = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "list") {
        return listEffects(args);
    }
    if (command == "render") {
        return render(args);
    }
    return fail("unknown command '" + command + "' (see tavfx --help)");
}
