// tavfx video against ffmpeg on the same clips, each run a process of its
// own pinned to the same cores: the speed and peak memory of the normal
// effect against ffmpeg's decode and encode, of sepia and grey against
// ffmpeg's own filters for them, of every other effect against the floor;
// then the PSNR of the normal effect. Writes bench-video.md.
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_setup.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int SECONDS = 10;
constexpr int RATE = 30;
constexpr int FRAMES = SECONDS * RATE;
constexpr int REPETITIONS = 5;  // each run once a round, rounds interleaved; medians
constexpr int MOST_CORES = 8;   // pinned to the first of the cores the bench may use

// The codec settings tavfx video encodes with, so the floor is like for like.
const char ENCODE[] = "-c:v libx264 -crf 18 -preset fast -pix_fmt yuv420p -an";
const char SEPIA_MIXER[] = "colorchannelmixer=.393:.769:.189:0:.349:.686:.168:0:.272:.534:.131:0";

// The cores every run is pinned to, the same for ffmpeg and tavfx.
cpu_set_t pinnedCores(int* count) {
    cpu_set_t allowed, pinned;
    CPU_ZERO(&pinned);
    *count = 0;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return pinned;
    for (int cpu = 0; cpu < CPU_SETSIZE && *count < MOST_CORES; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &pinned);
            ++*count;
        }
    }
    return pinned;
}

struct Measure {
    bool ok = false;
    double seconds = 0;
    long peakKb = 0;
    std::string said;  // what it wrote on stdout
};

// One command through the shell in a child pinned to the cores; its wall
// time and its peak resident memory as the kernel counted it.
Measure runPinned(const std::string& command) {
    int cores = 0;
    cpu_set_t pinned = pinnedCores(&cores);
    char saidPath[] = "/tmp/tav-video-bench-XXXXXX";
    int said = mkstemp(saidPath);
    Measure m;
    auto start = Clock::now();
    pid_t child = fork();
    if (child == 0) {
        if (cores > 0) sched_setaffinity(0, sizeof pinned, &pinned);
        unsetenv("MESA_SHADER_CACHE_DISABLE");  // a user's machine keeps its shader cache
        dup2(said, STDOUT_FILENO);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    if (child > 0) wait4(child, &status, 0, &usage);
    m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    m.ok = child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    m.peakKb = usage.ru_maxrss;
    std::ifstream file(saidPath);
    m.said.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    close(said);
    unlink(saidPath);
    return m;
}

double middle(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The PSNR average (dB) of a clip against the source, as ffmpeg's psnr filter
// measures it; 0 when it cannot.
double psnr(const std::string& clip, const std::string& source) {
    std::string command = "ffmpeg -nostdin -i " + clip + " -i " + source + " -lavfi psnr -f null - 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    double average = 0;
    char line[512];
    while (pipe != nullptr && fgets(line, sizeof line, pipe) != nullptr) {
        if (const char* at = strstr(line, "average:")) average = atof(at + 8);
    }
    if (pipe != nullptr) pclose(pipe);
    return average;
}

std::string ffmpegCommand(const std::string& arguments) { return "ffmpeg -nostdin -loglevel error -y " + arguments; }

// A phone-like source: a moving test pattern in H.264 4:2:0, converted and
// tagged with the given matrix, its colours at the given saturation.
bool makeSource(const std::string& path, int width, int height, const char* matrix, double saturation = 1) {
    bool hd = std::string(matrix) == "bt709";
    std::string tags = std::string(" -colorspace ") + matrix + " -color_primaries " + (hd ? "bt709" : "smpte170m") +
                       " -color_trc " + (hd ? "bt709" : "smpte170m");
    return runPinned(ffmpegCommand("-f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
                                   std::to_string(height) + ":rate=" + std::to_string(RATE) + " -t " +
                                   std::to_string(SECONDS) + " -vf eq=saturation=" + std::to_string(saturation) +
                                   ",scale=out_color_matrix=" + (hd ? "bt709" : "bt601") +
                                   ":out_range=tv,format=yuv420p -c:v libx264 -crf 20 -preset fast" + tags + " " +
                                   path))
        .ok;
}

std::string tavfxCommand(const std::string& effect, const std::string& input, const std::string& output) {
    return std::string(TAVFX_PATH) + " video --effect " + effect + " --input " + input + " --output " + output;
}

// "(decode 10 %, draw 9 %, ...)" from tavfx's summary line.
std::string stageShares(const std::string& said) {
    size_t open = said.rfind('('), close = said.rfind(')');
    return open != std::string::npos && close > open ? said.substr(open + 1, close - open - 1) : "";
}

// One row of the speed table: a command, and the row it is measured against.
struct Row {
    std::string what;
    std::string command;
    int against;  // index of the row it is a ratio of; itself for the floor
    std::vector<double> seconds, peaks;
    std::string shares;
    bool failed = false;
};

// Every row once a round, the rounds one after the other.
void measureInterleaved(std::vector<Row>* rows, int rounds) {
    for (int round = 0; round < rounds; ++round) {
        for (Row& row : *rows) {
            Measure m = runPinned(row.command);
            row.failed |= !m.ok;
            row.seconds.push_back(m.seconds);
            row.peaks.push_back(double(m.peakKb));
            if (!m.said.empty()) row.shares = stageShares(m.said);
        }
    }
}

void writeSpeedTables(std::ostream& md) {
    int cores = 0;
    pinnedCores(&cores);
    char line[512];
    md << "\n## Video\n\nA " << SECONDS << " s test pattern at " << RATE << " fps (" << FRAMES
       << " frames), H.264 4:2:0 BT.709, through `tavfx video` (H.264 crf 18, preset fast) against ffmpeg with "
          "the same settings: decoding and encoding with no filter (the floor), and its own filters for sepia "
          "(colorchannelmixer with the sepia matrix) and grey (hue=s=0). Every run is a process of its own "
          "pinned to the same "
       << cores << " cores; the runs are interleaved, " << REPETITIONS
       << " rounds, and each figure is the median. A ratio is the row's speed over that of the row it is "
          "compared with (the floor, or ffmpeg's filter for the same look); memory is the peak resident size "
          "over the same row's.\n\n"
          "| size | what | fps | against | ratio | peak MB | memory ratio | tavfx's stages busy |\n"
          "|---|---|---|---|---|---|---|---|\n";
    const struct {
        const char* name;
        int width, height;
    } sizes[] = {{"1280x720", 1280, 720}, {"1920x1080", 1920, 1080}};
    for (const auto& size : sizes) {
        const std::string source = std::string("bench-video-") + size.name + ".mp4";
        if (!makeSource(source, size.width, size.height, "bt709")) {
            md << "| " << size.name << " | ffmpeg cannot make the clip (is it installed?) | | | | | | |\n";
            continue;
        }
        const std::string in = "-i " + source + " ";
        std::vector<Row> rows = {
            {"ffmpeg, no filter (the floor)", ffmpegCommand(in + ENCODE + " bench-video-out.mp4"), 0, {}, {}, "", false},
            {"ffmpeg colorchannelmixer sepia",
             ffmpegCommand(in + "-vf " + SEPIA_MIXER + " " + ENCODE + " bench-video-out.mp4"), 0, {}, {}, "", false},
            {"ffmpeg hue=s=0 (grey)", ffmpegCommand(in + "-vf hue=s=0 " + ENCODE + " bench-video-out.mp4"), 0, {}, {},
             "", false},
            {"tavfx normal", tavfxCommand("normal", source, "bench-video-out.mp4"), 0, {}, {}, "", false},
            {"tavfx sepia", tavfxCommand("sepia", source, "bench-video-out.mp4"), 1, {}, {}, "", false},
            {"tavfx gray", tavfxCommand("gray", source, "bench-video-out.mp4"), 2, {}, {}, "", false},
        };
        measureInterleaved(&rows, REPETITIONS);
        for (const Row& row : rows) {
            if (row.failed) {
                md << "| " << size.name << " | " << row.what << ": failed | | | | | | |\n";
                continue;
            }
            const Row& base = rows[size_t(row.against)];
            double fps = FRAMES / middle(row.seconds), baseFps = FRAMES / middle(base.seconds);
            double peak = middle(row.peaks) / 1024, basePeak = middle(base.peaks) / 1024;
            bool floor = &row == &base;
            snprintf(line, sizeof line, "| %s | %s | %.1f | %s | %s | %.0f | %s | %s |\n", size.name,
                     row.what.c_str(), fps, floor ? "" : (row.against == 0 ? "floor" : base.what.c_str()),
                     floor ? "1.00" : std::to_string(fps / baseFps).substr(0, 4).c_str(), peak,
                     floor ? "1.00" : std::to_string(peak / basePeak).substr(0, 4).c_str(), row.shares.c_str());
            md << line;
        }
    }
    md << "\nGoals: normal at 0.95 of the floor or more; sepia and grey at 1.0 of ffmpeg's own filter; every "
          "other effect at 0.7 of the floor; memory at most 1.1 times ffmpeg's. The stages run on threads of their "
          "own; each share is the part of the run that stage was busy, waits for the next stage left out.\n";

}

// Every other effect at 1080p against the floor, interleaved as above over
// fewer rounds.
constexpr int SURVEY_ROUNDS = 3;

void writeEffectSurvey(std::ostream& md) {
    const std::string source = "bench-video-1920x1080.mp4";  // made by the speed table
    std::vector<Row> rows = {{"the floor", ffmpegCommand("-i " + source + " " + ENCODE + " bench-video-out.mp4"), 0,
                              {}, {}, "", false}};
    for (const BenchEffect& effect : BENCH_EFFECTS) {
        if (effect.id == 0 || effect.id == 1 || effect.id == 7 || effect.id >= 8008) continue;  // above; a plug-in
        rows.push_back({effect.name, tavfxCommand(std::to_string(effect.id), source, "bench-video-out.mp4"), 0, {},
                        {}, "", false});
    }
    measureInterleaved(&rows, SURVEY_ROUNDS);
    double floorFps = FRAMES / middle(rows[0].seconds);
    md << "\nEvery other effect at 1920x1080 against the floor (" << std::to_string(floorFps).substr(0, 5)
       << " fps), interleaved, the medians of " << SURVEY_ROUNDS
       << " rounds:\n\n| effect | fps | of the floor | peak MB |\n|---|---|---|---|\n";
    char line[256];
    for (size_t i = 1; i < rows.size(); ++i) {
        const Row& row = rows[i];
        if (row.failed) {
            md << "| " << row.what << " | failed | | |\n";
            continue;
        }
        double fps = FRAMES / middle(row.seconds);
        snprintf(line, sizeof line, "| %s | %.1f | %.2f | %.0f |\n", row.what.c_str(), fps, fps / floorFps,
                 middle(row.peaks) / 1024);
        md << line;
    }
}

void writePsnrTable(std::ostream& md) {
    char line[512];
    md << "\n| PSNR against the source (dB) | tavfx normal | ffmpeg, no filter |\n|---|---|---|\n";
    const struct {
        const char* name;
        int width, height;
        const char* matrix;
        double saturation;
    } clips[] = {{"1920x1080 BT.709", 1920, 1080, "bt709", 1},
                 {"1920x1080 BT.709, 75 % saturation", 1920, 1080, "bt709", 0.75},
                 {"640x480 BT.601", 640, 480, "smpte170m", 1},
                 {"640x480 BT.601, 75 % saturation", 640, 480, "smpte170m", 0.75}};
    for (const auto& clip : clips) {
        const std::string source = std::string("bench-psnr-") + clip.matrix + ".mp4";
        if (!makeSource(source, clip.width, clip.height, clip.matrix, clip.saturation) ||
            !runPinned(ffmpegCommand("-i " + source + " " + ENCODE + " bench-psnr-floor.mp4")).ok ||
            !runPinned(tavfxCommand("normal", source, "bench-psnr-normal.mp4")).ok) {
            md << "| " << clip.name << " | cannot measure | |\n";
            continue;
        }
        snprintf(line, sizeof line, "| %s | %.2f | %.2f |\n", clip.name, psnr("bench-psnr-normal.mp4", source),
                 psnr("bench-psnr-floor.mp4", source));
        md << line;
    }
    md << "\nThe normal effect's frames go from the decoder to the encoder without GL, so its PSNR is that of "
          "ffmpeg's own re-encode, colours outside the RGB cube included.\n";
}

}  // namespace

int main() {
    std::ostringstream md;
    writeSpeedTables(md);
    writeEffectSurvey(md);
    writePsnrTable(md);
    std::cout << md.str();
    std::ofstream("bench-video.md") << md.str();
    return 0;
}
