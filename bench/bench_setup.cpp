/*
 * Brings the library up in an EGL context and draws frames of a test scene with it, either into a
 * render target or into a window surface. A session has to be started before a frame is begun,
 * since the camera texture and the target are GL objects of its context; an effect is then
 * selected and drawn, and the frame is ended before the session goes. Independent of that are the
 * helpers that run the program again as a child and that turn times into figures.
 */
#include "bench/bench_setup.h"

#include <android/log.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "host/effect_render.h"
#include "host/library_start.h"
#include "host/scene.h"
#include "render/frame.h"

const BenchEffect BENCH_EFFECTS[16] = {
    {0, "normal"},        {1, "sepia"},          {4, "vintage"},        {5, "old-time-photo"}, {7, "gray"},
    {9, "color-fade"},    {10, "comic"},         {11, "pastel-sketch"}, {12, "gothic-noir"},   {14, "sandstone"},
    {15, "rainbow"},      {16, "nashville"},     {17, "fisheye"},       {22, "vignette"},      {8003, "built-in dahlia"},
    {8008, "plug-in duotone"},
};
const float BENCH_TEX_COORDS[8] = {1, 0, 0, 0, 0, 1, 1, 1};
const char BENCH_PLUGIN_FILE[] = TAV_PLUGIN_DIR "/duotone.so";
const char BENCH_PLUGIN_PACKAGE[] = "org.example.filters";

static void quiet(const struct __android_logger_data*, const char*) {}

bool BenchSession::start(std::string* error) {
    __android_log_set_logger(quiet);
    if (!createEglContext(&egl, error)) return false;
    // Set before the library starts, so that when startLibrary fails the destructor still stops it
    // and destroys the context made above.
    started = true;
    std::vector<PluginSpec> plugins = {{BENCH_PLUGIN_FILE, BENCH_PLUGIN_PACKAGE}};
    return startLibrary(defaultOverlays(), plugins, error);
}

BenchSession::~BenchSession() {
    if (started) {
        // The library goes first, while the context it was started in still exists.
        stopLibrary();
        destroyEglContext(&egl);
    }
}

static void setUpBenchFrame(BenchFrame* frame, int width, int height) {
    frame->width = width;
    frame->height = height;
    frame->camera = createCameraTexture(makeTestScene(width, height));
    orthographicMatrix(static_cast<float>(width), static_cast<float>(height), frame->matrix);
    frame->rect[0] = 0;
    frame->rect[1] = 0;
    frame->rect[2] = static_cast<float>(width);
    frame->rect[3] = static_cast<float>(height);
}

void beginBenchFrame(BenchFrame* frame, int width, int height) {
    setUpBenchFrame(frame, width, height);
    createRenderTarget(&frame->target, width, height);
}

bool beginWindowBenchFrame(EglContext* egl, BenchFrame* frame, int width, int height) {
    // The surface comes first: when it cannot be had, the frame is untouched and there is nothing
    // to end.
    if (!useWindowSurface(egl, width, height)) return false;
    setUpBenchFrame(frame, width, height);
    frame->target = RenderTarget{0, 0, width, height};
    return true;
}

void endBenchFrame(BenchFrame* frame) {
    destroyRenderTarget(&frame->target);
    glDeleteTextures(1, &frame->camera);
    frame->camera = 0;
}

void selectBenchEffect(const BenchFrame& frame, int id) {
    setCurrEffect(id);
    setSize(static_cast<float>(frame.width), static_cast<float>(frame.height));
}

void renderBenchFrame(const BenchFrame& frame) {
    renderFrame(frame.matrix, static_cast<int>(frame.camera), frame.rect, BENCH_TEX_COORDS, 0);
}

void drawBenchFrame(const BenchFrame& frame) {
    renderBenchFrame(frame);
    glFinish();
}

bool childLine(const char* self, const std::vector<std::string>& environment, std::string* line) {
    int out[2];
    if (pipe(out) != 0) return false;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        for (const std::string& entry : environment) {
            // The first '=' splits the entry, so "A=b=c" sets A to "b=c". This runs after the
            // fork, so the parent's own environment stays as it was.
            const size_t equals = entry.find('=');
            if (equals == std::string::npos) {
                unsetenv(entry.c_str());
            } else {
                setenv(entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, 1);
            }
        }
        execl(self, self, "--child", static_cast<char*>(nullptr));
        // Reached when execl fails; status 127 then makes the parent return false.
        _exit(127);
    }
    // With the parent's write end closed, read returns once the child exits, even if it printed
    // nothing.
    close(out[1]);
    char buffer[256] = "";
    ssize_t n = read(out[0], buffer, sizeof buffer - 1);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    *line = std::string(buffer, n > 0 ? size_t(n) : 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    // Sorts its own copy, so the caller's order is kept. {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5 and
    // {5, 1, 3} gives 3.
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n == 0 ? 0 : (n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}
