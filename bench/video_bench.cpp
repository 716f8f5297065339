#include "bench/video_bench.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "host/video/video.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int SECONDS = 3;
constexpr int RATE = 30;
constexpr int FRAMES = SECONDS * RATE;

// The codec settings tavfx video encodes with, so the floor is like for like.
const char ENCODE[] = "-c:v libx264 -crf 18 -preset fast -pix_fmt yuv420p -an";

// Runs an ffmpeg command of the benchmark's own; seconds it took, or -1.
double ffmpeg(const std::string& arguments) {
    auto start = Clock::now();
    int status = system(("ffmpeg -nostdin -loglevel error -y " + arguments + " > /dev/null 2>&1").c_str());
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return status == 0 ? seconds : -1;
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

// A phone-like source: a moving test pattern in H.264 4:2:0, converted and
// tagged with the given matrix, its colours at the given saturation.
bool makeSource(const std::string& path, int width, int height, const char* matrix, double saturation = 1) {
    std::string tags = std::string(" -colorspace ") + matrix + " -color_primaries " +
                       (std::string(matrix) == "bt709" ? "bt709" : "smpte170m") + " -color_trc " +
                       (std::string(matrix) == "bt709" ? "bt709" : "smpte170m");
    std::string colour = std::string(matrix) == "bt709" ? "bt709" : "bt601";
    return ffmpeg("-f lavfi -i testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
                  ":rate=" + std::to_string(RATE) + " -t " + std::to_string(SECONDS) +
                  " -vf eq=saturation=" + std::to_string(saturation) + ",scale=out_color_matrix=" + colour +
                  ":out_range=tv,format=yuv420p -c:v libx264 -crf 20 "
                  "-preset fast" +
                  tags + " " + path) >= 0;
}

struct Run {
    double fps = 0;
    VideoStats stats;
};

Run runTavfx(const std::string& input, const std::string& output, int effect, std::string* error) {
    VideoOptions options;
    options.input = input;
    options.output = output;
    options.effects = {effect};
    Run run;
    if (processVideo(options, &run.stats, error)) run.fps = 1000.0 * double(run.stats.frames) / run.stats.totalMs;
    return run;
}

}  // namespace

void writeVideoBench(std::ostream& md, const BenchEffect& costliest) {
    char line[512];
    md << "\n## Video\n\nA " << SECONDS << " s test pattern at " << RATE
       << " fps, H.264 4:2:0 BT.709, through tavfx video (H.264 crf 18, preset fast) against the floor: ffmpeg "
          "decoding and encoding the same clip with the same settings and no filter, in the same run. ffmpeg's own "
          "CPU filters for sepia (colorchannelmixer) and the lens (lenscorrection) beside them.\n\n"
          "| size | what | fps | of the floor | decode | draw | read-back | encode |\n"
          "|---|---|---|---|---|---|---|---|\n";
    const struct {
        const char* name;
        int width, height;
    } sizes[] = {{"1280x720", 1280, 720}, {"1920x1080", 1920, 1080}};
    const BenchEffect normal{0, "normal"}, sepia{1, "sepia"};
    std::string error;
    for (const auto& size : sizes) {
        const std::string source = std::string("bench-video-") + size.name + ".mp4";
        if (!makeSource(source, size.width, size.height, "bt709")) {
            md << "| " << size.name << " | ffmpeg cannot make the clip (is it installed?) | | | | | | |\n";
            continue;
        }
        double floorSeconds = ffmpeg("-i " + source + " " + ENCODE + " bench-video-floor.mp4");
        double floorFps = floorSeconds > 0 ? FRAMES / floorSeconds : 0;
        snprintf(line, sizeof line, "| %s | ffmpeg, no filter (the floor) | %.1f | 1.00 | | | | |\n", size.name,
                 floorFps);
        md << line;
        const struct {
            const char* name;
            const char* filter;
        } filters[] = {{"ffmpeg colorchannelmixer sepia",
                        "colorchannelmixer=.393:.769:.189:0:.349:.686:.168:0:.272:.534:.131:0"},
                       {"ffmpeg lenscorrection", "lenscorrection=k1=-0.3:k2=0.05"}};
        for (const auto& filter : filters) {
            double seconds =
                ffmpeg("-i " + source + " -vf " + filter.filter + " " + ENCODE + " bench-video-filter.mp4");
            double fps = seconds > 0 ? FRAMES / seconds : 0;
            snprintf(line, sizeof line, "| %s | %s | %.1f | %.2f | | | | |\n", size.name, filter.name, fps,
                     floorFps > 0 ? fps / floorFps : 0);
            md << line;
        }
        for (const BenchEffect* effect : {&normal, &sepia, &costliest}) {
            Run run = runTavfx(source, "bench-video-out.mp4", effect->id, &error);
            if (run.fps <= 0) {
                md << "| " << size.name << " | " << error << " | | | | | | |\n";
                continue;
            }
            const VideoStats& s = run.stats;
            snprintf(line, sizeof line, "| %s | tavfx %s | %.1f | %.2f | %.0f %% | %.0f %% | %.0f %% | %.0f %% |\n",
                     size.name, effect->name, run.fps, floorFps > 0 ? run.fps / floorFps : 0,
                     100 * s.decodeMs / s.totalMs, 100 * s.drawMs / s.totalMs, 100 * s.readbackMs / s.totalMs,
                     100 * s.encodeMs / s.totalMs);
            md << line;
        }
    }
    md << "\nThe stages run on threads of their own, so each share is the part of the run that stage was busy; "
          "they add up to more than 100 %. llvmpipe renders on the same cores the encoder uses.\n";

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
            ffmpeg("-i " + source + " " + ENCODE + " bench-psnr-floor.mp4") < 0 ||
            runTavfx(source, "bench-psnr-normal.mp4", 0, &error).fps <= 0) {
            md << "| " << clip.name << " | cannot measure | |\n";
            continue;
        }
        snprintf(line, sizeof line, "| %s | %.2f | %.2f |\n", clip.name, psnr("bench-psnr-normal.mp4", source),
                 psnr("bench-psnr-floor.mp4", source));
        md << line;
    }
    md << "\nAt full saturation the pattern's bars hold colours outside the RGB cube once encoded. The normal "
          "effect keeps them where the context renders to half float (ES 3, as here); in RGBA8, as every other "
          "effect draws and on ES 2, they are clamped, which costs about 2 dB at full saturation and under 1 dB at "
          "75 %.\n";
}
