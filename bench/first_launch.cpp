// A camera app's first launch after install: the driver's shader cache on
// and empty, camera open, then a preview at 1080p into the window surface
// paced at 30 fps, switching effect once a second through the benchmark's
// effects. Reports the worst frame after open and the worst first frame
// after a switch, each against the steady frame. Each run is a fresh
// process with a cache folder of its own. Writes bench-first-launch.md.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_setup.h"
#include "render/frame.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int RUNS = 3;
constexpr int FRAMES_PER_EFFECT = 30;  // one second at 30 fps
constexpr auto FRAME_PERIOD = std::chrono::microseconds(33333);
constexpr int EFFECTS = int(sizeof BENCH_EFFECTS / sizeof BENCH_EFFECTS[0]);

// One line: "open_ms worst_after_open_ratio worst_switch_ratio worst_switch_effect".
int child() {
    const auto openStart = Clock::now();
    BenchSession session;
    std::string error;
    if (!session.start(&error)) {
        fprintf(stderr, "first_launch: %s\n", error.c_str());
        return 1;
    }
    BenchFrame frame;
    if (!beginWindowBenchFrame(&session.egl, &frame, 1920, 1080)) return 1;
    selectBenchEffect(frame, BENCH_EFFECTS[0].id);
    drawBenchFrame(frame);
    const double openMs = msSince(openStart);
    // ms of every frame, per effect shown, paced as a preview is.
    std::vector<std::vector<double>> shown(EFFECTS);
    auto next = Clock::now();
    for (int e = 0; e < EFFECTS; ++e) {
        selectBenchEffect(frame, BENCH_EFFECTS[e].id);
        for (int i = 0; i < FRAMES_PER_EFFECT; ++i) {
            std::this_thread::sleep_until(next);
            next += FRAME_PERIOD;
            const auto start = Clock::now();
            drawBenchFrame(frame);
            shown[size_t(e)].push_back(msSince(start));
        }
    }
    // Steady: the normal effect's frames once the first second is over, again at the end.
    std::vector<double> steadyNormal;
    selectBenchEffect(frame, BENCH_EFFECTS[0].id);
    for (int i = 0; i < FRAMES_PER_EFFECT; ++i) {
        const auto start = Clock::now();
        drawBenchFrame(frame);
        steadyNormal.push_back(msSince(start));
    }
    const double steady = median(steadyNormal);
    const double worstAfterOpen = *std::max_element(shown[0].begin(), shown[0].end());
    double worstSwitch = 0;
    int worstEffect = 0;
    for (int e = 1; e < EFFECTS; ++e) {
        std::vector<double> rest(shown[size_t(e)].begin() + FRAMES_PER_EFFECT / 2, shown[size_t(e)].end());
        const double ratio = shown[size_t(e)][0] / median(rest);
        if (ratio > worstSwitch) {
            worstSwitch = ratio;
            worstEffect = BENCH_EFFECTS[e].id;
        }
    }
    printf("%.1f %.2f %.2f %d\n", openMs, worstAfterOpen / steady, worstSwitch, worstEffect);
    endBenchFrame(&frame);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--child") == 0) return child();
    std::string table =
        "# First launch: the shader cache on and empty\n\n"
        "Camera open, then 1080p into the window surface at 30 fps, one effect a second through the\n"
        "benchmark's effects; a fresh process and an empty cache folder each run. Goals: every frame after\n"
        "open within 3x a steady normal frame, every first frame after a switch within 2x its steady frame.\n\n"
        "| run | camera open and first frame (ms) | worst frame after open / steady | "
        "worst first frame after a switch / steady | that effect |\n|---|---|---|---|---|\n";
    for (int run = 0; run < RUNS; ++run) {
        char pattern[] = "/tmp/tav-first-launch-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return 1;
        std::string line;
        const bool ok = childLine(argv[0], {"MESA_SHADER_CACHE_DISABLE", "MESA_SHADER_CACHE_DIR=" + std::string(pattern)}, &line);
        if (system(("rm -rf " + std::string(pattern)).c_str()) != 0) {
            // A cache folder left in /tmp: harmless.
        }
        if (!ok) {
            fprintf(stderr, "first_launch: run %d failed\n", run + 1);
            return 1;
        }
        double openMs = 0, afterOpen = 0, worstSwitch = 0;
        int effect = 0;
        if (sscanf(line.c_str(), "%lf %lf %lf %d", &openMs, &afterOpen, &worstSwitch, &effect) != 4) return 1;
        char row[256];
        snprintf(row, sizeof row, "| %d | %.0f | %.2f | %.2f | %d |\n", run + 1, openMs, afterOpen, worstSwitch, effect);
        table += row;
    }
    std::ofstream("bench-first-launch.md") << table;
    fputs(table.c_str(), stdout);
    return 0;
}
