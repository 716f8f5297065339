// tavfx: renders pictures through the camera effect library on software
// OpenGL ES, with nothing but this repository and Mesa.
#include <android/log.h>
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "effects/internal/internal_effect.h"
#include "effects/plugin/plugin_effect.h"
#include "host/effect_render.h"
#include "host/library_start.h"
#include "host/egl_context.h"
#include "host/plugin_check.h"
#include "host/plugin_guard.h"
#include "host/scene.h"
#include "host/sheet.h"
#include "host/video/video.h"

// --- Help

// A tool in its build tree uses the build's device tree, as the tests do;
// an installed one a folder of the user's.
#ifdef TAV_BUILD_DEVICE_ROOT
#define DEFAULT_ROOT_TEXT "the build's " TAV_BUILD_DEVICE_ROOT
#else
// A macro, not a constant, because USAGE joins it to the string literals around it. The text gives
// the first choice only: chooseDeviceRoot falls back to .local/share under HOME when XDG_DATA_HOME
// is unset or relative.
#define DEFAULT_ROOT_TEXT "$XDG_DATA_HOME/tavcameraeffect/device"
#endif

static const char USAGE[] =
    "usage: tavfx <command> [options]    (tavfx help <command> or tavfx <command> --help for its options)\n"
    "       tavfx --version\n"
    "\n"
    "commands:\n"
    "  list          every effect id with its name, kind and needs\n"
    "  render        one frame of an effect, written as PNG, JPEG or WebP; or a batch of pictures\n"
    "  sheet         every effect on one picture, each tile labelled\n"
    "  check-plugin  drive a filter plug-in through the whole contract\n"
    "  video         a clip through an effect, or through several switched live\n"
    "\n"
    "Options take their value as --option VALUE or --option=VALUE; -h is --help.\n"
    "A FILE of - is standard input or output.\n"
    "\n"
    "  --device-root DIR   where the device's plug-in and texture directories lie (default:\n"
    "                      $TAV_DEVICE_ROOT, else " DEFAULT_ROOT_TEXT ")\n";

static const char LIST_USAGE[] =
    "usage: tavfx list [--plugin LIBRARY[:PACKAGE]]...\n"
    "  Effect ids: internal 0 to 23 (those listed; the other ids draw nothing), the eight\n"
    "  built-in filters at 8000 to 8007, plug-ins given with --plugin from 8008 on.\n";

static const char RENDER_USAGE[] =
    "usage: tavfx render [options]\n"
    "       tavfx render [options] --output-dir DIR FILE|DIR...\n"
    "  --effect ID|NAME                effect to draw (default: normal; see tavfx list)\n"
    "  --input FILE                    camera image: PNG, JPEG, WebP or HEIC/HEIF, turned upright by its\n"
    "                                  orientation (default: the built-in test scene)\n"
    "  --output FILE                   .png, .jpg, .jpeg or .webp, with the input's EXIF, ICC profile and\n"
    "                                  XMP (default: out.png; - writes PNG to standard output)\n"
    "  --quality N                     JPEG and WebP quality, 1 to 100 (default: 92)\n"
    "  --size WxH                      preview size, at most GL's texture limit each way: the input\n"
    "                                  fitted inside WxH with its aspect ratio kept, as ImageMagick's\n"
    "                                  -resize does; WxH! is exactly WxH, stretched (default: the\n"
    "                                  input's size; a larger input is decoded smaller where it can be).\n"
    "                                  Without it, a picture larger than GL's limit is drawn in tiles\n"
    "                                  by the effects that colour each pixel alone, and fitted to the\n"
    "                                  limit, with a line, by the others\n"
    "  -n, --no-clobber                leave an existing output as it is and fail (default: replace\n"
    "                                  it; an output that is one of the inputs is always refused)\n"
    "  --output-dir DIR                a batch: every FILE (a folder gives its pictures) through the\n"
    "                                  effect into DIR, under its own name; one line per failed file\n"
    "  --format png|jpg|webp           batch output format (default: the input's, JPEG for HEIC)\n"
    "  --jobs N                        batch workers, each with its own context (default: one per\n"
    "                                  core, at most one per file)\n"
    "  --quiet                         no progress, no notes and no summary line\n"
    "  --overlay old-time-photo=FILE   overlay images (default: made by code);\n"
    "  --overlay pastel-sketch=FILE      the pastel sketch overlay is a 2 x 2 atlas\n"
    "  --overlay sandstone=FILE\n"
    "  --plugin LIBRARY[:PACKAGE]      a filter plug-in for the next external slot\n"
    "  --verbose                       show the library's log lines\n";

static const char SHEET_USAGE[] =
    "usage: tavfx sheet [options]\n"
    "  --input FILE                    picture for every tile (default: the built-in test scene)\n"
    "  --output FILE                   .png, .jpg, .jpeg or .webp (default: effects.png)\n"
    "  --columns N                     tiles per row (default: 6)\n"
    "  --overlay, --plugin, --quality, -n, --verbose, --quiet  as for render\n";

static const char CHECK_USAGE[] =
    "usage: tavfx check-plugin FILE.so [--package NAME] [--passthrough] [--timeout SECONDS]\n"
    "  Installs the plug-in where the library looks for it (under a name of its own, removed\n"
    "  afterwards), loads it, links its shader, draws a frame and releases it, reporting each\n"
    "  step; exits non-zero on the first failure, a crash of the plug-in included. The frame\n"
    "  must differ from black and from the camera image; --passthrough allows the latter.\n"
    "  A step that does not return within --timeout seconds (default 5) fails and the plug-in\n"
    "  is stopped; so it is on Ctrl-C.\n";

static const char VIDEO_USAGE[] =
    "usage: tavfx video --input CLIP [options]\n"
    "  --input FILE                    any clip FFmpeg reads; - is standard input (a pipe needs a\n"
    "                                  streamable container: MPEG-TS, Matroska, WebM, fragmented MP4)\n"
    "  --output FILE                   its name picks the container (default: out.mp4): .mp4, .mov,\n"
    "                                  .mkv, .ts (H.264) or .webm (VP9); - writes MPEG-TS to standard\n"
    "                                  output. Turned upright, every timestamp, colour tag and metadata\n"
    "                                  kept, audio and subtitles copied (audio the container cannot hold\n"
    "                                  re-encoded to its own codec)\n"
    "  --codec h264|hevc|vp9           the video codec (libx264, libx265, libvpx-vp9)\n"
    "  --crf N                         constant quality, lower is better (default: 18 for h264,\n"
    "                                  22 for hevc, 24 for vp9)\n"
    "  --preset NAME                   x264's and x265's speed preset, ultrafast to placebo (default: fast)\n"
    "  --no-audio                      leave the audio out\n"
    "  --effect ID|NAME                effect for every frame (default: normal)\n"
    "  --effects A,B,C                 effects switched live, as a user swiping through them\n"
    "  --switch-every N                frames per effect with --effects (default: 30)\n"
    "  --overlay, --plugin, --verbose, --quiet  as for render\n";

// --- Common options

static bool gVerbose = false;
// Set while the options are parsed, before any child is forked, so children have it too. It
// silences note, the progress display and the summary lines, but not fail.
static bool gQuiet = false;

static std::string gLastLibraryError;  // the library's latest ERROR line, for the tool's own

// The last ERROR line is kept whether or not --verbose prints it, because Session::start adds it
// to its own message. In a child this changes the child's copy of gLastLibraryError, not the
// parent's.
static void toolLogger(const struct __android_logger_data* data, const char* message) {
    if (gVerbose) {
        fprintf(stderr, "%s: %s\n", data->tag, message);
    }
    if (data->priority == ANDROID_LOG_ERROR) {
        gLastLibraryError = message;
    }
}

// Returns 1 so that a command, or the work of a guarded child, can print its reason and end with a
// failing status in one statement.
static int fail(const std::string& message) {
    fprintf(stderr, "tavfx: %s\n", message.c_str());
    return 1;
}

// What the user may want to know, on standard error, silenced by --quiet.
static void note(const std::string& message) {
    if (!gQuiet) fprintf(stderr, "tavfx: %s\n", message.c_str());
}

static void notes(const std::string& about, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) note(about + ": " + line);
}

// The same file by identity, whatever names and links lead to it.
static bool sameFile(const std::string& a, const std::string& b) {
    struct stat first, second;
    // A path that cannot be examined gives false. That is the usual case of an output that does
    // not exist yet, which cannot be the input.
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// Shared by list, render, sheet and video. Each tells parseOptions which options it takes, and the
// rest keep the defaults below. A command with an output of its own sets its default name before
// parsing.
struct Options {
    std::string effect = "normal";
    std::string input;
    std::string output;
    std::string outputDir;              // a batch
    std::string format;                 // a batch's output extension; empty: the input's
    std::vector<std::string> files;     // a batch's inputs
    int jobs = 0;                       // a batch's workers; 0: one per core
    // 0 means that --size was not given: parseSize accepts only positive sizes, and renderAsAsked
    // tests the width alone.
    int width = 0;
    int height = 0;
    bool exactSize = false;  // --size WxH!: stretched to it
    bool noClobber = false;
    int columns = 6;
    int quality = 92;  // JPEG output
    std::string effects;  // video: A,B,C
    int switchEvery = 30;
    bool noAudio = false;  // video
    std::string codec;     // video
    int crf = -1;          // video; -1: the codec's default
    std::string preset;    // video
    Overlays overlays = defaultOverlays();
    std::vector<PluginSpec> plugins;
};

// WxH or WxH!, within the memory bound; GL's own limit is checked where a
// context tells it.
static bool parseSize(const std::string& text, int* width, int* height, bool* exact) {
    char extra = 0, more = 0;
    // The two trailing characters catch what follows the numbers: "640x480" fills 2 fields,
    // "640x480!" fills 3 with extra as '!', and "640x480!!" fills 4 and is refused.
    int fields = sscanf(text.c_str(), "%dx%d%c%c", width, height, &extra, &more);
    *exact = fields == 3 && extra == '!';
    // Dividing the limit by the height avoids a product that could overflow an int. The height
    // must be known to be positive first, so the order of these tests matters.
    return (fields == 2 || *exact) && *width > 0 && *height > 0 && *width <= MAX_IMAGE_PIXELS / *height;
}

static bool parseCount(const std::string& text, long least, long most, int* count) {
    char* end = nullptr;
    long value = strtol(text.c_str(), &end, 10);
    // Trailing text such as "12x" is refused through end. A number too large for a long comes back
    // from strtol as the largest long and fails the upper bound. The bounds must fit an int, or
    // the cast below would lose digits.
    if (text.empty() || *end != '\0' || value < least || value > most) return false;
    *count = static_cast<int>(value);
    return true;
}

static bool parseOverlay(const std::string& text, Overlays* overlays, std::string* error) {
    // Without an equals sign the position is npos and effect becomes the whole text. A bare
    // "sandstone" therefore finds a target, and only the npos test below refuses it.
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
    // The image is read while the options are parsed, so a bad overlay file stops the command
    // before any drawing. The same overlay given twice leaves the later picture.
    return readImage(text.substr(equals + 1), target, error);
}

// Parses the options that `allowed` names; returns 0 to go on, else an exit status.
static int parseOptions(const std::vector<std::string>& args, const std::string& allowed, const char* usage,
                        Options* options) {
    // The space added to the name is what tells "--effect" from "--effects" and "--output" from
    // "--output-dir". So each name in an allowed list, the last and FILE included, must be
    // followed by a space.
    auto takes = [&](const char* option) { return allowed.find(std::string(option) + " ") != std::string::npos; };
    std::string error;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        bool hasValue = i + 1 < args.size();
        if (arg == "--help") {
            // -1 marks a request that was met: callers turn a negative status into exit status 0.
            // Arguments are taken in order, so a bad option before --help still fails first.
            fputs(usage, stdout);
            return -1;
        } else if (arg == "--verbose" && takes("--verbose")) {
            gVerbose = true;
        } else if (arg == "--quiet" && takes("--quiet")) {
            gQuiet = true;
        } else if (arg == "--output-dir" && takes("--output-dir") && hasValue) {
            options->outputDir = args[++i];
        } else if (arg == "--format" && takes("--format") && hasValue) {
            options->format = args[++i];
            if (options->format != "png" && options->format != "jpg" && options->format != "webp") {
                return fail("bad format '" + options->format + "': expected png, jpg or webp");
            }
        } else if (arg == "--jobs" && takes("--jobs") && hasValue) {
            // Once args[++i] has moved on to the value, args[i] in the message below names the
            // value and not the option. The other options that check a value rely on the same
            // step.
            if (!parseCount(args[++i], 1, 1024, &options->jobs)) {
                return fail("bad job count '" + args[i] + "': expected 1 to 1024");
            }
        } else if (arg == "--effect" && takes("--effect") && hasValue) {
            options->effect = args[++i];
        } else if (arg == "--input" && takes("--input") && hasValue) {
            options->input = args[++i];
        } else if (arg == "--output" && takes("--output") && hasValue) {
            options->output = args[++i];
        } else if (arg == "--size" && takes("--size") && hasValue) {
            if (!parseSize(args[++i], &options->width, &options->height, &options->exactSize)) {
                return fail("bad size '" + args[i] + "': expected WxH or WxH!, at most " +
                            std::to_string(MAX_IMAGE_PIXELS) + " pixels");
            }
        } else if (arg == "--no-clobber" && takes("--no-clobber")) {
            options->noClobber = true;
        } else if (arg == "--quality" && takes("--quality") && hasValue) {
            if (!parseCount(args[++i], 1, 100, &options->quality)) {
                return fail("bad JPEG quality '" + args[i] + "': expected 1 to 100");
            }
        } else if (arg == "--no-audio" && takes("--no-audio")) {
            options->noAudio = true;
        } else if (arg == "--codec" && takes("--codec") && hasValue) {
            options->codec = args[++i];
            if (options->codec != "h264" && options->codec != "hevc" && options->codec != "vp9") {
                return fail("bad codec '" + options->codec + "': expected h264, hevc or vp9");
            }
        } else if (arg == "--crf" && takes("--crf") && hasValue) {
            // The range is checked without regard to the codec, which may come later on the
            // command line.
            if (!parseCount(args[++i], 0, 63, &options->crf)) {
                return fail("bad --crf '" + args[i] + "': expected 0 to 63 (51 for h264 and hevc)");
            }
        } else if (arg == "--preset" && takes("--preset") && hasValue) {
            options->preset = args[++i];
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
            // The specs are kept in the order given; effectCatalog and startLibrary are both
            // handed this same list.
            options->plugins.push_back(parsePluginSpec(args[++i]));
            // It runs here, where the tool gives it GL, but not on a phone.
            std::string problem = glesProblem(options->plugins.back().file);
            // A warning only: the plug-in stays in the list. It is printed directly, not through
            // note, so --quiet does not hide it.
            if (!problem.empty()) fprintf(stderr, "tavfx: warning: %s: %s\n", args[i].c_str(), problem.c_str());
        } else if (takes("FILE") && (arg == "-" || arg.compare(0, 1, "-") != 0)) {
            // A lone "-" is collected like a file name here, and renderBatchOf refuses it with a
            // message of its own.
            options->files.push_back(arg);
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
    // The requested size goes along so that a large picture can be decoded smaller; it is 0 x 0
    // when --size was not given.
    return readImage(options.input, camera, error, DecodeRequest{options.width, options.height});
}

// Progress on a terminal only, so logs and pipes stay clean.
static bool showsProgress() {
    return isatty(STDERR_FILENO) && !gQuiet && !gVerbose;
}

static void progress(int done, int total, const std::string& what) {
    if (showsProgress()) {
        // The carriage return writes over the previous line, and padding the name to 24 characters
        // covers what a longer name left behind. The line is ended only when done reaches total,
        // so a caller must finish with that call.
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
    // GL may hold more than one error. The rest are drained here, so that the next check does not
    // blame a later step for them; the message names just the first.
    while (glGetError() != GL_NO_ERROR) {
    }
    return false;
}

// GL's texture limit; TAVFX_MAX_TEXTURE_SIZE may lower it, so that tests
// reach the tiles with small pictures.
static int textureLimit() {
    // Needs a current context, so it can be called only after createEglContext has succeeded.
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    const char* lowered = getenv("TAVFX_MAX_TEXTURE_SIZE");
    int limit = 0;
    // GL's own limit is the upper bound of the parse, so the variable can lower the limit but not
    // raise it. A value that is zero, too large or not a number is ignored.
    if (lowered != nullptr && parseCount(lowered, 1, maxSize, &limit)) return limit;
    return int(maxSize);
}

// The camera image as a texture, if GL can hold it.
static bool uploadCamera(const Image& camera, GLuint* texture, std::string* error) {
    const int maxSize = textureLimit();
    // Refused before the upload, so the message can give both sizes instead of a bare GL error
    // code.
    if (camera.width > maxSize || camera.height > maxSize) {
        *error = "the camera image's " + std::to_string(camera.width) + "x" + std::to_string(camera.height) +
                 " is larger than this GL's texture limit of " + std::to_string(maxSize);
        return false;
    }
    *texture = createCameraTexture(camera);
    return noGlError("uploading the camera image", error);
}

// A camera image larger than GL can hold is reduced to fit when the frame
// is drawn smaller anyway.
static Image fittedToGl(const Image& camera) {
    return reduceToFit(camera, textureLimit());
}

// One frame of the effect over the camera image, read back.
static bool renderPicture(int effectId, const Image& camera, int width, int height, Image* frame, std::string* error) {
    GLuint texture = 0;
    if (!uploadCamera(camera, &texture, error)) {
        return false;
    }
    bool drawn = renderEffect(effectId, texture, width, height, frame);
    // Deleted before the result is looked at, so that the failing path releases it as well. A
    // batch worker draws many pictures in one context, and textures left behind would add up.
    glDeleteTextures(1, &texture);
    if (!drawn) {
        *error = "cannot create a " + std::to_string(width) + "x" + std::to_string(height) + " render target";
        return false;
    }
    // The metadata travels beside the pixels, not through GL. Batch workers write this frame
    // themselves and need it here; in render the parent sets it again after the pixels come back.
    frame->metadata = camera.metadata;
    return noGlError("drawing effect " + std::to_string(effectId), error);
}

// The picture drawn at full size a tile at a time, each tile its own camera
// texture: right only for an effect whose pixel depends on nothing but the
// camera pixel under it.
static bool renderTiles(int effectId, const Image& camera, int tileSide, Image* frame, std::string* error) {
    *frame = makeImage(camera.width, camera.height);
    for (int top = 0; top < camera.height; top += tileSide) {
        for (int left = 0; left < camera.width; left += tileSide) {
            // The last column and row take what is left: a 5000 x 3000 picture with a tile side of
            // 4096 is drawn as 4096 x 3000 and 904 x 3000.
            const int width = std::min(tileSide, camera.width - left), height = std::min(tileSide, camera.height - top);
            Image tile = makeImage(width, height);
            for (int y = 0; y < height; ++y) {
                // Row by row, because the tile's rows are packed to its own width while the
                // picture's rows are camera.width pixels apart. The copy back below does the same
                // in reverse.
                memcpy(&tile.rgba[size_t(y) * size_t(width) * 4],
                       &camera.rgba[(size_t(top + y) * size_t(camera.width) + size_t(left)) * 4], size_t(width) * 4);
            }
            Image drawn;
            if (!renderPicture(effectId, tile, width, height, &drawn, error)) return false;
            for (int y = 0; y < height; ++y) {
                memcpy(&frame->rgba[(size_t(top + y) * size_t(camera.width) + size_t(left)) * 4],
                       &drawn.rgba[size_t(y) * size_t(width) * 4], size_t(width) * 4);
            }
        }
    }
    frame->metadata = camera.metadata;
    return true;
}

// --size WxH: the picture's shape fitted inside the box, as ImageMagick's
// -resize rounds it; WxH! the box itself.
static void sizeAsked(const Options& options, const Image& camera, int* width, int* height) {
    *width = options.width;
    *height = options.height;
    // width and height hold the box at this point, which is the answer for WxH!.
    if (options.exactSize) return;
    // Compares the shapes by cross products, then rounds the free side to the nearest pixel. A
    // 4000 x 3000 picture in 800 x 800: 800 * 3000 is at most 800 * 4000, so the width binds and
    // the height is (2 * 3000 * 800 + 4000) / 8000 = 600. A very flat picture would round to 0, so
    // 1 is the least. Done in long, as the products can pass an int.
    const long w = camera.width, h = camera.height;
    if (long(options.width) * h <= long(options.height) * w) {
        *height = int(std::max(1L, (2 * h * options.width + w) / (2 * w)));
    } else {
        *width = int(std::max(1L, (2 * w * options.height + h) / (2 * h)));
    }
}

// At --size (within GL's limit), a camera image too large for GL reduced to
// fit; else at its own size, in tiles or fitted to the limit when GL cannot
// hold it. about: what notes name.
static bool renderAsAsked(const Options& options, int effectId, const Image& camera, Image* frame, std::string* error,
                          const std::string& about) {
    const int limit = textureLimit();
    if (options.width != 0) {
        int width = 0, height = 0;
        sizeAsked(options, camera, &width, &height);
        // It is the fitted size that is tested, not the box: a box wider than the limit is
        // accepted when the picture's shape keeps both sides within it.
        if (width > limit || height > limit) {
            *error = "--size " + std::to_string(width) + "x" + std::to_string(height) +
                     " is larger than this GL's texture limit of " + std::to_string(limit);
            return false;
        }
        return renderPicture(effectId, fittedToGl(camera), width, height, frame, error);
    }
    if (camera.width <= limit && camera.height <= limit) {
        return renderPicture(effectId, camera, camera.width, camera.height, frame, error);
    }
    // Tiles keep the full size, but an effect that reads neighbouring pixels would show seams at
    // their edges; such effects get a reduced picture and a note instead.
    if (drawsEachPixelAlone(effectId)) return renderTiles(effectId, camera, limit, frame, error);
    Image fitted = fittedToGl(camera);
    note(about + ": " + std::to_string(camera.width) + "x" + std::to_string(camera.height) +
         " is larger than this GL's texture limit of " + std::to_string(limit) + " and effect " +
         std::to_string(effectId) + " is not drawn in tiles: drawn at " + std::to_string(fitted.width) + "x" +
         std::to_string(fitted.height));
    return renderPicture(effectId, fitted, fitted.width, fitted.height, frame, error);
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

// A context and a started library for the length of one command, in the
// child that runs plug-in code (host/plugin_guard.h).
struct Session {
    // Declared in a child's own scope, so that the context and the library are made and destroyed
    // in the process that runs the plug-in code, and not in the parent.
    EglContext egl;
    bool started = false;

    // only: the one effect the command draws, or ALL_EFFECTS.
    bool start(const Options& options, std::string* error, int only = ALL_EFFECTS) {
        if (!createEglContext(&egl, error)) return false;
        // Cleared so that an ERROR line from an earlier moment is not added to this start's
        // message.
        gLastLibraryError.clear();
        // Set before the call, so that a start that fails halfway is still followed by stopLibrary
        // in the destructor.
        started = true;
        if (!startLibrary(options.overlays, options.plugins, error, only)) {
            if (!gLastLibraryError.empty()) *error += ": " + gLastLibraryError;
            return false;
        }
        return true;
    }
    ~Session() {
        // The library is stopped while its context still exists. When createEglContext failed,
        // started is false and the library is left alone.
        if (started) stopLibrary();
        destroyEglContext(&egl);
    }
};

// A frame's pixels as a child hands them back: width, height, RGBA.
static std::string framePixels(const Image& frame) {
    // Two 32-bit numbers in the machine's own byte order, which will do because both ends are the
    // same program on the same machine. A 2 x 1 frame takes 8 bytes of size and 8 of pixels.
    std::string bytes(2 * sizeof(int32_t), '\0');
    const int32_t size[2] = {frame.width, frame.height};
    memcpy(&bytes[0], size, sizeof size);
    bytes.append(reinterpret_cast<const char*>(frame.rgba.data()), frame.rgba.size());
    return bytes;
}

static bool frameFromPixels(const std::string& bytes, Image* frame) {
    int32_t size[2] = {0, 0};
    if (bytes.size() < sizeof size) return false;
    memcpy(size, bytes.data(), sizeof size);
    // The sizes must be positive before they are converted to size_t, where a negative one would
    // turn huge. The byte count must then match exactly, since the copy below takes its length
    // from the image made for that size: 640 x 480 needs 1228800 bytes after the header.
    if (size[0] <= 0 || size[1] <= 0 || bytes.size() - sizeof size != size_t(size[0]) * size_t(size[1]) * 4) {
        return false;
    }
    *frame = makeImage(size[0], size[1]);
    memcpy(frame->rgba.data(), bytes.data() + sizeof size, frame->rgba.size());
    return true;
}

// A child that did not hand back its result: it said why itself, or a
// plug-in ended it. A stop signal ends the parent the same way.
static int guardedFailure(const GuardedRun& run) {
    // Must come first: when a stop signal made the parent kill the child, the message below would
    // blame a plug-in for it.
    endByCaughtSignal();
    if (run.reportedItself) return 1;
    return fail("a plug-in ended the process (" + run.how + ")");
}

// Draws in a child and hands back the frame's pixels to the parent, which
// writes the file.
static int drawGuarded(const std::function<bool(Image* frame, std::string* error)>& draw, Image* frame) {
    // Inside the child, fail prints the reason and returns non-zero, which comes back as
    // reportedItself and keeps the parent from printing a second message. No partial prefixes are
    // given, because this child writes no output file.
    GuardedRun run = runGuarded(
        [&](int resultFd) {
            Image drawn;
            std::string error;
            if (!draw(&drawn, &error)) return fail(error);
            // By now draw has returned and its Session has been destroyed. A crash while the
            // library stops therefore means that no picture is delivered, although it had been
            // drawn.
            return deliverResult(resultFd, framePixels(drawn)) ? 0 : 1;
        },
        {});
    if (!run.delivered) return guardedFailure(run);
    if (!frameFromPixels(run.result, frame)) return fail("the drawing process handed back no picture");
    return 0;
}

static int renderBatch(const Options& options, const EffectInfo& effect);

static int render(const std::vector<std::string>& args) {
    // The parent parses, decodes the input and writes the file; only the drawing runs in a guarded
    // child. The refusals that need no picture come before the decoding.
    Options options;
    options.output = "out.png";
    if (int status = parseOptions(args,
                                  "--effect --input --output --output-dir --format --jobs --size --overlay --plugin "
                                  "--quality --no-clobber --verbose --quiet FILE ",
                                  RENDER_USAGE, &options)) {
        return status < 0 ? 0 : status;
    }
    std::vector<EffectInfo> catalog = effectCatalog(options.plugins);
    const EffectInfo* effect = findEffect(catalog, options.effect);
    if (effect == nullptr) {
        return fail("unknown effect '" + options.effect + "' (see tavfx list)");
    }
    if (!options.outputDir.empty() || !options.files.empty()) {
        // An --output is noticed by its differing from the default set above. A folder without
        // files, or files without a folder, is refused as well.
        if (options.outputDir.empty() || options.files.empty() || !options.input.empty() || options.output != "out.png") {
            return fail("a batch takes --output-dir DIR and input files, without --input and --output");
        }
        return renderBatch(options, *effect);
    }
    if (!options.format.empty() || options.jobs != 0) {
        return fail("--format and --jobs are for a batch (--output-dir)");
    }
    if (options.output == "-" && isatty(STDOUT_FILENO)) {
        return fail("will not write a picture to a terminal: redirect standard output");
    }
    Image camera;
    std::string error;
    // The output is checked first, so an unusable one is reported without decoding a large input.
    if (!imageOutputUsable(options.output, &error, options.noClobber) || !loadCamera(options, &camera, &error)) {
        return fail(error);
    }
    // Compared by identity, so a link or another spelling of the input's path is found too.
    // Standard streams and the test scene have no file to compare.
    if (options.output != "-" && !options.input.empty() && options.input != "-" &&
        sameFile(options.input, options.output)) {
        return fail("will not write over the input " + options.input + ": give another --output");
    }
    // The file is written through the absolute path, while the messages go on using the name as
    // the user gave it.
    const std::string output = absolutePath(options.output);
    Image frame;
    const int effectId = effect->id;
    const std::string about = options.input.empty() ? "the test scene" : options.input;
    if (int status = drawGuarded(
            [&](Image* drawn, std::string* error) {
                // The child has its own copy of the decoded camera image through fork, so nothing
                // has to be sent to it. Only this effect is asked of the library, as no other is
                // drawn.
                Session session;
                return session.start(options, error, effectId) && effectIsReady(effectId, error) &&
                       renderAsAsked(options, effectId, camera, drawn, error, about);
            },
            &frame)) {
        return status;
    }
    // framePixels carries the size and the pixels alone, so the metadata is taken from the camera
    // image the parent still holds.
    frame.metadata = camera.metadata;
    std::vector<std::string> written;
    const bool ok = writeImage(output, frame, &error, WriteOptions{options.quality, options.noClobber}, &written);
    // Printed before the result is looked at, so that what writeImage reported is shown when it
    // failed as well.
    notes(options.output, written);
    if (!ok) return fail(error);
    // With "-", standard output holds the picture itself, and a summary line would damage it.
    if (!gQuiet && options.output != "-") {
        printf("%s: effect %d (%s), %dx%d\n", options.output.c_str(), effect->id, effect->name.c_str(), frame.width,
               frame.height);
    }
    return 0;
}

static int sheet(const std::vector<std::string>& args) {
    Options options;
    options.output = "effects.png";
    if (int status = parseOptions(args,
                                  "--input --output --columns --overlay --plugin --quality --no-clobber --verbose --quiet ",
                                  SHEET_USAGE, &options)) {
        return status < 0 ? 0 : status;
    }
    if (options.output == "-" && isatty(STDOUT_FILENO)) {
        return fail("will not write a picture to a terminal: redirect standard output");
    }
    Image camera;
    std::string error;
    if (!imageOutputUsable(options.output, &error, options.noClobber) || !loadCamera(options, &camera, &error)) {
        return fail(error);
    }
    if (options.output != "-" && !options.input.empty() && options.input != "-" &&
        sameFile(options.input, options.output)) {
        return fail("will not write over the input " + options.input + ": give another --output");
    }
    // Tiles keep the picture's shape and are at most 320 wide.
    int tileWidth = camera.width <= 320 ? camera.width : 320;
    // A 1000 x 500 picture gives tiles of 320 x 160. The product is taken in long, and a very flat
    // picture, such as 10000 x 10, rounds down to 0 and is raised to 1 below.
    int tileHeight = camera.width <= 320 ? camera.height : static_cast<int>(static_cast<long>(camera.height) * 320 / camera.width);
    tileHeight = tileHeight > 0 ? tileHeight : 1;
    std::vector<EffectInfo> catalog = effectCatalog(options.plugins);
    int count = static_cast<int>(catalog.size());
    int columns = count < options.columns ? count : options.columns;
    // Rounded up, so that a part-filled last row gets its space: 32 effects in 6 columns take (32
    // + 5) / 6 = 6 rows. Columns were first cut to the number of effects, so a short catalogue
    // leaves no empty columns.
    int rows = (count + columns - 1) / columns;
    const int gap = 4;
    const std::string output = absolutePath(options.output);
    Image contact;
    auto drawSheet = [&](Image* sheet, std::string* error) {
        *sheet = makeImage(columns * (tileWidth + gap) + gap, rows * (tileHeight + LABEL_HEIGHT + gap) + gap);
        for (size_t i = 3; i < sheet->rgba.size(); i += 4) sheet->rgba[i] = 255;  // opaque black
        Session session;
        GLuint texture = 0;
        // The session must start before fittedToGl runs, because that asks GL for its limit; the
        // order of the two tests ensures it. One upload then serves every effect.
        if (!session.start(options, error) || !uploadCamera(fittedToGl(camera), &texture, error)) {  // small tiles
            return false;
        }
        bool ok = true;
        for (int i = 0; i < count && ok; ++i) {
            const EffectInfo& effect = catalog[static_cast<size_t>(i)];
            // Shown before the effect is drawn, so if one hangs or crashes the last name on the
            // terminal is its own.
            progress(i, count, effect.name);
            Image tile;
            ok = effectIsReady(effect.id, error);
            if (ok && !renderEffect(effect.id, texture, tileWidth, tileHeight, &tile)) {
                *error = "cannot create a " + std::to_string(tileWidth) + "x" + std::to_string(tileHeight) +
                         " render target";
                ok = false;
            }
            // Checked after each effect, so that an error is put down to the effect that caused it
            // and not to a later one.
            ok = ok && noGlError("drawing effect " + std::to_string(effect.id), error);
            if (!ok) break;
            // With tiles of 320 x 240 in 6 columns, effect number 7 counted from 0 is in column 1
            // of row 1: x = 4 + 324 = 328 and y = 4 + 266 = 270. The sheet's size above uses the
            // same sums, which keeps pasteTile inside it.
            int x = gap + (i % columns) * (tileWidth + gap);
            int y = gap + (i / columns) * (tileHeight + LABEL_HEIGHT + gap);
            pasteTile(sheet, tile, x, y);
            drawLabel(sheet, x + 2, y + tileHeight + 4, std::to_string(effect.id) + " " + effect.name);
        }
        glDeleteTextures(1, &texture);
        if (ok) progress(count, count, "done");
        return ok;
    };
    if (int status = drawGuarded(drawSheet, &contact)) {
        return status;
    }
    std::vector<std::string> written;
    const bool ok = writeImage(output, contact, &error, WriteOptions{options.quality, options.noClobber}, &written);
    notes(options.output, written);
    if (!ok) return fail(error);
    if (!gQuiet && options.output != "-") {
        printf("%s: %d effects, %d x %d tiles\n", options.output.c_str(), count, tileWidth, tileHeight);
    }
    return 0;
}

static int video(const std::vector<std::string>& args) {
    Options options;
    options.output = "out.mp4";
    if (int status = parseOptions(args,
                                  "--effect --effects --switch-every --no-audio --codec --crf --preset --input "
                                  "--output --overlay --plugin --verbose --quiet ",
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
    video.codec = options.codec;
    video.crf = options.crf;
    video.preset = options.preset;
    video.progress = showsProgress();
    video.verbose = gVerbose;
    // A single --effect goes through the same loop as a list; --effects wins when both are given.
    std::string names = options.effects.empty() ? options.effect : options.effects;
    // The bound includes names.size(), so an empty name after a last comma is looked up as well
    // and not passed over. For "a,b" start is 0, then 2, then 4, which is past the length of 3 and
    // ends the loop.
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
    // Checked before the child is started, so a bad output path is reported before any of the clip
    // is read.
    if (!outputPathUsable(options.output, &error)) {
        return fail(error);
    }
    // Paths fixed now: a plug-in may change the working folder.
    video.input = absolutePath(options.input);
    video.output = absolutePath(options.output);
    const size_t slash = video.output.rfind('/');
    std::vector<std::string> partials;
    // Keeps the folder with its slash: /clips/out.mp4 gives "/clips/.tavfx-". runGuarded removes
    // what the child began under that name if it does not finish. A clip on standard output leaves
    // no such file.
    if (options.output != "-") partials.push_back(video.output.substr(0, slash + 1) + ".tavfx-");
    // A clip on standard output goes through a descriptor of its own: the
    // child's standard output is standard error, where a plug-in's printing belongs.
    const int clip = options.output == "-" ? fcntl(STDOUT_FILENO, F_DUPFD, 3) : -1;
    // The duplicate is numbered 3 or higher, so it stays clear of the three standard streams and
    // survives the child's redirection of standard output.
    if (clip >= 0) video.standardOutput = clip;
    FILE* said = options.output == "-" ? stderr : stdout;  // standard output carries the clip
    // Unlike render, the child writes the output itself, frame by frame, and hands back only the
    // summary text. The parent prints that once the child has ended well.
    GuardedRun run = runGuarded(
        [&](int resultFd) {
            // Started only if a frame is drawn through GL: normal's frames and
            // those of a kernel on the planes need neither GL nor the library.
            Session session;
            // Kept as a callback that processVideo can call when it needs GL. It refers to
            // session, which is declared before processVideo runs and outlives it.
            video.startGl = [&](std::string* why) {
                // With one effect the library is asked for that one alone; a list of effects makes
                // it start them all, so that a switch finds its effect ready.
                if (!session.start(options, why, video.effects.size() == 1 ? video.effects[0] : ALL_EFFECTS)) {
                    return false;
                }
                for (int id : video.effects) {
                    if (!effectIsReady(id, why)) return false;
                }
                return true;
            };
            std::string error;
            VideoStats stats;
            const bool processed = processVideo(video, &stats, &error);
            // Before the test for failure, so that the notes gathered so far are shown in both
            // cases.
            notes(options.output, stats.notes);
            if (!processed) return fail(error);
            std::string lines;
            // With --quiet the text stays empty but is still delivered: it is the delivery, not
            // the text, that tells the parent of success.
            if (!gQuiet) {
                char line[512];
                snprintf(line, sizeof line,
                         "%s: %ld frames, %.1f fps (decode %.0f %%, draw %.0f %%, read-back %.0f %%, convert %.0f %%, "
                         "encode %.0f %%)\n",
                         options.output.c_str(), stats.frames,
                         stats.totalMs > 0 ? 1000.0 * double(stats.frames) / stats.totalMs : 0,
                         100 * stats.decodeMs / stats.totalMs, 100 * stats.drawMs / stats.totalMs,
                         100 * stats.readbackMs / stats.totalMs, 100 * stats.convertMs / stats.totalMs,
                         100 * stats.encodeMs / stats.totalMs);
                lines += line;
            }
            return deliverResult(resultFd, lines) ? 0 : 1;
        },
        partials);
    // Closes the parent's duplicate only; its real standard output stays open.
    if (clip >= 0) close(clip);
    if (!run.delivered) {
        // Written and renamed into place, but never reported: not a success.
        return guardedFailure(run);
    }
    // Printed by the parent, as the child's own standard output is sent to standard error.
    fputs(run.result.c_str(), said);
    return 0;
}

static int checkPluginCommand(const std::vector<std::string>& args) {
    std::string file;
    std::string package = DEFAULT_PLUGIN_PACKAGE;
    bool passthrough = false;
    int timeout = DEFAULT_STEP_TIMEOUT;
    // Parsed apart from parseOptions, since this command shares none of its options. The first
    // argument not starting with "--" is the plug-in file, and a second one is refused as unknown.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--help") {
            fputs(CHECK_USAGE, stdout);
            return 0;
        } else if (args[i] == "--passthrough") {
            passthrough = true;
        } else if (args[i] == "--timeout" && i + 1 < args.size()) {
            char* end = nullptr;
            long seconds = strtol(args[++i].c_str(), &end, 10);
            // Refuses a value without digits, one with text after them and one outside the range.
            // As ++i has run, args[i] is the value itself.
            if (end == args[i].c_str() || *end != '\0' || seconds < 1 || seconds > 3600) {
                return fail("--timeout takes seconds from 1 to 3600, not '" + args[i] + "'");
            }
            timeout = int(seconds);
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
    // Loading and driving the plug-in is left to checkPlugin, whose status becomes the exit
    // status.
    return checkPlugin(file, package, passthrough, timeout);
}

// --- Batches: many pictures, one context per worker, programs built once each

static const char* const PICTURE_EXTENSIONS[] = {".jpg", ".jpeg", ".png", ".webp", ".heic", ".heif"};

static bool isPictureName(const std::string& name) {
    for (const char* extension : PICTURE_EXTENSIONS) {
        size_t length = strlen(extension);
        // The name must be longer than the extension, so a file called just ".png" does not count.
        // The case is ignored: IMG.JPG is a picture.
        if (name.size() > length && strcasecmp(name.c_str() + name.size() - length, extension) == 0) return true;
    }
    return false;
}

// The files a batch takes: each FILE, and the pictures directly in each DIR
// in name order.
static std::vector<std::string> batchInputs(const std::vector<std::string>& files) {
    std::vector<std::string> inputs;
    for (const std::string& file : files) {
        struct stat info;
        // A path that is missing, is no folder or cannot be opened as one leaves directory null
        // and is kept as a plain file.
        DIR* directory = stat(file.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? opendir(file.c_str()) : nullptr;
        if (directory == nullptr) {
            inputs.push_back(file);  // read, or refused with its reason, in turn
            continue;
        }
        std::vector<std::string> names;
        while (const dirent* entry = readdir(directory)) {
            // Names with a leading dot are passed over, which also leaves out the ".tavfx-" files
            // of outputs still being written.
            if (entry->d_name[0] != '.' && isPictureName(entry->d_name)) names.push_back(entry->d_name);
        }
        closedir(directory);
        // readdir gives names in no fixed order; sorting makes the order of the inputs, and so
        // which of two clashing ones wins, the same on each run.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) inputs.push_back(file + (file.back() == '/' ? "" : "/") + name);
    }
    return inputs;
}

// DIR/NAME.EXT: the input's name with the format's extension, or the input's
// own (JPEG for HEIF, which is not written).
static std::string batchOutput(const std::string& input, const std::string& directory, const std::string& format) {
    size_t slash = input.rfind('/');
    std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
    size_t dot = name.rfind('.');
    std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    // A dot at the start does not begin an extension, so the whole name stays as the stem.
    // "a/photo.HEIC" gives the stem "photo" and, without --format, DIR/photo.jpg; "scan", with no
    // dot, gives DIR/scan.jpg.
    std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    // Lowered for the comparison only: "A.PNG" keeps its own spelling in the output name.
    std::string lower = extension;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(tolower(c)); });
    if (!format.empty()) {
        extension = format;
    } else if (lower != "png" && lower != "jpg" && lower != "jpeg" && lower != "webp") {
        extension = "jpg";
    }
    return directory + (directory.back() == '/' ? "" : "/") + stem + "." + extension;
}

// One picture of a batch; false with the reason.
static bool renderOne(const Options& options, const EffectInfo& effect, const std::string& input,
                      const std::string& output, std::string* error) {
    Image camera;
    // The output comes first, as in render, so with --no-clobber an existing output costs no
    // decoding.
    if (!imageOutputUsable(output, error, options.noClobber) ||
        !readImage(input, &camera, error, DecodeRequest{options.width, options.height})) {
        return false;
    }
    Image frame;
    std::vector<std::string> written;
    const bool ok = renderAsAsked(options, effect.id, camera, &frame, error, input) &&
                    writeImage(output, frame, error, WriteOptions{options.quality, options.noClobber}, &written);
    notes(output, written);
    return ok;
}

// The whole line goes through the pipe at once (at most PIPE_BUF bytes), so
// workers' lines never interleave: "index status message".
static void reportResult(int fd, size_t index, bool ok, const std::string& message) {
    // Cut to 3000 bytes, which with the index and the status stays below Linux's PIPE_BUF of 4096.
    std::string line = std::to_string(index) + " " + (ok ? "0" : "1") + " " + message.substr(0, 3000);
    // A newline ends a record for the parent, so one inside a message would split it in two.
    for (char& c : line) c = c == '\n' ? ' ' : c;
    line += "\n";
    if (write(fd, line.data(), line.size()) < 0) {
        // The parent is gone: nobody to tell.
    }
}

// A worker: its own context and library start, then files taken in turn
// from the shared counter until none is left.
static void batchWorker(const Options& options, const EffectInfo& effect, const std::vector<std::string>& inputs,
                        const std::vector<std::string>& outputs, const std::vector<std::string>& refusals,
                        std::atomic<size_t>* next, int resultFd) {
    Session session;
    std::string error;
    // A worker that could not start still takes files and reports each as failed with this error.
    // renderOne is then not called, so the error text stays as the start left it.
    bool started = session.start(options, &error) && effectIsReady(effect.id, &error);
    // fetch_add on shared memory hands each index to one worker. The counter may run past the end,
    // once for each worker that finds nothing left. A worker that dies loses only the file it
    // held, and the others go on with the rest.
    for (size_t i; (i = next->fetch_add(1)) < inputs.size();) {
        // Refused files go through the workers too, so the parent counts and prints them like any
        // other failure.
        if (!refusals[i].empty()) {
            reportResult(resultFd, i, false, refusals[i]);
            continue;
        }
        bool ok = started && renderOne(options, effect, inputs[i], outputs[i], &error);
        reportResult(resultFd, i, ok, ok ? "" : error);
    }
}

static void drawProgressBar(size_t done, size_t total, size_t failed) {
    if (!showsProgress()) return;
    const int width = 30;
    // Of 30 cells, 7 files out of 20 fill 7 * 30 / 20 = 10. An empty total counts as full, which
    // also avoids dividing by zero.
    int filled = total == 0 ? width : int(done * width / total);
    fprintf(stderr, "\r[%s%s] %zu/%zu%s", std::string(size_t(filled), '#').c_str(),
            std::string(size_t(width - filled), '.').c_str(), done, total,
            failed ? (" (" + std::to_string(failed) + " failed)").c_str() : "");
    if (done == total) fputc('\n', stderr);
    fflush(stderr);
}

static int renderBatchOf(const Options& options, const EffectInfo& effect, const std::vector<std::string>& given,
                         const std::vector<std::string>& inputs, const std::string& givenDir);

static int renderBatch(const Options& options, const EffectInfo& effect) {
    std::vector<std::string> inputs = batchInputs(options.files);
    if (inputs.empty()) {
        return fail("a batch needs pictures: no folder given holds any");
    }
    // Paths fixed now: a plug-in may change the working folder. Lines still name the files as given.
    const std::vector<std::string> given = inputs;
    // "-" comes back unchanged, so renderBatchOf can still recognise and refuse it.
    for (std::string& input : inputs) input = absolutePath(input);
    Options fixed = options;
    fixed.outputDir = absolutePath(options.outputDir);
    return renderBatchOf(fixed, effect, given, inputs, options.outputDir);
}

static int renderBatchOf(const Options& options, const EffectInfo& effect, const std::vector<std::string>& given,
                         const std::vector<std::string>& inputs, const std::string& givenDir) {
    for (const std::string& input : inputs) {
        if (input == "-") return fail("a batch reads files, not standard input");
    }
    // An existing folder is fine. Only the last part of the path is made, so its parent must
    // exist.
    if (mkdir(options.outputDir.c_str(), 0777) != 0 && errno != EEXIST) {
        return fail("cannot make " + options.outputDir + ": " + strerror(errno));
    }
    // An output that is one of the inputs (a folder written into itself) is
    // refused, and so is the later of two inputs that would write one output.
    std::set<std::pair<dev_t, ino_t>> inputFiles;
    // Device and inode are kept, not names, so an output that reaches an input through a link is
    // recognised. An input that cannot be examined is left out here and fails when its worker
    // reads it.
    for (const std::string& input : inputs) {
        struct stat info;
        if (stat(input.c_str(), &info) == 0) inputFiles.insert({info.st_dev, info.st_ino});
    }
    std::vector<std::string> outputs, refusals(inputs.size());
    // The output paths claimed so far. With --format webp, a.png and a.jpg both give a.webp: the
    // first keeps it and the second is refused. A refusal costs that one file, not the batch.
    std::set<std::string> taken;
    for (size_t i = 0; i < inputs.size(); ++i) {
        outputs.push_back(batchOutput(inputs[i], options.outputDir, options.format));
        struct stat info;
        if (stat(outputs[i].c_str(), &info) == 0 && inputFiles.count({info.st_dev, info.st_ino}) != 0) {
            refusals[i] = "its output " + outputs[i] + " is one of the inputs";
        } else if (!taken.insert(outputs[i]).second) {
            refusals[i] = "its output " + outputs[i] + " is an earlier input's output too";
        }
    }
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    size_t jobs = options.jobs != 0 ? size_t(options.jobs) : size_t(cores > 0 ? cores : 1);
    // No more workers than files: 8 cores and 3 files make 3 workers.
    jobs = std::max<size_t>(1, std::min(jobs, inputs.size()));
    // Each worker's llvmpipe gets its share of the cores, not all of them.
    if (jobs > 1 && getenv("LP_NUM_THREADS") == nullptr) {
        // Set before the fork so that the workers inherit it: 8 cores shared by 3 workers give 2
        // threads each, and more workers than cores give 1. A value the user has set is left as it
        // is.
        setenv("LP_NUM_THREADS", std::to_string(std::max<long>(1, cores / long(jobs))).c_str(), 1);
    }
    // What lies at each output now: a file that changes while its worker
    // dies before it reports was written whole (written files are renamed
    // into place).
    std::vector<std::pair<dev_t, ino_t>> outputsBefore(inputs.size(), {0, 0});
    // An output that does not exist keeps the pair {0, 0}, so a file that appears later counts as
    // changed.
    for (size_t i = 0; i < inputs.size(); ++i) {
        struct stat info;
        if (stat(outputs[i].c_str(), &info) == 0) outputsBefore[i] = {info.st_dev, info.st_ino};
    }
    int results[2];
    // Shared and anonymous, so that parent and workers see one counter after the fork; an ordinary
    // variable would be copied into each process, and every worker would draw every file.
    void* shared = mmap(nullptr, sizeof(std::atomic<size_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED || pipe(results) != 0) {
        return fail(std::string("cannot start the workers: ") + strerror(errno));
    }
    auto* next = new (shared) std::atomic<size_t>(0);
    // The workers share a process group of their own: a stop signal, or the
    // end of the batch, kills them and whatever a plug-in started.
    std::vector<pid_t> workers;
    pid_t group = 0;
    // Text still in the buffers would be copied into each child by fork and could be printed more
    // than once.
    fflush(stdout);
    fflush(stderr);
    const pid_t parent = getpid();
    for (size_t w = 0; w < jobs; ++w) {
        pid_t child = fork();
        if (child == 0) {
            // group is still 0 in the first child, which founds the group; the later ones get its
            // process id and join it.
            becomeGuardedChild(parent, group);
            // What a plug-in prints goes to standard error, which leaves standard output to the
            // parent's summary line.
            dup2(STDERR_FILENO, STDOUT_FILENO);
            // Otherwise the workers themselves would keep the reading end open, and a write after
            // the parent is gone would not fail.
            close(results[0]);
            // The worker's Session is destroyed before this returns. "end" is therefore written
            // only if the library stopped without ending the process, and its absence marks the
            // worker as lost.
            batchWorker(options, effect, inputs, outputs, refusals, next, results[1]);
            if (write(results[1], "end\n", 4) < 0) {
                // The parent is gone: nobody to tell.
            }
            close(results[1]);
            fflush(stdout);
            // _exit, not exit, so that the exit handlers inherited from the parent do not run in
            // the child; standard output is flushed by hand for that reason.
            _exit(0);
        }
        if (child > 0) {
            // Done in the parent as well as in the child: whichever runs first, the group exists
            // before the next worker has to join it.
            setpgid(child, group);
            if (group == 0) group = child;
            workers.push_back(child);
        }
    }
    // While the parent held a writing end of its own, read could not report the end of the pipe.
    close(results[1]);
    // After the forks, because the group is known only now and the workers should not inherit
    // these handlers.
    catchStopSignals(group);
    std::vector<bool> reported(inputs.size(), false);
    size_t done = 0, failed = 0, ends = 0;
    std::string pending;
    drawProgressBar(0, inputs.size(), 0);
    // Takes one record without its newline. For "12 1 bad file" the index is 12, rest points at
    // the first space, rest[1] is the status and rest + 3 starts the message. Failures are printed
    // under the name as given, not the absolute path.
    auto takeLine = [&](const std::string& line) {
        if (line == "end") {
            ++ends;
            return;
        }
        char* rest = nullptr;
        size_t index = strtoul(line.c_str(), &rest, 10);
        // An index out of range or already reported is dropped, so a file counts once and done
        // cannot pass the total.
        if (index >= inputs.size() || reported[index] || rest[0] != ' ') return;
        reported[index] = true;
        ++done;
        if (rest[1] != '0') {
            ++failed;
            if (showsProgress()) fputs("\r\033[K", stderr);  // the bar gives way to the line
            fprintf(stderr, "tavfx: %s: %s\n", given[index].c_str(), rest + 3);
        }
        drawProgressBar(done, inputs.size(), failed);
    };
    // Until every worker has ended: a process a plug-in started may hold the
    // pipe open, and is not waited for.
    fcntl(results[0], F_SETFL, O_NONBLOCK);
    std::vector<std::string> endings;
    size_t running = workers.size();
    for (;;) {
        char buffer[4096];
        ssize_t n = read(results[0], buffer, sizeof buffer);
        if (n > 0) {
            pending.append(buffer, size_t(n));
            // A read may end in the middle of a line; the rest stays in pending until its newline
            // arrives.
            for (size_t newline; (newline = pending.find('\n')) != std::string::npos;) {
                takeLine(pending.substr(0, newline));
                pending.erase(0, newline + 1);
            }
            continue;
        }
        // Two ways out: no process holds the writing end any more, or all workers have been reaped
        // and the pipe is empty. Reaping goes back to read first, so lines a worker wrote just
        // before it ended are still taken.
        if (n == 0 || (running == 0 && n < 0 && errno == EAGAIN)) break;
        int status = 0;
        // Does not block, and asks only about the workers' group.
        pid_t ended = waitpid(-group, &status, WNOHANG);
        if (ended > 0 && std::find(workers.begin(), workers.end(), ended) != workers.end()) {
            --running;
            removeInstalledCopiesOf(ended);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                // Only bad endings are kept, in the order they happened, for the messages about
                // lost workers below.
                endings.push_back(WIFSIGNALED(status) ? strsignal(WTERMSIG(status))
                                                      : "exit status " + std::to_string(WEXITSTATUS(status)));
            }
            continue;
        }
        pollfd ready = {results[0], POLLIN, 0};
        // The wait is limited to 50 ms because a worker's death does not wake poll while another
        // process still holds the pipe open; the next turn then finds it through waitpid.
        poll(&ready, 1, 50);
    }
    close(results[0]);
    // Workers still alive here have already closed their end of the pipe, so killing them loses no
    // report.
    killGroupLeftovers(group);
    // Waits until the group has no children left to reap, going on after an interrupted wait. The
    // copies are removed only after this, when no worker can be using them.
    for (pid_t reaped; (reaped = waitpid(-group, nullptr, 0)) > 0 || (reaped < 0 && errno == EINTR);) {
    }
    // Repeated for the workers the loop above did not reap, which happens when the pipe closed
    // before they were waited for.
    for (pid_t worker : workers) removeInstalledCopiesOf(worker);
    munmap(shared, sizeof(std::atomic<size_t>));
    // Comes after the group is dead and the copies are gone, so a batch stopped with Ctrl-C leaves
    // neither behind. No counts are printed in that case.
    endByCaughtSignal();
    // A file a worker took and never reported: written whole if it changed,
    // else it ended in that file.
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (reported[i]) continue;
        struct stat info;
        // Writing by rename puts a new inode at the path, so a differing pair shows a finished
        // file even where an older one stood.
        const bool written = stat(outputs[i].c_str(), &info) == 0 &&
                             std::make_pair(info.st_dev, info.st_ino) != outputsBefore[i];
        if (written) continue;
        ++failed;
        fprintf(stderr, "tavfx: %s: its worker ended before it was done\n", given[i].c_str());
    }
    // A worker that never said it was done: a plug-in ended it.
    const size_t lost = workers.size() > ends ? workers.size() - ends : 0;
    for (size_t i = 0; i < lost; ++i) {
        // The endings are listed in order of death, without saying which worker each belongs to. A
        // lost worker with no entry is reported as exit status 0, because clean exits were not
        // recorded.
        fprintf(stderr, "tavfx: a plug-in ended the process of a worker (%s)\n",
                i < endings.size() ? endings[i].c_str() : "exit status 0");
    }
    if (!gQuiet) {
        printf("%s: %zu pictures through effect %d (%s), %zu failed, %zu workers\n", givenDir.c_str(),
               inputs.size(), effect.id, effect.name.c_str(), failed, workers.size());
    }
    // A lost worker fails the batch even when all its pictures were written.
    return failed == 0 && lost == 0 ? 0 : 1;
}

// --option=VALUE is --option VALUE, -h is --help.
static std::vector<std::string> conventionalArguments(char** begin, char** end) {
    std::vector<std::string> args;
    for (char** arg = begin; arg != end; ++arg) {
        // The first equals sign splits the argument, so "--overlay=sandstone=a.png" becomes
        // "--overlay" and "sandstone=a.png". Arguments without a leading "--" keep theirs, as a
        // file name may hold one.
        const char* equals = strchr(*arg, '=');
        if (strcmp(*arg, "-h") == 0) {
            args.push_back("--help");
        } else if (strcmp(*arg, "-n") == 0) {
            args.push_back("--no-clobber");
        } else if (strncmp(*arg, "--", 2) == 0 && equals != nullptr) {
            args.push_back(std::string(*arg, size_t(equals - *arg)));
            args.push_back(equals + 1);
        } else {
            args.push_back(*arg);
        }
    }
    return args;
}

// --device-root DIR, else TAV_DEVICE_ROOT, else the default above; the
// option is taken out of the arguments.
static bool chooseDeviceRoot(std::vector<std::string>* args, std::string* error) {
    std::string root;
    // Looks through all the arguments, so the option may stand anywhere after the command and the
    // last one given wins.
    for (size_t i = 0; i < args->size(); ++i) {
        if ((*args)[i] != "--device-root") continue;
        if (i + 1 == args->size() || (*args)[i + 1].empty()) {
            *error = "--device-root needs a folder";
            return false;
        }
        root = (*args)[i + 1];
        args->erase(args->begin() + long(i), args->begin() + long(i) + 2);
        // The erase moved the next argument to this index. At index 0 the unsigned i wraps round,
        // and the loop's increment brings it back to 0.
        --i;
    }
    const char* environment = getenv("TAV_DEVICE_ROOT");
    // An empty variable counts as unset.
    if (root.empty() && environment != nullptr && environment[0] != '\0') root = environment;
#ifdef TAV_BUILD_DEVICE_ROOT
    if (root.empty()) root = TAV_BUILD_DEVICE_ROOT;
#else
    if (root.empty()) {
        // XDG: a relative XDG_DATA_HOME is ignored.
        const char* data = getenv("XDG_DATA_HOME");
        const char* home = getenv("HOME");
        if (data != nullptr && data[0] == '/') {
            root = std::string(data) + "/tavcameraeffect/device";
        } else if (home != nullptr && home[0] == '/') {
            root = std::string(home) + "/.local/share/tavcameraeffect/device";
        } else {
            *error = "no data directory for the device tree: set XDG_DATA_HOME or HOME, TAV_DEVICE_ROOT or --device-root";
            return false;
        }
    }
#endif
    if (!setDeviceRoot(root.c_str())) {
        *error = "the device root " + root + " is too long";
        return false;
    }
    return true;
}

int main(int argc, char** argv) {
    __android_log_set_logger(toolLogger);
    if (argc < 2 || strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0 ||
        (strcmp(argv[1], "help") == 0 && argc == 2)) {
        // Usage that was asked for is a result, on standard output with status 0; a call without a
        // command is an error, on standard error with status 1.
        fputs(USAGE, argc < 2 ? stderr : stdout);
        return argc < 2 ? 1 : 0;
    }
    if (strcmp(argv[1], "--version") == 0) {
        printf("tavfx %s\n", TAV_VERSION);
        return 0;
    }
    std::string command = argv[1];
    std::vector<std::string> args = conventionalArguments(argv + 2, argv + argc);
    // tavfx help COMMAND is tavfx COMMAND --help, as git has it.
    if (command == "help") {
        // args cannot be empty here, since "help" alone was answered above. Words after the
        // command name are dropped.
        command = args[0];
        args = {"--help"};
    }
    std::string error;
    if (!chooseDeviceRoot(&args, &error)) return fail(error);
    // The root must be chosen first, as the installed copies lie in the device tree under it.
    removeStaleInstalledCopies();
    if (command == "list") return listEffects(args);
    if (command == "render") return render(args);
    if (command == "sheet") return sheet(args);
    if (command == "check-plugin") return checkPluginCommand(args);
    if (command == "video") return video(args);
    return fail("unknown command '" + command + "' (see tavfx --help)");
}
