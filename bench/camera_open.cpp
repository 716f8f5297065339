/*
 * Times the opening of the camera and the first frame after an effect switch, each sample in a
 * fresh process so that no compiled program is left from the one before. The parent starts this
 * same binary again with --child, reads the tagged lines it prints through a pipe, and turns the
 * medians over the processes into two Markdown sections. The program's main therefore has to hand
 * its arguments to runBenchChild before it does anything else. What the child prints and what the
 * parent parses, counts and indexes must be changed together, as must the order of the
 * configurations and the tables built from them.
 */
#include "bench/camera_open.h"

#include <android/log.h>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bench/bench_setup.h"
#include "effects/builtin/builtin_effect.h"
#include "effects/internal/internal_effect.h"
#include "host/effect_render.h"
#include "host/library_start.h"
#include "host/plugin_install.h"
#include "jni/effect_library.h"
#include "render/frame.h"
#include "render/gl/gl_program.h"
#include "render/warm_up.h"

// POSIX leaves this declaration to the program; runChildProcess copies the variables from it.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int WIDTH = 1920;
constexpr int HEIGHT = 1080;
// An odd number of processes makes the median a time that was really measured, as long as none of
// them fails.
constexpr int OPEN_PROCESSES = 9;
constexpr int SWITCH_PROCESSES = 5;
// Must be at least WARM_UP_FRAMES, because switchSection cuts that many frames from the front and
// from the back of each run.
constexpr int FRAMES_BEFORE_SWITCH = 60;
// One program is warmed a frame, sixteen in all: the warm-up is over well
// within these, and the last twenty of the sixty give the steady normal frame.
constexpr int WARM_UP_FRAMES = 20;
constexpr int STEADY_FRAMES = 10;
constexpr int EFFECTS = int(sizeof BENCH_EFFECTS / sizeof BENCH_EFFECTS[0]);
// Printed in the report's text and not checked, while SWITCH_GOAL also picks the effects listed as
// above the goal.
constexpr double OPEN_GOAL = 1.2;
constexpr double SWITCH_GOAL = 2.0;

double highest(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// Text beyond 511 characters is cut off. The pattern is a plain pointer because va_start may not
// be given a reference parameter.
std::string format(const char* pattern, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, pattern);
    vsnprintf(text, sizeof text, pattern, arguments);
    va_end(arguments);
    return text;
}

void quiet(const struct __android_logger_data*, const char*) {}

// ---- the child: one camera open, then optionally the switches ----

struct OverlayPixels {
    int type;
    int width;
    int height;
    std::vector<int32_t> pixels;  // as the app hands them in, one int a texel
};

std::vector<OverlayPixels> makeOverlayPixels() {
    // Has to be a named local: the pairs in the loop below hold references to its images.
    const Overlays overlays = defaultOverlays();
    std::vector<OverlayPixels> result;
    for (const auto& [type, image] : {std::pair<int, const Image&>{TEXTURE_OLD_TIME_PHOTO, overlays.oldTimePhoto},
                                      {TEXTURE_PASTEL_SKETCH, overlays.pastelSketch},
                                      {TEXTURE_SAND_STONE, overlays.sandStone}}) {
        OverlayPixels overlay{type, image.width, image.height, std::vector<int32_t>(image.rgba.size() / 4)};
        // Copies the bytes as they lie, so each int holds a texel's R, G, B and A in that memory
        // order on any machine. The vector has size / 4 ints, exactly the bytes copied.
        memcpy(overlay.pixels.data(), image.rgba.data(), image.rgba.size());
        result.push_back(std::move(overlay));
    }
    return result;
}

// What the camera app calls when the camera opens, up to its first frame read
// back. The context, the camera image and the plug-in file are there before.
double openCamera(const BenchFrame& frame, const std::string& pluginName, const std::vector<OverlayPixels>& overlays) {
    // Allocated and zeroed before the clock starts, so that about 8 MB of page faults at 1920x1080
    // stay out of the figure.
    std::vector<uint8_t> pixels(size_t(frame.width) * size_t(frame.height) * 4);
    const auto start = Clock::now();
    initEffectLibrary(false);
    // Nine slots: 0 to 7 for the built-in filters and 8 for the plug-in, filled in the calls
    // below.
    initExternalEffectResources(9);
    for (int slot = 0; slot < BUILTIN_TABLE_ROWS; ++slot) {
        initExternalEffects(slot, BUILTIN_FILTER_NAMES[slot], BUILTIN_FILTER_PACKAGE);
    }
    initExternalEffects(8, pluginName.c_str(), BENCH_PLUGIN_PACKAGE);
    for (const OverlayPixels& overlay : overlays) {
        addTexture(overlay.type, 0, overlay.width, overlay.height, overlay.pixels.data());
    }
    selectBenchEffect(frame, 0);
    renderFrame(frame.matrix, static_cast<int>(frame.camera), frame.rect, BENCH_TEX_COORDS, 0);
    // Reading the pixels back makes GL finish the frame, so the time includes the rasterising
    // without a glFinish.
    readRenderTarget(frame.target, pixels.data());
    return msSince(start);
}

// A quad covering the target in clip space, and its usual texture coordinates.
const float FULL_QUAD[12] = {1, -1, 0, -1, -1, 0, -1, 1, 0, 1, 1, 0};
const float FULL_QUAD_TEX_COORDS[8] = {1, 0, 0, 0, 0, 1, 1, 1};

// The start-up's fragment shaders, as frame_counts captured them.
std::vector<std::string> readShaders(const std::string& directory) {
    std::vector<std::string> shaders;
    for (int i = 0;; ++i) {
        std::ifstream in(directory + "/" + std::to_string(i) + ".frag");
        // The first missing number ends the list: with 0, 1 and 3 present, two shaders are read. A
        // missing directory gives an empty list, which runBareChild reports as an error.
        if (!in) break;
        std::stringstream text;
        text << in.rdbuf();
        shaders.push_back(text.str());
    }
    return shaders;
}

// The same programs compiled, linked and drawn once each into a 1x1 target
// with nothing around them: the compile work of camera open and the deferred
// warm-up together, without the library. Prints "open MS".
int runBareChild(const std::string& shaderDirectory) {
    __android_log_set_logger(quiet);
    // The files are read before the clock starts, so disk time is not counted as compile time.
    const std::vector<std::string> fragments = readShaders(shaderDirectory);
    EglContext egl;
    std::string error;
    if (fragments.empty() || !createEglContext(&egl, &error)) {
        fprintf(stderr, "bench child: %s\n", fragments.empty() ? "no shaders" : error.c_str());
        return 1;
    }
    BenchFrame frame;
    beginBenchFrame(&frame, 1, 1);
    const auto start = Clock::now();
    std::vector<GLuint> programs;
    for (const std::string& fragment : fragments) {
        GLuint program = createInternalProgram(SHARED_VERTEX_SHADER, fragment.c_str());
        glUseProgram(program);
        // A driver may put off part of the compiling until a program is first drawn with, so
        // linking alone would not show the whole cost.
        drawQuad(glGetAttribLocation(program, "a_position"), glGetAttribLocation(program, "a_texcoord"),
                 FULL_QUAD, FULL_QUAD_TEX_COORDS);
        programs.push_back(program);
    }
    // Waits for the draws before the time is taken; deleting the programs comes after and is not
    // counted.
    glFinish();
    printf("open %.3f\n", msSince(start));
    for (GLuint program : programs) glDeleteProgram(program);
    endBenchFrame(&frame);
    destroyEglContext(&egl);
    return 0;
}

double timeFrame(const BenchFrame& frame) {
    const auto start = Clock::now();
    // drawBenchFrame ends in glFinish, so the time is that of a finished frame and no work spills
    // over into the next one's.
    drawBenchFrame(frame);
    return msSince(start);
}

// Prints "open MS", then for "switch" the sixty normal frames after it
// ("frame MS") and per effect its first frame and its steady one
// ("effect FIRST STEADY").
int runChild(const std::string& mode, bool window, bool warmUp) {
    __android_log_set_logger(quiet);
    // Has to be set before openCamera initialises the library, so that the whole run is made with
    // one setting.
    mWarmUpEnabled = warmUp;
    EglContext egl;
    std::string error;
    if (!createEglContext(&egl, &error)) {
        fprintf(stderr, "bench child: %s\n", error.c_str());
        return 1;
    }
    BenchFrame frame;
    if (window) {
        if (!beginWindowBenchFrame(&egl, &frame, WIDTH, HEIGHT)) {
            fprintf(stderr, "bench child: no %dx%d window surface\n", WIDTH, HEIGHT);
            return 1;
        }
    } else {
        beginBenchFrame(&frame, WIDTH, HEIGHT);
    }
    // The plug-in is installed before the clock starts; openCamera registers it under the library
    // name given here, and the file is removed again at the end.
    InstalledPlugin plugin;
    if (!installPlugin(PluginSpec{BENCH_PLUGIN_FILE, BENCH_PLUGIN_PACKAGE}, &plugin, &error)) {
        fprintf(stderr, "bench child: %s\n", error.c_str());
        return 1;
    }
    // Also made ahead, so that building the overlay images is not part of the camera open.
    const std::vector<OverlayPixels> overlays = makeOverlayPixels();
    printf("open %.3f\n", openCamera(frame, plugin.libraryName, overlays));
    int status = 0;
    for (const BenchEffect& effect : BENCH_EFFECTS) {
        std::string why;
        // Every effect is checked before any switch is timed, so that all the unready ones are
        // named in one run. One of them is enough for status 1, and the parent then drops the
        // whole run.
        if (!effectIsReady(effect.id, &why)) {
            fprintf(stderr, "bench child: %s is not ready: %s\n", effect.name, why.c_str());
            status = 1;
        }
    }
    if (status == 0 && mode == "switch") {
        // These frames give the deferred warm-up its time to finish; without them the first
        // switches would be measured in the middle of it.
        for (int i = 0; i < FRAMES_BEFORE_SWITCH; ++i) printf("frame %.3f\n", timeFrame(frame));
        for (const BenchEffect& effect : BENCH_EFFECTS) {
            selectBenchEffect(frame, effect.id);
            // The selection above is outside the clock: this is the first frame's time alone. It
            // is also kept out of the steady frames, whose median is its yardstick.
            const double first = timeFrame(frame);
            std::vector<double> steady;
            for (int i = 0; i < STEADY_FRAMES; ++i) steady.push_back(timeFrame(frame));
            printf("effect %.3f %.3f\n", first, median(steady));
        }
    }
    // The library and the frame give up their GL objects while the context still exists; it is
    // destroyed last.
    deinitEffectLibrary();
    unlink(plugin.path.c_str());
    endBenchFrame(&frame);
    destroyEglContext(&egl);
    return status;
}

// ---- the parent: runs the children and sums them up ----

struct ChildResult {
    double openMs = 0;
    // Filled by a "switch" child alone; the other modes leave all three lists empty.
    std::vector<double> frames;
    // This and steadyMs are indexed by the position in BENCH_EFFECTS, not by the effect's id:
    // entry 14 belongs to id 8003.
    std::vector<double> firstMs;
    std::vector<double> steadyMs;
};

// Runs this binary again with --child ARGS, the shader cache off (no
// directory) or in cacheDirectory; parses what it prints.
bool runChildProcess(const std::vector<std::string>& args, const std::string& cacheDirectory, ChildResult* result,
                     std::string* error) {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        *error = "cannot find this program: " + std::string(strerror(errno));
        return false;
    }
    // readlink does not terminate what it writes; the buffer size passed above keeps one byte free
    // for this.
    self[length] = '\0';
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // Cache settings inherited from the caller are dropped, so that the one added below is the
        // only one the child sees.
        if (strncmp(*entry, "MESA_SHADER_CACHE_", 18) != 0) environment.push_back(*entry);
    }
    environment.push_back(cacheDirectory.empty() ? "MESA_SHADER_CACHE_DISABLE=true"
                                                 : "MESA_SHADER_CACHE_DIR=" + cacheDirectory);
    std::vector<std::string> arguments = {self, "--child"};
    arguments.insert(arguments.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    // argv and envp point into the strings of these two vectors, which must not change until the
    // child is spawned. Both arrays have to end in a null pointer.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    int pipeEnds[2];
    // Close-on-exec shuts both pipe ends in the child, while the copy that adddup2 makes as its
    // stdout does not carry the flag and stays open.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        *error = "pipe: " + std::string(strerror(errno));
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno, hence strerror(spawned)
    // below.
    const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before reading, or read would wait forever for an end
    // of file that this process itself holds back.
    close(pipeEnds[1]);
    std::string output;
    // The pipe is drained to its end before waitpid. The other way round, a child with more output
    // than the pipe holds would block in its write while the parent waits for it.
    if (spawned == 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = read(pipeEnds[0], buffer, sizeof buffer)) > 0) output.append(buffer, size_t(n));
    }
    close(pipeEnds[0]);
    std::string what = "child";
    for (const std::string& arg : args) what += " " + arg;
    if (spawned != 0) {
        *error = what + ": cannot start: " + strerror(spawned);
        return false;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *error = what + (WIFEXITED(status) ? " exited with " + std::to_string(WEXITSTATUS(status))
                                           : " died of signal " + std::to_string(WTERMSIG(status)));
        return false;
    }
    std::istringstream in(output);
    std::string tag;
    *result = ChildResult();
    // Each tag is followed by its numbers, so "effect 12.5 6.25" adds 12.5 to firstMs and 6.25 to
    // steadyMs. An unknown tag or a missing number rejects the whole output.
    while (in >> tag) {
        double value = 0, steady = 0;
        if (tag == "open" && in >> value) {
            result->openMs = value;
        } else if (tag == "frame" && in >> value) {
            result->frames.push_back(value);
        } else if (tag == "effect" && in >> value >> steady) {
            result->firstMs.push_back(value);
            result->steadyMs.push_back(steady);
        } else {
            *error = what + ": cannot read its output";
            return false;
        }
    }
    // switchFigures and switchSection index 16 effects and slice 60 frames with no check of their
    // own; this is what lets them.
    if (args[0] == "switch" && (result->frames.size() != FRAMES_BEFORE_SWITCH || result->firstMs.size() != EFFECTS)) {
        *error = what + ": incomplete output";
        return false;
    }
    return true;
}

// One way of running the child and what it gave. The lists in measureCameraOpenAndSwitches fill it
// by position, so the order of the fields matters. An empty cacheDirectory means the cache is off,
// and runs holds the successful processes alone, so it can be short or empty.
struct Config {
    const char* label;
    const char* mode;    // "open", "switch" or "bare"
    bool window;         // the window surface, else an RGBA texture
    bool cache;          // the shader cache warm, else off
    bool warmUp;         // mWarmUpEnabled
    std::string cacheDirectory;
    std::vector<ChildResult> runs;
};

std::string gShaderDirectory;  // for "bare"

// The order is the one runBenchChild reads: "bare" and a directory make argc 4 there, and a mode,
// a surface and a warm-up flag make it 5.
std::vector<std::string> childArguments(const Config& config) {
    if (strcmp(config.mode, "bare") == 0) return {config.mode, gShaderDirectory};
    return {config.mode, config.window ? "window" : "texture", config.warmUp ? "1" : "0"};
}

// Runs every config `processes` times, interleaved so that a drifting machine
// load spreads over all of them. A warm cache is filled by one earlier run of
// the same sequence into a directory of its own.
void runConfigs(std::vector<Config>* configs, int processes, const std::filesystem::path& cacheRoot,
                std::vector<std::string>* errors) {
    for (Config& config : *configs) {
        if (!config.cache) continue;
        // The index in the list names the directory, so the third configuration uses "2". Sharing
        // one would let a configuration find shaders that another had compiled.
        config.cacheDirectory = (cacheRoot / std::to_string(&config - configs->data())).string();
        std::filesystem::create_directories(config.cacheDirectory);
        ChildResult fill;
        std::string error;
        // The times of the filling run are thrown away. If it fails, the error is noted and the
        // timed runs still go ahead.
        if (!runChildProcess(childArguments(config), config.cacheDirectory, &fill, &error)) errors->push_back(error);
    }
    for (int run = 0; run < processes; ++run) {
        for (Config& config : *configs) {
            ChildResult result;
            std::string error;
            if (runChildProcess(childArguments(config), config.cacheDirectory, &result, &error)) {
                config.runs.push_back(result);
            } else {
                // A failed process leaves this configuration with fewer runs; the medians are then
                // taken over the rest.
                errors->push_back(error);
            }
        }
    }
}

std::string openCell(const Config& config) {
    std::vector<double> ms;
    for (const ChildResult& run : config.runs) ms.push_back(run.openMs);
    if (ms.empty()) return "failed";
    // Median, then lowest and highest: 12, 10 and 17 ms read "12.0 [10.0-17.0]".
    return format("%.1f [%.1f-%.1f]", median(ms), *std::min_element(ms.begin(), ms.end()), highest(ms));
}

double openMedian(const Config& config) {
    std::vector<double> ms;
    for (const ChildResult& run : config.runs) ms.push_back(run.openMs);
    // Gives 0 when there are no runs, which cameraOpenSection tests for before it divides.
    return median(ms);
}

// Takes the median over the processes for each effect. Every configuration gets 16 entries a list,
// zeros when it has no runs, so callers look at runs to tell a failure.
SwitchFigures switchFigures(const Config& config) {
    SwitchFigures figures;
    for (int i = 0; i < EFFECTS; ++i) {
        std::vector<double> steady, first, ratio;
        for (const ChildResult& run : config.runs) {
            steady.push_back(run.steadyMs[size_t(i)]);
            first.push_back(run.firstMs[size_t(i)]);
            // The ratio is formed within each process and the median taken afterwards, so a slow
            // process is compared with itself. First frames of 2, 6 and 9 ms over steady ones of
            // 1, 2 and 9 give 2, 3 and 1, median 2, where the medians alone would give 6 / 2 = 3.
            ratio.push_back(run.firstMs[size_t(i)] / run.steadyMs[size_t(i)]);
        }
        figures.steadyMs.push_back(median(steady));
        figures.firstMs.push_back(median(first));
        figures.ratio.push_back(median(ratio));
    }
    return figures;
}

std::string cameraOpenSection(const std::vector<Config>& open) {
    std::ostringstream md;
    md << "\n## Camera open\n\n`init(false)`, `initExternalEffectResources(9)`, nine `initExternalEffects` (the eight "
          "built-in filters, the duotone plug-in), `addTexture` 5, 11 and 14, and the first normal frame at "
       << WIDTH << "x" << HEIGHT
       << " into the window surface, read back with glReadPixels. The context, the camera image and the plug-in "
          "file are made before the clock starts. Median [min-max] of "
       << OPEN_PROCESSES
       << " fresh processes each; a warm cache is a MESA_SHADER_CACHE_DIR filled by one earlier run of the same "
          "sequence. Goal: at most "
       << OPEN_GOAL << " times the figure with the warm-up off.\n\n"
       << "| shader cache | camera open, ms | warm-up off (`mWarmUpEnabled=false`), ms | ratio |\n|---|---|---|---|\n";
    // Entries come in pairs, 0 with 1 and 2 with 3, and the label is taken from the first of each.
    // The `i + 2` bound keeps the unpaired last entry, the bare run, out of the table.
    for (size_t i = 0; i + 2 < open.size(); i += 2) {  // with the warm-up, then without
        const double off = openMedian(open[i + 1]);
        md << "| " << open[i].label << " | " << openCell(open[i]) << " | " << openCell(open[i + 1]) << " | "
           << (off > 0 ? format("%.2f", openMedian(open[i]) / off) : "-") << " |\n";
    }
    md << "\nThe start-up's " << readShaders(gShaderDirectory).size()
       << " fragment shaders compiled, linked and drawn once each into a 1x1 target with nothing around them, "
          "cache off, in fresh processes: "
       << openCell(open.back()) << " ms, the compile work that camera open and the deferred warm-up share out.\n";
    return md.str();
}

std::string switchSection(const std::vector<Config>& switches) {
    // Runs parallel to switches: index c means the same configuration in both.
    std::vector<SwitchFigures> figures;
    for (const Config& config : switches) figures.push_back(switchFigures(config));
    std::ostringstream md;
    md << "\n## First frame after a switch\n\nEach effect's first frame after switching to it, "
       << FRAMES_BEFORE_SWITCH
       << " normal frames or more after camera open, over its steady frame (the median of the " << STEADY_FRAMES
       << " frames after it), at " << WIDTH << "x" << HEIGHT << "; the median of " << SWITCH_PROCESSES
       << " fresh processes per column. The window surface is the default framebuffer of an EGL pbuffer, as a "
          "preview's; the last column, with the warm-up off, shows what it saves. Goal: at most "
       << SWITCH_GOAL << " with the warm-up on.\n\n| effect | steady ms, window, cache off |";
    for (const Config& config : switches) md << " " << config.label << " |";
    md << "\n|---|---|";
    for (size_t c = 0; c < switches.size(); ++c) md << "---|";
    md << "\n";
    std::vector<std::string> overGoal;
    for (int i = 0; i < EFFECTS; ++i) {
        md << "| " << BENCH_EFFECTS[i].id << " " << BENCH_EFFECTS[i].name << " | "
           << (switches[0].runs.empty() ? "-" : format("%.2f", figures[0].steadyMs[size_t(i)])) << " |";
        for (size_t c = 0; c < switches.size(); ++c) {
            if (switches[c].runs.empty()) {
                md << " failed |";
                continue;
            }
            const double ratio = figures[c].ratio[size_t(i)];
            md << format(" %.2f |", ratio);
            // The column with the warm-up off is there for comparison and is not held to the goal.
            if (switches[c].warmUp && ratio > SWITCH_GOAL) {
                overGoal.push_back(format("%s (%s, %.1f)", BENCH_EFFECTS[i].name, switches[c].label, ratio));
            }
        }
        md << "\n";
    }
    md << "| highest of one process, any effect | |";
    for (const Config& config : switches) {
        double most = 0;
        int which = 0;
        for (const ChildResult& run : config.runs) {
            for (int i = 0; i < EFFECTS; ++i) {
                // Taken from the single processes, so this row can be well above the medians over
                // it and shows an outlier that they hide.
                const double ratio = run.firstMs[size_t(i)] / run.steadyMs[size_t(i)];
                if (ratio > most) {
                    most = ratio;
                    which = i;
                }
            }
        }
        md << format(" %.2f %s |", most, BENCH_EFFECTS[which].name);
    }
    md << "\n\nAbove " << SWITCH_GOAL << " with the warm-up on (median): ";
    if (overGoal.empty()) md << "none";
    for (size_t i = 0; i < overGoal.size(); ++i) md << (i > 0 ? "; " : "") << overGoal[i];
    md << ".\n\n| while the deferred warm-up runs | worst of the " << WARM_UP_FRAMES
       << " frames after camera open, ms | steady normal frame, ms |\n|---|---|---|\n";
    for (const Config& config : switches) {
        std::vector<double> worst, steady;
        for (const ChildResult& run : config.runs) {
            // Of the 60 frames, 0 to 19 are searched for the worst here, and 40 to 59 give the
            // steady time below, when the warm-up is over.
            worst.push_back(highest(std::vector<double>(run.frames.begin(), run.frames.begin() + WARM_UP_FRAMES)));
            steady.push_back(median(std::vector<double>(run.frames.end() - WARM_UP_FRAMES, run.frames.end())));
        }
        md << "| " << config.label << " | "
           << format("%.1f (highest %.1f)", median(worst), highest(worst)) << " | " << format("%.2f", median(steady))
           << " |\n";
    }
    md << "\nWorst frame: the median over the processes of each one's worst frame among the " << WARM_UP_FRAMES
       << " normal frames after the camera-open frame; steady: the median of the last " << WARM_UP_FRAMES << " of "
       << FRAMES_BEFORE_SWITCH << ".\n";
    return md.str();
}

}  // namespace

// Gives -1 when the arguments do not ask for a child, and the caller then goes on as the parent;
// any other value is the child's exit status.
int runBenchChild(int argc, char** argv) {
    if (argc < 2 || strcmp(argv[1], "--child") != 0) return -1;
    if (argc == 4 && strcmp(argv[2], "bare") == 0) return runBareChild(argv[3]);
    if (argc != 5 || (strcmp(argv[2], "open") != 0 && strcmp(argv[2], "switch") != 0)) {
        fprintf(stderr, "bench child: usage: --child open|switch window|texture 1|0, or --child bare SHADER_DIRECTORY\n");
        return 2;
    }
    // Exact matches: a surface other than "window" means the texture, and a flag other than "1"
    // means the warm-up is off.
    return runChild(argv[2], strcmp(argv[3], "window") == 0, strcmp(argv[4], "1") == 0);
}

int llvmpipeThreadCount() {
    int counted = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* task = readdir(tasks)) {
            std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
            std::string name;
            // rfind from position 0 tests the start of the name alone, so "llvmpipe-3" counts.
            // Just the threads alive at this moment are seen, so a context has to have started
            // them before the call.
            if (std::getline(comm, name) && name.rfind("llvmpipe-", 0) == 0) ++counted;
        }
        closedir(tasks);
    }
    return counted;
}

std::string llvmpipeThreadSource() {
    const char* asked = getenv("LP_NUM_THREADS");
    if (asked != nullptr) return std::string("LP_NUM_THREADS=") + asked;
    cpu_set_t cpus;
    // A failed query is shown as 0 CPUs. The affinity mask counts what this process may use, which
    // can be less than the machine has.
    const int allowed = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
    // llvmpipe's default: one per CPU the process may run on, none for a
    // single CPU, at most LP_MAX_THREADS (32 in Mesa 22.3).
    return format("LP_NUM_THREADS unset, so llvmpipe's default: one per CPU this process may run on (%d, "
                  "sched_getaffinity), at most 32",
                  allowed);
}

std::string measureCameraOpenAndSwitches(const std::string& shaderDirectory, SwitchFigures* chart) {
    namespace fs = std::filesystem;
    char name[] = "bench-cache-XXXXXX";
    if (mkdtemp(name) == nullptr) return "\nCamera open and switches: cannot make a cache directory.\n";
    // The directory is made in the working directory; the absolute path then goes into each
    // child's environment.
    const fs::path cacheRoot = fs::absolute(name);
    std::vector<std::string> errors;
    // Has to be set before runConfigs, which passes it to the bare child, and before
    // cameraOpenSection, which counts the shaders in it.
    gShaderDirectory = fs::absolute(shaderDirectory).string();
    // cameraOpenSection relies on this order: warm-up on, then off, for each cache state, and the
    // bare run last.
    std::vector<Config> open = {
        {"off (MESA_SHADER_CACHE_DISABLE=true)", "open", true, false, true, "", {}},
        {"", "open", true, false, false, "", {}},
        {"warm (MESA_SHADER_CACHE_DIR)", "open", true, true, true, "", {}},
        {"", "open", true, true, false, "", {}},
        {"", "bare", false, false, false, "", {}},
    };
    runConfigs(&open, OPEN_PROCESSES, cacheRoot / "open", &errors);
    // The first entry also supplies the steady column and the chart, so it has to stay in front.
    std::vector<Config> switches = {
        {"window, cache off", "switch", true, false, true, "", {}},
        {"window, cache warm", "switch", true, true, true, "", {}},
        {"texture, cache off", "switch", false, false, true, "", {}},
        {"texture, cache warm", "switch", false, true, true, "", {}},
        {"window, cache off, warm-up off", "switch", true, false, false, "", {}},
    };
    runConfigs(&switches, SWITCH_PROCESSES, cacheRoot / "switch", &errors);
    std::error_code ignored;
    // Comes after both series, since their warm caches lie in here. A failed removal is ignored so
    // that it does not cost the measurements.
    fs::remove_all(cacheRoot, ignored);

    std::string md = cameraOpenSection(open) + switchSection(switches);
    // Failed processes are listed at the end of the report, since the tables show a failure just
    // where a configuration has no run left.
    for (const std::string& error : errors) md += "\nFailed: " + error + "\n";
    *chart = switches[0].runs.empty() ? SwitchFigures() : switchFigures(switches[0]);
    return md;
}
