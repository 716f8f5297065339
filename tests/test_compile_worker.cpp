// The compile worker: what it compiles reaches the driver's cache, so the
// frames' first draws only load; it never touches the app's objects or a
// program the frames use; every way the library or the app ends stops it
// cleanly; where it cannot run, the frames warm programs themselves.
#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "effects/builtin/builtin_effect.h"
#include "effects/internal/internal_effect.h"
#include "jni/effect_library.h"
#include "render/compile_worker.h"
#include "render/frame.h"
#include "render/warm_up.h"
#include "tests/support/gl_test.h"
#include "tests/support/log_capture.h"
#include "tests/support/plugin_fixture.h"

namespace {

constexpr int WIDTH = 60;  // a camera frame's size class: not a power of two
constexpr int HEIGHT = 36;
const int INTERNAL_IDS[] = {0, 1, 4, 5, 7, 9, 10, 11, 12, 14, 15, 16, 17, 22};
constexpr int BUILTIN_SLOTS = 8;
constexpr int PLUGIN_ID = EXTERNAL_EFFECT_BASE + BUILTIN_SLOTS;

const std::vector<PluginSpec>& duotone() {
    static const std::vector<PluginSpec> PLUGINS = {{plugins::builtPath("duotone"), "org.example.filters"}};
    return PLUGINS;
}

Overlays cameraSizedOverlays() {
    return {flatImage(30, 20, {1, 1, 1, 1}), flatImage(16, 16, {1, 1, 1, 1}), flatImage(8, 8, {1, 1, 1, 1})};
}

// The app: a context of its own drawing into its window surface.
struct App {
    EglContext egl;
    GLuint camera = 0;
    float matrix[16];
    const float rect[4] = {0, 0, float(WIDTH), float(HEIGHT)};
    const float texCoords[8] = {1, 0, 0, 0, 0, 1, 1, 1};

    App() {
        std::string error;
        EXPECT_TRUE(createEglContext(&egl, &error)) << error;
        EXPECT_TRUE(useWindowSurface(&egl, WIDTH, HEIGHT));
        camera = createCameraTexture(flatImage(WIDTH, HEIGHT, {0.4f, 0.5f, 0.6f, 1}));
        orthographicMatrix(float(WIDTH), float(HEIGHT), matrix);
    }
    ~App() {
        stopLibrary();
        if (egl.context != EGL_NO_CONTEXT) destroyEglContext(&egl);
        makeEglContextCurrent(mainContext());
    }
    void start() const {
        std::string error;
        ASSERT_TRUE(startLibrary(cameraSizedOverlays(), duotone(), &error)) << error;
    }
    void frame(int id) const {
        setCurrEffect(id);
        setSize(float(WIDTH), float(HEIGHT));
        renderFrame(matrix, int(camera), rect, texCoords, 0.0f);
    }
};

// Polls (the worker's pace is the machine's); false if it never got there.
bool waitForIdle() {
    for (int i = 0; i < 600 && !compileWorkerIsIdle(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return compileWorkerIsIdle();
}

long long directoryBytes(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return 0;
    long long bytes = 0;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info;
        if (stat((path + "/" + name).c_str(), &info) != 0) continue;
        bytes += S_ISDIR(info.st_mode) ? directoryBytes(path + "/" + name) : info.st_size;
    }
    closedir(dir);
    return bytes;
}

// The cache's size once Mesa's writer thread has finished with it.
long long settledCacheBytes(const std::string& path) {
    long long last = -1;
    for (int stable = 0, i = 0; stable < 5 && i < 200; ++i) {
        const long long now = directoryBytes(path);
        stable = now == last ? stable + 1 : 0;
        last = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return last;
}

class CompileWorkerTest : public GlTest {};

// Run by ctest as compile-worker-cache, with a fresh MESA_SHADER_CACHE_DIR.
TEST_F(CompileWorkerTest, EveryEffectsFirstFrameFindsTheWorkersCodeInTheCache) {
    const char* cache = getenv("MESA_SHADER_CACHE_DIR");
    if (getenv("TAV_FRESH_SHADER_CACHE") == nullptr || cache == nullptr) {
        GTEST_SKIP() << "needs a fresh MESA_SHADER_CACHE_DIR (ctest -R compile-worker-cache)";
    }
    App app;
    app.start();
    const int before = compileWorkerDoneCount();
    app.frame(0);
    glFinish();
    ASSERT_TRUE(compileWorkerCovers());
    ASSERT_TRUE(waitForIdle());
    // Every internal program but normal's (the first frame drew it), the built-in program, the plug-in's.
    EXPECT_GE(compileWorkerDoneCount() - before, int(sizeof INTERNAL_IDS / sizeof INTERNAL_IDS[0]) + 1);
    const long long filled = settledCacheBytes(cache);
    for (int id : INTERNAL_IDS) app.frame(id);
    for (int slot = 0; slot <= BUILTIN_SLOTS; ++slot) app.frame(EXTERNAL_EFFECT_BASE + slot);
    glFinish();
    for (int id : INTERNAL_IDS) EXPECT_TRUE(programIsWarm(id)) << "effect " << id;
    EXPECT_TRUE(programIsWarm(PLUGIN_ID));
    EXPECT_EQ(settledCacheBytes(cache), filled) << "a first frame compiled what the worker should have";
    // The proxy sees a compile: the same program into an RGBA texture, a
    // variant nobody made yet, grows the cache.
    const long long drawn = settledCacheBytes(cache);
    RenderTarget texture;
    ASSERT_TRUE(createRenderTarget(&texture, WIDTH, HEIGHT));
    app.frame(EFFECT_GRAY);
    glFinish();
    EXPECT_GT(settledCacheBytes(cache), drawn);
    destroyRenderTarget(&texture);
}

// The worker's context shares nothing: the app's objects and the state of
// the programs the frames draw stay as they were while it runs.
TEST_F(CompileWorkerTest, TheWorkerLeavesTheAppsObjectsAndTheLibrarysProgramsAlone) {
    App app;
    app.start();
    const GLuint program = mProgram;  // the shared built-in program: its uniforms are per program, not per slot
    ASSERT_NE(program, 0u);
    app.frame(EXTERNAL_EFFECT_BASE + 3);
    glFinish();
    GLfloat level = 0, bw = 0;
    glGetUniformfv(program, glGetUniformLocation(program, "u_level"), &level);
    glGetUniformfv(program, glGetUniformLocation(program, "u_bw"), &bw);
    GLint cameraFilter = 0;
    glBindTexture(GL_TEXTURE_2D, app.camera);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);  // the app's own setting
    ASSERT_TRUE(waitForIdle());
    GLfloat levelAfter = -1, bwAfter = -1;
    glGetUniformfv(program, glGetUniformLocation(program, "u_level"), &levelAfter);
    glGetUniformfv(program, glGetUniformLocation(program, "u_bw"), &bwAfter);
    EXPECT_EQ(levelAfter, level);
    EXPECT_EQ(bwAfter, bw);
    glBindTexture(GL_TEXTURE_2D, app.camera);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &cameraFilter);
    EXPECT_EQ(cameraFilter, GL_NEAREST);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// An overlay handed in again: a side of another size class (the driver may
// compile for it) has the worker draw that overlay's program again; the same
// class adds no work.
struct OverlayCase {
    const char* name;
    int width, height;  // the first was 30 x 20
    bool drawnAgain;
};
const OverlayCase OVERLAY_CASES[] = {
    {"SameSizeClass", 60, 10, false},
    {"PowerOfTwoWidth", 32, 20, true},
    {"OneTexelHigh", 30, 1, true},
};

class CompileWorkerOverlayTest : public CompileWorkerTest, public ::testing::WithParamInterface<OverlayCase> {};

TEST_P(CompileWorkerOverlayTest, AnOverlayOfAnotherSizeClassIsDrawnAgain) {
    App app;
    app.start();
    app.frame(0);
    ASSERT_TRUE(waitForIdle());
    const int before = compileWorkerDoneCount();
    const OverlayCase& overlay = GetParam();
    const std::vector<int32_t> pixels(size_t(overlay.width * overlay.height), -1);
    addTexture(TEXTURE_OLD_TIME_PHOTO, 0, overlay.width, overlay.height, pixels.data());
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(compileWorkerDoneCount() - before, overlay.drawnAgain ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Overlays, CompileWorkerOverlayTest, ::testing::ValuesIn(OVERLAY_CASES),
                         [](const ::testing::TestParamInfo<OverlayCase>& info) {
                             return std::string(info.param.name);
                         });

// Each way the worker's work can end while it runs: it stops, lets its
// context go, and the library draws on.
enum class End { Deinit, SecondInit, AppContextDestroyed };
struct EndCase {
    const char* name;
    End end;
};
const EndCase END_CASES[] = {
    {"Deinit", End::Deinit},
    {"SecondInit", End::SecondInit},
    {"AppContextDestroyed", End::AppContextDestroyed},
};

class CompileWorkerEndTest : public CompileWorkerTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(CompileWorkerEndTest, StopsCleanlyWhileItRunsAndTheLibraryDrawsOn) {
    {
        App app;
        app.start();
        app.frame(0);  // the worker starts drawing
        switch (GetParam().end) {
            case End::Deinit:
                deinitEffectLibrary();
                EXPECT_FALSE(compileWorkerCovers());
                break;
            case End::SecondInit:
                initEffectLibrary(false);
                app.frame(1);
                break;
            case End::AppContextDestroyed:
                destroyEglContext(&app.egl);
                app.egl.context = EGL_NO_CONTEXT;
                makeEglContextCurrent(mainContext());
                break;
        }
        ASSERT_TRUE(waitForIdle());
    }
    // A fresh start draws right.
    std::string error;
    ASSERT_TRUE(startLibrary(cameraSizedOverlays(), {}, &error)) << error;
    EXPECT_TRUE(pixelNear(drawEffect(EFFECT_NORMAL, flatImage(4, 4, {0.2f, 0.4f, 0.6f, 1}), 4, 4), 1, 1,
                          {0.2f, 0.4f, 0.6f, 1}, 2));
    stopLibrary();
}

INSTANTIATE_TEST_SUITE_P(Ends, CompileWorkerEndTest, ::testing::ValuesIn(END_CASES),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// A GL thread that ends without deinit stops the worker it started, and only
// that one: after a later start elsewhere, that start's worker draws on.
struct ThreadEndCase {
    const char* name;
    bool laterStart;
};
const ThreadEndCase THREAD_END_CASES[] = {{"ItsWorkerStops", false}, {"ALaterStartsWorkerDrawsOn", true}};

class CompileWorkerThreadEndTest : public CompileWorkerTest, public ::testing::WithParamInterface<ThreadEndCase> {};

TEST_P(CompileWorkerThreadEndTest, AGlThreadThatEndsStopsOnlyItsOwnWorker) {
    std::unique_ptr<App> gone;
    std::mutex lock;
    std::condition_variable changed;
    bool started = false, end = false;
    std::thread thread([&] {
        gone.reset(new App);
        gone->start();
        gone->frame(0);  // its worker starts drawing
        EXPECT_TRUE(compileWorkerCovers());
        eglMakeCurrent(gone->egl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        std::unique_lock<std::mutex> hold(lock);
        started = true;
        changed.notify_all();
        changed.wait(hold, [&] { return end; });
    });
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return started; });
    }
    std::unique_ptr<App> later;
    if (GetParam().laterStart) {
        later.reset(new App);
        later->start();
        later->frame(0);
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        end = true;
    }
    changed.notify_all();
    thread.join();
    EXPECT_EQ(compileWorkerCovers(), GetParam().laterStart);
    if (!GetParam().laterStart) {
        EXPECT_TRUE(compileWorkerIsIdle());
    }
    later.reset();
    makeEglContextCurrent(gone->egl);
    gone.reset();
}

INSTANTIATE_TEST_SUITE_P(Ends, CompileWorkerThreadEndTest, ::testing::ValuesIn(THREAD_END_CASES),
                         [](const ::testing::TestParamInfo<ThreadEndCase>& info) {
                             return std::string(info.param.name);
                         });

// In processes of their own (this test again): each ends the worker's work
// while it draws, and ends with its own status. Several at once, since exit
// races the worker's compile only when they share the cores. An app that
// terminates its display leaves the worker its own context, which EGL keeps
// while it is current; a worker not yet in it finds no display, and stops.
enum class ProcessEnd { Exit, DisplayTerminated };
struct ProcessEndCase {
    const char* name;
    ProcessEnd end;
};
const ProcessEndCase PROCESS_END_CASES[] = {
    {"Exit", ProcessEnd::Exit},
    {"DisplayTerminated", ProcessEnd::DisplayTerminated},
};

class CompileWorkerProcessTest : public CompileWorkerTest, public ::testing::WithParamInterface<ProcessEndCase> {};

TEST_P(CompileWorkerProcessTest, EndsCleanlyWhileItDraws) {
    if (getenv("TAV_END_WHILE_COMPILING") != nullptr) {
        App app;
        app.start();
        app.frame(0);
        const bool drawing = compileWorkerCovers();  // fifteen programs to go
        if (GetParam().end == ProcessEnd::DisplayTerminated) {
            eglMakeCurrent(app.egl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            eglTerminate(app.egl.display);
            exit(drawing && waitForIdle() ? 0 : 3);
        }
        exit(drawing ? 0 : 3);
    }
    std::vector<std::string> words;
#ifdef TAV_TEST_EMULATOR
    // qemu-user: the emulator, its options, then this binary (which it names
    // as /proc/self/exe's target).
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string emulator = TAV_TEST_EMULATOR;
    for (size_t at = 0; at < emulator.size();) {
        const size_t space = emulator.find(' ', at);
        const size_t end = space == std::string::npos ? emulator.size() : space;
        if (end > at) words.push_back(emulator.substr(at, end - at));
        at = end + 1;
    }
    words.push_back(self);
#else
    words.push_back("/proc/self/exe");
#endif
    words.push_back(std::string("--gtest_filter=Ends/CompileWorkerProcessTest.EndsCleanlyWhileItDraws/") +
                    GetParam().name);
    std::vector<char*> arguments;
    for (std::string& word : words) arguments.push_back(&word[0]);
    arguments.push_back(nullptr);
    std::vector<std::string> variables = {"TAV_END_WHILE_COMPILING=1"};
    for (char** entry = environ; *entry != nullptr; ++entry) variables.push_back(*entry);
    std::vector<char*> environment;
    for (std::string& variable : variables) environment.push_back(&variable[0]);
    environment.push_back(nullptr);
    pid_t children[4] = {};
    for (pid_t& child : children) {
        ASSERT_EQ(posix_spawnp(&child, arguments[0], nullptr, nullptr, arguments.data(), environment.data()), 0);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, CompileWorkerProcessTest, ::testing::ValuesIn(PROCESS_END_CASES),
                         [](const ::testing::TestParamInfo<ProcessEndCase>& info) {
                             return std::string(info.param.name);
                         });

// Where the worker cannot run, the frames warm the programs themselves.
TEST_F(CompileWorkerTest, WithTheCacheOffTheFramesWarmEveryProgram) {
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    App app;
    app.start();
    unsetenv("MESA_SHADER_CACHE_DISABLE");
    EXPECT_FALSE(compileWorkerCovers());
    EXPECT_TRUE(logcapture::count("libtavcameraeffectI", "compile worker : the shader cache is off, frames warm programs themselves") == 1);
    for (int frame = 0; frame < 40; ++frame) app.frame(0);
    for (int id : INTERNAL_IDS) EXPECT_TRUE(programIsWarm(id)) << "effect " << id;
    EXPECT_TRUE(programIsWarm(PLUGIN_ID));
}

TEST_F(CompileWorkerTest, WithNoConfigForTheAppsContextTheFramesWarmEveryProgram) {
    const EGLDisplay display = mainContext().display;
    const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
    if (extensions == nullptr || strstr(extensions, "EGL_KHR_no_config_context") == nullptr) {
        GTEST_SKIP() << "no EGL_KHR_no_config_context";
    }
    const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    eglBindAPI(EGL_OPENGL_ES_API);
    const EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    ASSERT_NE(context, EGL_NO_CONTEXT);
    ASSERT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context));
    {
        RenderTarget target;
        ASSERT_TRUE(createRenderTarget(&target, WIDTH, HEIGHT));
        const GLuint camera = createCameraTexture(flatImage(WIDTH, HEIGHT, {0.4f, 0.5f, 0.6f, 1}));
        std::string error;
        ASSERT_TRUE(startLibrary(cameraSizedOverlays(), duotone(), &error)) << error;
        EXPECT_FALSE(compileWorkerCovers());
        EXPECT_TRUE(logcapture::count("libtavcameraeffectI", "compile worker : no pbuffer or surfaceless target like the app's "
                                                               "surface, frames warm programs themselves") == 1);
        float matrix[16];
        orthographicMatrix(float(WIDTH), float(HEIGHT), matrix);
        const float rect[4] = {0, 0, float(WIDTH), float(HEIGHT)};
        const float texCoords[8] = {1, 0, 0, 0, 0, 1, 1, 1};
        setSize(float(WIDTH), float(HEIGHT));
        for (int frame = 0; frame < 40; ++frame) renderFrame(matrix, int(camera), rect, texCoords, 0.0f);
        for (int id : INTERNAL_IDS) EXPECT_TRUE(programIsWarm(id)) << "effect " << id;
        stopLibrary();
        glDeleteTextures(1, &camera);
        destroyRenderTarget(&target);
    }
    makeEglContextCurrent(mainContext());
    eglDestroyContext(display, context);
}

}  // namespace
