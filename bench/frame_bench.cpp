// Frame cost per effect on Mesa's llvmpipe, stable enough to compare: the
// effects interleaved across repetitions (A B C, B C A, ...), the median of 9
// repetitions of 10 frames with min and max, the camera image the size of
// the output, and no GL tracing layer in this binary (frame_counts counts
// GL calls and allocations in a separate pass). The shader cache is off, as
// on a phone's first run. Camera open and the first frame after a switch are
// measured in fresh processes (camera_open.h). Writes bench.md and bench.svg.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_setup.h"
#include "bench/camera_open.h"
#include "render/frame.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int REPETITIONS = 9;
constexpr int FRAMES = 10;
constexpr int EFFECTS = int(sizeof BENCH_EFFECTS / sizeof BENCH_EFFECTS[0]);

// ms per frame of `frames` frames of the selected effect, after one frame
// that is not timed (the switch).
double timeFrames(const BenchFrame& frame, int frames) {
    drawBenchFrame(frame);
    auto start = Clock::now();
    for (int i = 0; i < frames; ++i) drawBenchFrame(frame);
    return msSince(start) / frames;
}

struct Counts {
    double calls = 0;
    double queries = 0;
    double allocations = 0;
    long jniAllocationsPer100 = 0;
};

std::map<int, Counts> readCounts(const char* path) {
    std::map<int, Counts> counts;
    std::ifstream in(path);
    int id = 0;
    Counts c;
    while (in >> id >> c.calls >> c.queries >> c.allocations >> c.jniAllocationsPer100) counts[id] = c;
    return counts;
}

std::string svgChart(const std::vector<double>& steady, const std::vector<double>& first) {
    const int rowHeight = 22, left = 150, width = 760;
    double most = 0;
    for (int i = 0; i < EFFECTS; ++i) most = std::max(most, std::max(steady[size_t(i)], first[size_t(i)]));
    std::ostringstream svg;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << left + width + 80 << "\" height=\""
        << EFFECTS * rowHeight + 60 << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
        << "<text x=\"4\" y=\"16\">ms per frame at 1920x1080: steady (median) and first frame after a switch</text>\n"
        << "<rect x=\"" << left << "\" y=\"26\" width=\"10\" height=\"8\" fill=\"#4a7ab5\"/><text x=\"" << left + 14
        << "\" y=\"34\">steady</text><rect x=\"" << left + 70 << "\" y=\"26\" width=\"10\" height=\"8\" "
        << "fill=\"#e08a3c\"/><text x=\"" << left + 84 << "\" y=\"34\">first frame</text>\n";
    for (int i = 0; i < EFFECTS; ++i) {
        int y = 44 + i * rowHeight;
        double s = steady[size_t(i)], f = first[size_t(i)];
        svg << "<text x=\"4\" y=\"" << y + 14 << "\">" << BENCH_EFFECTS[i].name << "</text>\n"
            << "<rect x=\"" << left << "\" y=\"" << y + 2 << "\" width=\"" << int(width * s / most)
            << "\" height=\"8\" fill=\"#4a7ab5\"/>\n"
            << "<rect x=\"" << left << "\" y=\"" << y + 10 << "\" width=\"" << int(width * f / most)
            << "\" height=\"8\" fill=\"#e08a3c\"/>\n"
            << "<text x=\"" << left + int(width * std::max(s, f) / most) + 4 << "\" y=\"" << y + 14 << "\">"
            << int(s * 10 + 0.5) / 10.0 << " / " << int(f * 10 + 0.5) / 10.0 << "</text>\n";
    }
    svg << "</svg>\n";
    return svg.str();
}

// Per effect, the ms per frame of each repetition and its ratio to the
// normal effect's in the same repetition.
struct Interleaved {
    std::vector<std::vector<double>> ms, ratio;
};

// After sixty normal frames, as a preview runs before anyone switches, so
// the deferred warm-up is over before anything is timed. Repetition r starts
// at effect r, so no effect always runs in the same company or at the same
// time.
Interleaved timeInterleaved() {
    Interleaved result{std::vector<std::vector<double>>(EFFECTS), std::vector<std::vector<double>>(EFFECTS)};
    BenchFrame frame;
    beginBenchFrame(&frame, 1920, 1080);
    selectBenchEffect(frame, 0);
    for (int i = 0; i < 60; ++i) drawBenchFrame(frame);
    for (int rep = 0; rep < REPETITIONS; ++rep) {
        std::vector<double> thisRep(EFFECTS);
        for (int k = 0; k < EFFECTS; ++k) {
            int i = (k + rep) % EFFECTS;
            selectBenchEffect(frame, BENCH_EFFECTS[i].id);
            thisRep[size_t(i)] = timeFrames(frame, FRAMES);
        }
        for (int i = 0; i < EFFECTS; ++i) {
            result.ms[size_t(i)].push_back(thisRep[size_t(i)]);
            result.ratio[size_t(i)].push_back(thisRep[size_t(i)] / thisRep[0]);
        }
    }
    endBenchFrame(&frame);
    return result;
}

struct Scale {
    const char* name;
    int width, height;
    double ms;
};

// The normal effect at three sizes, the camera image the size of the output.
void timeScales(Scale (&scales)[3]) {
    for (Scale& scale : scales) {
        BenchFrame sized;
        beginBenchFrame(&sized, scale.width, scale.height);
        selectBenchEffect(sized, 0);
        std::vector<double> reps;
        for (int rep = 0; rep < 5; ++rep) reps.push_back(timeFrames(sized, FRAMES));
        scale.ms = median(reps);
        endBenchFrame(&sized);
    }
}

// The per-effect table; returns the steady (median) ms per effect.
std::vector<double> writeFrameTable(std::ostringstream& md, const Interleaved& timed, std::map<int, Counts>& counts) {
    md << "# Frame benchmarks (Mesa llvmpipe, " << llvmpipeThreadCount() << " threads)\n\n"
       << "llvmpipe's rasteriser threads, counted as the llvmpipe-N threads of this process; "
       << llvmpipeThreadSource() << ".\n\n"
       << "1920x1080, camera image 1920x1080; " << REPETITIONS << " repetitions of " << FRAMES
       << " frames, effects interleaved; shader cache off (MESA_SHADER_CACHE_DISABLE=true).\n\n"
       << "GL calls per frame: every entry point of the ES 3.2 header counted (bench/gl_census), queries "
          "(glGet*, glIs*) among them.\n\n"
       << "| effect | ms per frame, median [min-max] | ratio to normal | "
          "GL calls per frame (queries) | allocations per frame |\n|---|---|---|---|---|\n";
    std::vector<double> steady(EFFECTS);
    char line[512];
    for (int i = 0; i < EFFECTS; ++i) {
        const std::vector<double>& m = timed.ms[size_t(i)];
        steady[size_t(i)] = median(m);
        const Counts& c = counts[BENCH_EFFECTS[i].id];
        snprintf(line, sizeof line, "| %d %s | %.2f [%.2f-%.2f] | %.2f | %.0f (%.0f) | %.0f |\n", BENCH_EFFECTS[i].id,
                 BENCH_EFFECTS[i].name, steady[size_t(i)], *std::min_element(m.begin(), m.end()),
                 *std::max_element(m.begin(), m.end()), median(timed.ratio[size_t(i)]), c.calls, c.queries,
                 c.allocations);
        md << line;
    }
    return steady;
}

void writeScalingAndAllocations(std::ostringstream& md, const Scale (&scales)[3], std::map<int, Counts>& counts) {
    char line[512];
    snprintf(line, sizeof line,
             "\nThe normal effect from 1280x720 to 3840x2160 (9 times the pixels): %.2f, %.2f and %.2f ms a frame, "
             "%.2f times.\n",
             scales[0].ms, scales[1].ms, scales[2].ms, scales[0].ms > 0 ? scales[2].ms / scales[0].ms : 0);
    md << line;
    snprintf(line, sizeof line, "\nAllocations per 100 frames through JNI drawTexture: normal %ld, vintage %ld, "
                                "built-in %ld, plug-in %ld.\n",
             counts[0].jniAllocationsPer100, counts[4].jniAllocationsPer100, counts[8003].jniAllocationsPer100,
             counts[8008].jniAllocationsPer100);
    md << line;
}

}  // namespace

int main(int argc, char** argv) {
    const int childStatus = runBenchChild(argc, argv);
    if (childStatus >= 0) return childStatus;
    // A phone's first run: no shader cache to hide the compile work.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    const char* countsPath = argc > 1 ? argv[1] : "bench-counts.txt";
    const char* shaderDirectory = argc > 2 ? argv[2] : "bench-shaders";
    std::map<int, Counts> counts = readCounts(countsPath);

    BenchSession session;
    std::string error;
    if (!session.start(&error)) {
        fprintf(stderr, "bench: %s\n", error.c_str());
        return 1;
    }
    const Interleaved timed = timeInterleaved();
    Scale scales[3] = {{"1280x720", 1280, 720, 0}, {"1920x1080", 1920, 1080, 0}, {"3840x2160", 3840, 2160, 0}};
    timeScales(scales);

    std::ostringstream md;
    writeFrameTable(md, timed, counts);
    SwitchFigures chart;
    md << measureCameraOpenAndSwitches(shaderDirectory, &chart);
    writeScalingAndAllocations(md, scales, counts);
    md << "\nllvmpipe runs `mediump` as emulated 16-bit floats, which is slower here than `highp` and the opposite "
          "of a phone GPU, so ratios between effects here overstate the cost of mediump-heavy shaders.\n";
    printf("%s", md.str().c_str());
    std::ofstream("bench.md") << md.str();
    std::ofstream("bench.svg") << svgChart(chart.steadyMs, chart.firstMs);
    return 0;
}
