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
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_setup.h"
#include "effects/plugin/plugin_effect.h"
#include "render/frame.h"
#include "render/gl/gl_program.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int REPETITIONS = 15;
constexpr int FRAMES = 20;
constexpr int PLUGIN_SLOT = 8;

struct FrameTimes {
    double frameMs;  // the frame, to the end of the driver's work
    double callUs;   // the app's thread in the call itself: what the fence adds there
};

FrameTimes timeFrames(const std::function<void()>& draw) {
    draw();
    glFinish();
    double callMs = 0;
    auto start = Clock::now();
    for (int i = 0; i < FRAMES; ++i) {
        auto call = Clock::now();
        draw();
        callMs += msSince(call);
        glFinish();
    }
    return {msSince(start) / FRAMES, callMs * 1000 / FRAMES};
}

// One line: "fenced_ms bare_ms fenced_call_us bare_call_us".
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
    // Its program as the fenced frame draws it, with its gradient on the unit
    // its initFilter named, and nothing around the draw. (The gradient left
    // off, the sampler would read no texture: a cheaper draw to compare with.)
    const ExternalShaderInfo& info = mExternalShaderInfo[PLUGIN_SLOT];
    unsigned int* textures = nullptr;
    int32_t textureCount = 0;
    mFilterObjHandle[PLUGIN_SLOT]->getFilterTextures(mFilterObjHandle[PLUGIN_SLOT], &textures, &textureCount);
    if (textureCount != 1) {
        fprintf(stderr, "fence_bench: the duotone plug-in made no gradient\n");
        return 1;
    }
    const GLuint gradient = textures[0];
    auto bare = [&] {
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, gradient);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, frame.camera);
        glUseProgram(info.program);
        glUniformMatrix4fv(info.mvpMatrixLocation, 1, GL_FALSE, frame.matrix);
        drawQuad(info.positionLocation, info.texcoordLocation, vertices, BENCH_TEX_COORDS);
        glActiveTexture(GL_TEXTURE1);  // the app's state again, as the fenced frame leaves it
        glBindTexture(GL_TEXTURE_2D, 0);
        glActiveTexture(GL_TEXTURE0);
    };
    std::vector<double> fencedMs, bareMs, fencedUs, bareUs;
    auto measure = [&](const std::function<void()>& draw, std::vector<double>* ms, std::vector<double>* us) {
        const FrameTimes times = timeFrames(draw);
        ms->push_back(times.frameMs);
        us->push_back(times.callUs);
    };
    for (int i = 0; i < REPETITIONS; ++i) {
        if (i % 2 == 0) {
            measure(fenced, &fencedMs, &fencedUs);
            measure(bare, &bareMs, &bareUs);
        } else {
            measure(bare, &bareMs, &bareUs);
            measure(fenced, &fencedMs, &fencedUs);
        }
    }
    printf("%.4f %.4f %.2f %.2f\n", median(fencedMs), median(bareMs), median(fencedUs), median(bareUs));
    endBenchFrame(&frame);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--child") == 0) return child();
    std::string table =
        "# The fence around a plug-in frame\n\n"
        "The duotone plug-in at 1080p into the window surface: its frame as the app draws it, against its\n"
        "program drawn bare (no save, no call, no restore). Median of 15 interleaved repetitions of 20 frames.\n"
        "The calls: the app's thread inside the frame's call, before the driver's work is waited for.\n\n"
        "| GL thread | fenced frame (ms) | bare draw (ms) | fenced / bare | fenced call (us) | bare call (us) |\n"
        "|---|---|---|---|---|---|\n";
    for (bool glthread : {false, true}) {
        double fenced = 0, bare = 0, fencedCall = 0, bareCall = 0;
        std::string line;
        if (!childLine(argv[0], {glthread ? "mesa_glthread=true" : "mesa_glthread"}, &line) ||
            sscanf(line.c_str(), "%lf %lf %lf %lf", &fenced, &bare, &fencedCall, &bareCall) != 4) {
            fprintf(stderr, "fence_bench: the %s run failed\n", glthread ? "mesa_glthread" : "plain");
            return 1;
        }
        char row[256];
        snprintf(row, sizeof row, "| %s | %.3f | %.3f | %.3f | %.1f | %.1f |\n",
                 glthread ? "mesa_glthread=true" : "off", fenced, bare, fenced / bare, fencedCall, bareCall);
        table += row;
    }
    std::ofstream("bench-fence.md") << table;
    fputs(table.c_str(), stdout);
    return 0;
}
