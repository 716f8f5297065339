// What the fence around a plug-in costs a frame: the duotone plug-in's frame
// (its state saved, its world laid over, its call, the draw, the app's state
// put back) against the same program drawn bare, at 1080p into the window
// surface, interleaved, the median of 15 repetitions of 20 frames. Run once
// as is and once with Mesa's GL thread (mesa_glthread=true), where every
// query waits for the driver's thread, as it does on phones whose driver
// runs GL on a thread of its own. Writes bench-fence.md.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_setup.h"
#include "effects/plugin/plugin_effect.h"
#include "render/frame.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int REPETITIONS = 15;
constexpr int FRAMES = 20;
constexpr int PLUGIN_SLOT = 8;

double timeFrames(const std::function<void()>& draw) {
    draw();
    auto start = Clock::now();
    for (int i = 0; i < FRAMES; ++i) {
        draw();
        glFinish();
    }
    return msSince(start) / FRAMES;
}

// One line: "fenced_ms bare_ms".
int child() {
    BenchSession session;
    std::string error;
    if (!session.start(&error)) {
        fprintf(stderr, "fence_bench: %s\n", error.c_str());
        return 1;
    }
    BenchFrame frame;
    if (!beginWindowBenchFrame(&session.egl, &frame, 1920, 1080)) {
        fprintf(stderr, "fence_bench: no 1920x1080 window surface\n");
        return 1;
    }
    selectBenchEffect(frame, EXTERNAL_EFFECT_BASE + PLUGIN_SLOT);
    const float* r = frame.rect;
    const float vertices[12] = {r[2], r[1], 0, r[0], r[1], 0, r[0], r[3], 0, r[2], r[3], 0};
    auto fenced = [&] { renderFrame(frame.matrix, int(frame.camera), frame.rect, BENCH_TEX_COORDS, 0); };
    auto bare = [&] { warmExternalEffect(PLUGIN_SLOT, frame.camera, frame.matrix, vertices, BENCH_TEX_COORDS); };
    std::vector<double> fencedMs, bareMs;
    for (int i = 0; i < REPETITIONS; ++i) {
        if (i % 2 == 0) {
            fencedMs.push_back(timeFrames(fenced));
            bareMs.push_back(timeFrames(bare));
        } else {
            bareMs.push_back(timeFrames(bare));
            fencedMs.push_back(timeFrames(fenced));
        }
    }
    printf("%.4f %.4f\n", median(fencedMs), median(bareMs));
    endBenchFrame(&frame);
    return 0;
}

bool runChild(const char* self, bool glthread, double* fencedMs, double* bareMs) {
    int out[2];
    if (pipe(out) != 0) return false;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        if (glthread) {
            setenv("mesa_glthread", "true", 1);
        } else {
            unsetenv("mesa_glthread");
        }
        execl(self, self, "--child", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    char line[128] = "";
    ssize_t n = read(out[0], line, sizeof line - 1);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    line[n > 0 ? n : 0] = '\0';
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && sscanf(line, "%lf %lf", fencedMs, bareMs) == 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--child") == 0) return child();
    std::string table =
        "# The fence around a plug-in frame\n\n"
        "The duotone plug-in at 1080p into the window surface: its frame as the app draws it, against its\n"
        "program drawn bare (no save, no call, no restore). Median of 15 interleaved repetitions of 20 frames.\n\n"
        "| GL thread | fenced frame (ms) | bare draw (ms) | fenced / bare | the fence (us) |\n"
        "|---|---|---|---|---|\n";
    for (bool glthread : {false, true}) {
        double fenced = 0, bare = 0;
        if (!runChild(argv[0], glthread, &fenced, &bare)) {
            fprintf(stderr, "fence_bench: the %s run failed\n", glthread ? "mesa_glthread" : "plain");
            return 1;
        }
        char row[256];
        snprintf(row, sizeof row, "| %s | %.3f | %.3f | %.3f | %.1f |\n", glthread ? "mesa_glthread=true" : "off",
                 fenced, bare, fenced / bare, (fenced - bare) * 1000);
        table += row;
    }
    std::ofstream("bench-fence.md") << table;
    fputs(table.c_str(), stdout);
    return 0;
}
