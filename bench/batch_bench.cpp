// Twelve phone photos (4032 x 3024 JPEG) through sepia with tavfx: one
// process per photo, each paying the GL start-up, against one batch with a
// single worker and one with a worker per core. The median of 3 repetitions
// of each; writes bench-batch.md.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "host/image_io.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int PHOTOS = 12;
constexpr int REPETITIONS = 3;

// Smooth gradients with some texture, as photo-like as JPEG cares.
Image photo(int width, int height, int seed) {
    Image image = makeImage(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &image.rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
            // The cast keeps the low eight bits, so red can wrap: the last column of a 4032 wide
            // photo gives 254, and with seed 11 the sum 265 is stored as 9. Blue is 128, 168 or
            // 208, and the seed shifts that pattern too, so each photo differs.
            p[0] = uint8_t((x * 255) / width + seed);
            p[1] = uint8_t((y * 255) / height);
            p[2] = uint8_t(128 + 40 * ((x / 7 + y / 5 + seed) % 3));
            p[3] = 255;
        }
    }
    return image;
}

double secondsOf(const std::string& command) {
    Clock::time_point start = Clock::now();
    // system() waits for the shell, so the time covers everything the command runs. In the
    // one-by-one command the redirection lands after `done` and so covers the whole loop; stderr
    // stays visible.
    if (system((command + " > /dev/null").c_str()) != 0) {
        fprintf(stderr, "batch_bench: failed: %s\n", command.c_str());
        exit(1);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double medianSeconds(const std::string& command) {
    std::vector<double> times;
    for (int i = 0; i < REPETITIONS; ++i) times.push_back(secondsOf(command));
    std::sort(times.begin(), times.end());
    // Index 3 / 2 = 1 is the middle of the three sorted times; an even REPETITIONS would pick the
    // upper of the two middle ones.
    return times[REPETITIONS / 2];
}

}  // namespace

int main() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/tavfx-batch-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const std::string dir = pattern, tool = TAVFX_PATH;
    std::string error, files;
    for (int i = 0; i < PHOTOS; ++i) {
        std::string name = dir + "/in/photo" + std::to_string(i) + ".jpg";
        if (i == 0 && system(("mkdir -p " + dir + "/in").c_str()) != 0) return 1;
        if (!writeImage(name, photo(4032, 3024, i), &error)) {
            fprintf(stderr, "batch_bench: %s\n", error.c_str());
            return 1;
        }
        // Each name brings its own leading space, so the list can follow directly on `in` or on an
        // output directory.
        files += " " + name;
    }
    // Without `|| exit 1` the loop would return the last photo's status alone, and an earlier
    // failed render would be timed as a success.
    std::string oneByOne = "for f in" + files + "; do " + tool + " render --quiet --effect sepia --input $f --output " +
                           dir + "/one-$(basename $f) || exit 1; done";
    const struct {
        const char* what;
        std::string command;
    } RUNS[] = {
        {"a process per photo", oneByOne},
        {"one batch, one worker", tool + " render --quiet --effect sepia --jobs 1 --output-dir " + dir + "/out1" + files},
        {"one batch, a worker per core", tool + " render --quiet --effect sepia --output-dir " + dir + "/outN" + files},
    };
    std::ofstream table("bench-batch.md");
    table << "| " << PHOTOS << " photos of 4032x3024 through sepia | median s of " << REPETITIONS << " |\n|---|---|\n";
    for (const auto& run : RUNS) {
        double seconds = medianSeconds(run.command);
        char line[128];
        snprintf(line, sizeof line, "| %s | %.2f |\n", run.what, seconds);
        printf("%-32s %6.2f s\n", run.what, seconds);
        table << line;
    }
    return system(("rm -rf " + dir).c_str()) == 0 ? 0 : 1;
}
