// Frame cost per effect on Mesa's llvmpipe, stable enough to compare: the
// effects interleaved across repetitions (A B C, B C A, ...), the median of 9
// repetitions of 10 frames with min and max, the camera image the size of
// the output, and no GL tracing layer in this binary (frame_counts counts
// GL calls and allocations in a separate pass). The shader cache is off, as
// on a phone's first run, so the first frame of each effect shows whether
// its program still had to be compiled. Writes bench.md and bench.svg.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_setup.h"
#include "bench/video_bench.h"
#include "render/frame.h"
#include "render/gl_program.h"
#include "render/warm_up.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int REPETITIONS = 9;
constexpr int FRAMES = 10;
constexpr int EFFECTS = int(sizeof BENCH_EFFECTS / sizeof BENCH_EFFECTS[0]);

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n == 0 ? 0 : (n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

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
    double allocations = 0;
    long jniAllocationsPer100 = 0;
};

std::map<int, Counts> readCounts(const char* path) {
    std::map<int, Counts> counts;
    std::ifstream in(path);
    int id = 0;
    Counts c;
    while (in >> id >> c.calls >> c.allocations >> c.jniAllocationsPer100) counts[id] = c;
    return counts;
}

// The start-up's fragment shaders, as frame_counts captured them.
std::vector<std::string> readShaders(const char* directory) {
    std::vector<std::string> shaders;
    for (int i = 0;; ++i) {
        std::ifstream in(std::string(directory) + "/" + std::to_string(i) + ".frag");
        if (!in) break;
        std::stringstream text;
        text << in.rdbuf();
        shaders.push_back(text.str());
    }
    return shaders;
}

// The same programs compiled, linked and drawn once each with nothing around
// them: the work start-up does for its programs, without the library.
double bareStartMs(const std::vector<std::string>& fragments) {
    BenchFrame frame;
    beginBenchFrame(&frame, 1, 1);
    auto start = Clock::now();
    std::vector<GLuint> programs;
    for (const std::string& fragment : fragments) {
        GLuint program = createInternalProgram(SHARED_VERTEX_SHADER, fragment.c_str());
        glUseProgram(program);
        drawQuad(glGetAttribLocation(program, "a_position"), glGetAttribLocation(program, "a_texcoord"),
                 WARM_UP_VERTICES, WARM_UP_TEX_COORDS);
        programs.push_back(program);
    }
    glFinish();
    double ms = msSince(start);
    for (GLuint program : programs) glDeleteProgram(program);
    endBenchFrame(&frame);
    return ms;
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

}  // namespace

int main(int argc, char** argv) {
    // A phone's first run: no shader cache to hide the compile work.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    const char* countsPath = argc > 1 ? argv[1] : "bench-counts.txt";
    const char* shaderDirectory = argc > 2 ? argv[2] : "bench-shaders";
    std::map<int, Counts> counts = readCounts(countsPath);
    std::vector<std::string> shaders = readShaders(shaderDirectory);

    auto start = Clock::now();
    BenchSession session;
    std::string error;
    if (!session.start(&error)) {
        fprintf(stderr, "bench: %s\n", error.c_str());
        return 1;
    }
    const double startMs = msSince(start);
    const double bareMs = bareStartMs(shaders);

    BenchFrame frame;
    beginBenchFrame(&frame, 1920, 1080);
    // The new target and camera image are used first by a program of the
    // bench's own, so that the first frames below are the switches alone.
    GLuint primer = createInternalProgram(SHARED_VERTEX_SHADER,
                                          "precision mediump float;\nuniform lowp sampler2D s;\n"
                                          "varying vec2 v_texcoord;\n"
                                          "void main() { gl_FragColor = texture2D(s, v_texcoord); }\n");
    // Ten frames: the driver's rasteriser threads are awake afterwards, as in a running preview.
    for (int i = 0; i < 10; ++i) {
        glUseProgram(primer);
        glBindTexture(GL_TEXTURE_2D, frame.camera);
        drawQuad(glGetAttribLocation(primer, "a_position"), glGetAttribLocation(primer, "a_texcoord"),
                 WARM_UP_VERTICES, WARM_UP_TEX_COORDS);
        glFinish();
    }
    glDeleteProgram(primer);
    // The first frame of each effect in this process: its switch.
    std::vector<double> first(EFFECTS);
    for (int i = 0; i < EFFECTS; ++i) {
        selectBenchEffect(frame, BENCH_EFFECTS[i].id);
        auto at = Clock::now();
        drawBenchFrame(frame);
        first[size_t(i)] = msSince(at);
    }
    // Interleaved: repetition r starts at effect r, so no effect always runs
    // in the same company or at the same time.
    std::vector<std::vector<double>> ms(EFFECTS), ratio(EFFECTS);
    for (int rep = 0; rep < REPETITIONS; ++rep) {
        std::vector<double> thisRep(EFFECTS);
        for (int k = 0; k < EFFECTS; ++k) {
            int i = (k + rep) % EFFECTS;
            selectBenchEffect(frame, BENCH_EFFECTS[i].id);
            thisRep[size_t(i)] = timeFrames(frame, FRAMES);
        }
        for (int i = 0; i < EFFECTS; ++i) {
            ms[size_t(i)].push_back(thisRep[size_t(i)]);
            ratio[size_t(i)].push_back(thisRep[size_t(i)] / thisRep[0]);
        }
    }
    endBenchFrame(&frame);

    // Scaling of the normal effect, the camera image the size of the output.
    struct Scale {
        const char* name;
        int width, height;
        double ms;
    } scales[] = {{"1280x720", 1280, 720, 0}, {"1920x1080", 1920, 1080, 0}, {"3840x2160", 3840, 2160, 0}};
    for (Scale& scale : scales) {
        BenchFrame sized;
        beginBenchFrame(&sized, scale.width, scale.height);
        selectBenchEffect(sized, 0);
        std::vector<double> reps;
        for (int rep = 0; rep < 5; ++rep) reps.push_back(timeFrames(sized, FRAMES));
        scale.ms = median(reps);
        endBenchFrame(&sized);
    }

    std::ostringstream md;
    char line[512];
    md << "# Frame benchmarks (Mesa llvmpipe, " << std::thread::hardware_concurrency() << " threads)\n\n"
       << "1920x1080, camera image 1920x1080; " << REPETITIONS << " repetitions of " << FRAMES
       << " frames, effects interleaved; shader cache off (MESA_SHADER_CACHE_DISABLE=true).\n\n"
       << "| effect | ms per frame, median [min-max] | ratio to normal | first frame after a switch, ms | "
          "GL calls per frame | allocations per frame |\n|---|---|---|---|---|---|\n";
    std::vector<double> steady(EFFECTS);
    for (int i = 0; i < EFFECTS; ++i) {
        const std::vector<double>& m = ms[size_t(i)];
        steady[size_t(i)] = median(m);
        const Counts& c = counts[BENCH_EFFECTS[i].id];
        snprintf(line, sizeof line, "| %d %s | %.2f [%.2f-%.2f] | %.2f | %.2f (%.1fx) | %.0f | %.0f |\n",
                 BENCH_EFFECTS[i].id, BENCH_EFFECTS[i].name, steady[size_t(i)], *std::min_element(m.begin(), m.end()),
                 *std::max_element(m.begin(), m.end()), median(ratio[size_t(i)]), first[size_t(i)],
                 first[size_t(i)] / steady[size_t(i)], c.calls, c.allocations);
        md << line;
    }
    snprintf(line, sizeof line,
             "\nStart-up (init, the external slots, the overlays; every program drawn once into a small target "
             "so that no first frame compiles): %.1f ms. The same %zu fragment shaders compiled, linked and drawn "
             "once each with nothing around them: %.1f ms.\n",
             startMs, shaders.size(), bareMs);
    md << line;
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
    int costliest = 0;
    for (int i = 1; i < EFFECTS; ++i) costliest = steady[size_t(i)] > steady[size_t(costliest)] ? i : costliest;
    md << "\nllvmpipe runs `mediump` as emulated 16-bit floats, which is slower here than `highp` and the opposite "
          "of a phone GPU, so ratios between effects here overstate the cost of mediump-heavy shaders.\n";
    writeVideoBench(md, BENCH_EFFECTS[costliest]);
    printf("%s", md.str().c_str());
    std::ofstream("bench.md") << md.str();
    std::ofstream("bench.svg") << svgChart(steady, first);
    return 0;
}
