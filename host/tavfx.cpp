// tavfx: renders pictures through the camera effect library on software
// OpenGL ES, with nothing but this repository and Mesa.
#include <android/log.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/effect_render.h"
#include "host/egl_context.h"
#include "host/plugin_check.h"
#include "host/scene.h"
#include "host/sheet.h"
#include "host/video.h"

// --- Help

static const char USAGE[] =
    "usage: tavfx <command> [options]    (tavfx <command> --help for its options)\n"
    "\n"
    "commands:\n"
    "  list          every effect id with its name, kind and needs\n"
    "  render        one frame of an effect, written as PNG or JPEG\n"
    "  sheet         every effect on one picture, each tile labelled\n"
    "  check-plugin  drive a filter plug-in through the whole contract\n"
    "  video         a clip through an effect, or through several switched live\n";

static const char LIST_USAGE[] =
    "usage: tavfx list [--plugin LIBRARY[:PACKAGE]]...\n"
    "  Effect ids: internal 0 to 22, the eight built-in filters at 8000 to 8007,\n"
    "  plug-ins given with --plugin from 8008 on.\n";

static const char RENDER_USAGE[] =
    "usage: tavfx render [options]\n"
    "  --effect ID|NAME                effect to draw (default: normal; see tavfx list)\n"
    "  --input FILE                    camera image, PNG or JPEG, turned upright by its EXIF orientation\n"
    "                                  (default: the built-in test scene)\n"
    "  --output FILE                   PNG, or JPEG when the name ends in .jpg (default: out.png)\n"
    "  --quality N                     JPEG quality, 1 to 100 (default: 92)\n"
    "  --size WxH                      preview size (default: the input's size)\n"
    "  --overlay old-time-photo=FILE   overlay images (default: made by code);\n"
    "  --overlay pastel-sketch=FILE      the pastel sketch overlay is a 2 x 2 atlas\n"
    "  --overlay sandstone=FILE\n"
    "  --plugin LIBRARY[:PACKAGE]      a filter plug-in for the next external slot\n"
    "  --verbose                       show the library's log lines\n";

static const char SHEET_USAGE[] =
    "usage: tavfx sheet [options]\n"
    "  --input FILE                    picture for every tile (default: the built-in test scene)\n"
    "  --output FILE                   PNG, or JPEG when the name ends in .jpg (default: effects.png)\n"
    "  --columns N                     tiles per row (default: 6)\n"
    "  --overlay, --plugin, --quality, --verbose  as for render\n";

static const char CHECK_USAGE[] =
    "usage: tavfx check-plugin FILE.so [--package NAME] [--passthrough]\n"
    "  Installs the plug-in where the library looks for it (under a name of its own, removed\n"
    "  afterwards), loads it, links its shader, draws a frame and releases it, reporting each\n"
    "  step; exits non-zero on the first failure, a crash of the plug-in included. The frame\n"
    "  must differ from black and from the camera image; --passthrough allows the latter.\n";

static const char VIDEO_USAGE[] =
    "usage: tavfx video --input CLIP [options]\n"
    "  --input FILE                    any clip FFmpeg reads\n"
    "  --output FILE                   its name picks the container (default: out.mp4): .mp4, .mov,\n"
    "                                  .mkv, .ts (H.264) or .webm (VP9); turned upright, every timestamp,\n"
    "                                  colour tag and metadata kept, audio and subtitles copied (audio the\n"
    "                                  container cannot hold re-encoded to its own codec)\n"
    "  --no-audio                      leave the audio out\n"
    "  --effect ID|NAME                effect for every frame (default: normal)\n"
    "  --effects A,B,C                 effects switched live, as a user swiping through them\n"
    "  --switch-every N                frames per effect with --effects (default: 30)\n"
    "  --overlay, --plugin, --verbose  as for render\n";

// --- Common options

static bool gVerbose = false;

static std::string gLastLibraryError;  // the library's latest ERROR line, for the tool's own

static void toolLogger(const struct __android_logger_data* data, const char* message) {
    if (gVerbose) {
        fprintf(stderr, "%s: %s\n", data->tag, message);
    }
    if (data->priority == ANDROID_LOG_ERROR) {
        gLastLibraryError = message;
    }
}

static int fail(const std::string& message) {
    fprintf(stderr, "tavfx: %s\n", message.c_str());
    return 1;
}

struct Options {
    std::string effect = "normal";
    std::string input;
    std::string output;
    int width = 0;
    int height = 0;
    int columns = 6;
    int quality = 92;  // JPEG output
    std::string effects;  // video: A,B,C
    int switchEvery = 30;
    bool noAudio = false;  // video
    Overlays overlays = defaultOverlays();
    std::vector<PluginSpec> plugins;
};

static bool parseSize(const std::string& text, int* width, int* height) {
    char extra = 0;
    return sscanf(text.c_str(), "%dx%d%c", width, height, &extra) == 2 && *width > 0 && *height > 0 &&
           *width <= MAX_IMAGE_SIZE && *height <= MAX_IMAGE_SIZE;
}

static bool parseCount(const std::string& text, long least, long most, int* count) {
    char* end = nullptr;
    long value = strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < least || value > most) return false;
    *count = static_cast<int>(value);
    return true;
}

static bool parseOverlay(const std::string& text, Overlays* overlays, std::string* error) {
    size_t equals = text.find('=');
    std::string effect = text.substr(0, equals);
    Image* target = effect == "old-time-photo"  ? &overlays->oldTimePhoto
                    : effect == "pastel-sketch" ? &overlays->pastelSketch
                    : effect == "sandstone"     ? &overlays->sandStone
                                                : nullptr;
    if (equals == std::string::npos || target == nullptr) {
        *error = "bad overlay '" + text + "': expected old-time-photo=FILE, pastel-sketch=FILE or sandstone=FILE";
        return false;
    }
    return readImage(text.substr(equals + 1), target, error);
}

// Parses the options that `allowed` names; returns 0 to go on, else an exit status.
static int parseOptions(const std::vector<std::string>& args, const std::string& allowed, const char* usage,
                        Options* options) {
    auto takes = [&](const char* option) { return allowed.find(std::string(option) + " ") != std::string::npos; };
    std::string error;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        bool hasValue = i + 1 < args.size();
        if (arg == "--help") {
            fputs(usage, stdout);
            return -1;
        } else if (arg == "--verbose" && takes("--verbose")) {
            gVerbose = true;
        } else if (arg == "--effect" && takes("--effect") && hasValue) {
            options->effect = args[++i];
        } else if (arg == "--input" && takes("--input") && hasValue) {
            options->input = args[++i];
        } else if (arg == "--output" && takes("--output") && hasValue) {
            options->output = args[++i];
        } else if (arg == "--size" && takes("--size") && hasValue) {
            if (!parseSize(args[++i], &options->width, &options->height)) {
                return fail("bad size '" + args[i] + "': expected WxH, each 1 to " + std::to_string(MAX_IMAGE_SIZE));
            }
        } else if (arg == "--quality" && takes("--quality") && hasValue) {
            if (!parseCount(args[++i], 1, 100, &options->quality)) {
                return fail("bad JPEG quality '" + args[i] + "': expected 1 to 100");
            }
        } else if (arg == "--no-audio" && takes("--no-audio")) {
            options->noAudio = true;
        } else if (arg == "--effects" && takes("--effects") && hasValue) {
            options->effects = args[++i];
        } else if (arg == "--switch-every" && takes("--switch-every") && hasValue) {
            if (!parseCount(args[++i], 1, 1000000, &options->switchEvery)) {
                return fail("bad frame count '" + args[i] + "': expected 1 to 1000000");
            }
        } else if (arg == "--columns" && takes("--columns") && hasValue) {
            if (!parseCount(args[++i], 1, 64, &options->columns)) {
                return fail("bad column count '" + args[i] + "': expected 1 to 64");
            }
        } else if (arg == "--overlay" && takes("--overlay") && hasValue) {
            if (!parseOverlay(args[++i], &options->overlays, &error)) {
                return fail(error);
            }
        } else if (arg == "--plugin" && takes("--plugin") && hasValue) {
            options->plugins.push_back(parsePluginSpec(args[++i]));
        } else {
            return fail("unknown or incomplete option '" + arg + "' (see tavfx --help)");
        }
    }
    return 0;
}

static bool loadCamera(const Options& options, Image* camera, std::string* error) {
    if (options.input.empty()) {
        *camera = makeTestScene(640, 480);
        return true;
    }
    return readImage(options.input, camera, error);
}

// Progress on a terminal only, so logs and pipes stay clean.
static void progress(int done, int total, const std::string& what) {
    if (isatty(STDERR_FILENO)) {
        fprintf(stderr, "\r%d/%d %-24s%s", done, total, what.c_str(), done == total ? "\n" : "");
    }
}

// A GL error is the tool's error: a frame drawn with one is not the effect.
static bool noGlError(const std::string& what, std::string* error) {
    GLenum glError = glGetError();
    if (glError == GL_NO_ERROR) return true;
    char code[16];
    snprintf(code, sizeof code, "0x%x", glError);
    *error = "GL error " + std::string(code) + " " + what;
    while (glGetError() != GL_NO_ERROR) {
    }
    return false;
}

// The camera image as a texture, if GL can hold it.
static bool uploadCamera(const Image& camera, GLuint* texture, std::string* error) {
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (camera.width > maxSize || camera.height > maxSize) {
        *error = "the camera image's " + std::to_string(camera.width) + "x" + std::to_string(camera.height) +
                 " is larger than this GL's texture limit of " + std::to_string(maxSize);
        return false;
    }
    *texture = createCameraTexture(camera);
    return noGlError("uploading the camera image", error);
}

// --- Commands

static int listEffects(const std::vector<std::string>& args) {
    Options options;
    if (int status = parseOptions(args, "--plugin ", LIST_USAGE, &options)) return status < 0 ? 0 : status;
    printf("%-6s %-16s %-10s %s\n", "id", "name", "kind", "needs");
    for (const EffectInfo& effect : effectCatalog(options.plugins)) {
        printf("%-6d %-16s %-10s %s\n", effect.id, effect.name.c_str(), effect.kind.c_str(), effect.needs.c_str());
    }
    return 0;
}

// A context and a started library for the length of one command.
struct Session {
    EglContext egl;
    bool started = false;

    bool start(const Options& options, std::string* error) {
        if (!createEglContext(&egl, error)) return false;
        gLastLibraryError.clear();
        started = true;
        if (!startLibrary(options.overlays, options.plugins, error)) {
            if (!gLastLibraryError.empty()) *error += ": " + gLastLibraryError;
            return false;
        }
        return true;
    }
    ~Session() {
        if (started) stopLibrary();
        destroyEglContext(&egl);
    }
};

static int render(const std::vector<std::string>& args) {
    Options options;
    options.output = "out.png";
    if (int status = parseOptions(args, "--effect --input --output --size --overlay --plugin --quality --verbose ",
                                  RENDER_USAGE, &options)) {
        return status < 0 ? 0 : status;
    }
    std::vector<EffectInfo> catalog = effectCatalog(options.plugins);
    const EffectInfo* effect = findEffect(catalog, options.effect);
    if (effect == nullptr) {
        return fail("unknown effect '" + options.effect + "' (see tavfx list)");
    }
    Image camera;
    std::string error;
    if (!outputPathUsable(options.output, &error) || !loadCamera(options, &camera, &error)) {
        return fail(error);
    }
    int width = options.width != 0 ? options.width : camera.width;
    int height = options.height != 0 ? options.height : camera.height;
    Image frame;
    {
        Session session;
        if (!session.start(options, &error)) {
            return fail(error);
        }
        if (!effectIsReady(effect->id, &error)) {
            return fail(error);
        }
        GLuint texture = 0;
        if (!uploadCamera(camera, &texture, &error)) {
            return fail(error);
        }
        bool drawn = renderEffect(effect->id, texture, width, height, &frame);
        glDeleteTextures(1, &texture);
        if (!drawn) {
            return fail("cannot create a " + std::to_string(width) + "x" + std::to_string(height) + " render target");
        }
        if (!noGlError("drawing effect " + std::to_string(effect->id), &error)) {
            return fail(error);
        }
    }
    if (!writeImage(options.output, frame, &error, options.quality)) {
        return fail(error);
    }
    printf("%s: effect %d (%s), %dx%d\n", options.output.c_str(), effect->id, effect->name.c_str(), width, height);
    return 0;
}

static int sheet(const std::vector<std::string>& args) {
    Options options;
    options.output = "effects.png";
    if (int status = parseOptions(args, "--input --output --columns --overlay --plugin --quality --verbose ", SHEET_USAGE,
                                  &options)) {
        return status < 0 ? 0 : status;
    }
    Image camera;
    std::string error;
    if (!outputPathUsable(options.output, &error) || !loadCamera(options, &camera, &error)) {
        return fail(error);
    }
    // Tiles keep the picture's shape and are at most 320 wide.
    int tileWidth = camera.width <= 320 ? camera.width : 320;
    int tileHeight = camera.width <= 320 ? camera.height : static_cast<int>(static_cast<long>(camera.height) * 320 / camera.width);
    tileHeight = tileHeight > 0 ? tileHeight : 1;
    std::vector<EffectInfo> catalog = effectCatalog(options.plugins);
    int count = static_cast<int>(catalog.size());
    int columns = count < options.columns ? count : options.columns;
    int rows = (count + columns - 1) / columns;
    const int gap = 4;
    Image contact = makeImage(columns * (tileWidth + gap) + gap, rows * (tileHeight + LABEL_HEIGHT + gap) + gap);
    for (size_t i = 3; i < contact.rgba.size(); i += 4) contact.rgba[i] = 255;  // opaque black
    {
        Session session;
        if (!session.start(options, &error)) {
            return fail(error);
        }
        GLuint texture = 0;
        if (!uploadCamera(camera, &texture, &error)) {
            return fail(error);
        }
        for (int i = 0; i < count; ++i) {
            const EffectInfo& effect = catalog[static_cast<size_t>(i)];
            progress(i, count, effect.name);
            Image tile;
            if (!effectIsReady(effect.id, &error)) {
                glDeleteTextures(1, &texture);
                return fail(error);
            }
            if (!renderEffect(effect.id, texture, tileWidth, tileHeight, &tile)) {
                glDeleteTextures(1, &texture);
                return fail("cannot create a " + std::to_string(tileWidth) + "x" + std::to_string(tileHeight) +
                            " render target");
            }
            if (!noGlError("drawing effect " + std::to_string(effect.id), &error)) {
                glDeleteTextures(1, &texture);
                return fail(error);
            }
            int x = gap + (i % columns) * (tileWidth + gap);
            int y = gap + (i / columns) * (tileHeight + LABEL_HEIGHT + gap);
            pasteTile(&contact, tile, x, y);
            drawLabel(&contact, x + 2, y + tileHeight + 4, std::to_string(effect.id) + " " + effect.name);
        }
        progress(count, count, "done");
        glDeleteTextures(1, &texture);
    }
    if (!writeImage(options.output, contact, &error, options.quality)) {
        return fail(error);
    }
    printf("%s: %d effects, %d x %d tiles\n", options.output.c_str(), count, tileWidth, tileHeight);
    return 0;
}

static int video(const std::vector<std::string>& args) {
    Options options;
    options.output = "out.mp4";
    if (int status = parseOptions(args, "--effect --effects --switch-every --no-audio --input --output --overlay --plugin --verbose ",
                                  VIDEO_USAGE, &options)) {
        return status < 0 ? 0 : status;
    }
    if (options.input.empty()) {
        return fail("video needs --input (see tavfx video --help)");
    }
    std::vector<EffectInfo> catalog = effectCatalog(options.plugins);
    VideoOptions video;
    video.input = options.input;
    video.output = options.output;
    video.switchEvery = options.switchEvery;
    video.noAudio = options.noAudio;
    video.progress = isatty(STDERR_FILENO) && !gVerbose;
    video.verbose = gVerbose;
    std::string names = options.effects.empty() ? options.effect : options.effects;
    for (size_t start = 0; start <= names.size();) {
        size_t comma = names.find(',', start);
        std::string name = names.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const EffectInfo* effect = findEffect(catalog, name);
        if (effect == nullptr) {
            return fail("unknown effect '" + name + "' (see tavfx list)");
        }
        video.effects.push_back(effect->id);
        start = comma == std::string::npos ? names.size() + 1 : comma + 1;
    }
    std::string error;
    if (!outputPathUsable(options.output, &error)) {
        return fail(error);
    }
    Session session;
    if (!session.start(options, &error)) {
        return fail(error);
    }
    for (int id : video.effects) {
        if (!effectIsReady(id, &error)) return fail(error);
    }
    VideoStats stats;
    bool processed = processVideo(video, &stats, &error);
    for (const std::string& note : stats.notes) {
        printf("%s: %s\n", options.output.c_str(), note.c_str());
    }
    if (!processed) {
        return fail(error);
    }
    printf("%s: %ld frames, %.1f fps (decode %.0f %%, draw %.0f %%, read-back %.0f %%, encode %.0f %%)\n",
           options.output.c_str(), stats.frames, stats.totalMs > 0 ? 1000.0 * double(stats.frames) / stats.totalMs : 0,
           100 * stats.decodeMs / stats.totalMs, 100 * stats.drawMs / stats.totalMs,
           100 * stats.readbackMs / stats.totalMs, 100 * stats.encodeMs / stats.totalMs);
    return 0;
}

static int checkPluginCommand(const std::vector<std::string>& args) {
    std::string file;
    std::string package = DEFAULT_PLUGIN_PACKAGE;
    bool passthrough = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--help") {
            fputs(CHECK_USAGE, stdout);
            return 0;
        } else if (args[i] == "--passthrough") {
            passthrough = true;
        } else if (args[i] == "--package" && i + 1 < args.size()) {
            package = args[++i];
        } else if (args[i].compare(0, 2, "--") != 0 && file.empty()) {
            file = args[i];
        } else {
            return fail("unknown or incomplete option '" + args[i] + "' (see tavfx check-plugin --help)");
        }
    }
    if (file.empty()) {
        return fail("check-plugin needs a plug-in file (see tavfx check-plugin --help)");
    }
    return checkPlugin(file, package, passthrough);
}

int main(int argc, char** argv) {
    __android_log_set_logger(toolLogger);
    if (argc < 2 || strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "help") == 0) {
        fputs(USAGE, argc < 2 ? stderr : stdout);
        return argc < 2 ? 1 : 0;
    }
    std::string command = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "list") return listEffects(args);
    if (command == "render") return render(args);
    if (command == "sheet") return sheet(args);
    if (command == "check-plugin") return checkPluginCommand(args);
    if (command == "video") return video(args);
    return fail("unknown command '" + command + "' (see tavfx --help)");
}
