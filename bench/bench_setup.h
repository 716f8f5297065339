// What both benchmark programs share: the camera app's start with the
// example plug-in, the effects measured, and one frame as the app draws it.
#pragma once

#include <GLES2/gl2.h>

#include <chrono>
#include <string>
#include <vector>

#include "host/egl_context.h"

struct BenchEffect {
    int id;
    const char* name;
};
extern const BenchEffect BENCH_EFFECTS[16];
extern const float BENCH_TEX_COORDS[8];
extern const char BENCH_PLUGIN_FILE[];     // the duotone example, in slot 8
extern const char BENCH_PLUGIN_PACKAGE[];

// A context and a started library (full mode, eight built-in filters,
// duotone in slot 8, the default overlays) for the life of the object.
struct BenchSession {
    EglContext egl;
    bool started = false;
    bool start(std::string* error);
    ~BenchSession();
};

// A width x height target and a camera image of the same size.
struct BenchFrame {
    int width = 0;
    int height = 0;
    RenderTarget target;
    GLuint camera = 0;
    float matrix[16];
    float rect[4];
};
void beginBenchFrame(BenchFrame* frame, int width, int height);
// The same drawn into the default framebuffer of a width x height pbuffer, as
// a preview draws into its window surface (useWindowSurface).
bool beginWindowBenchFrame(EglContext* egl, BenchFrame* frame, int width, int height);
void endBenchFrame(BenchFrame* frame);
void selectBenchEffect(const BenchFrame& frame, int id);
// One frame as the app draws it; drawBenchFrame finishes it too, so the
// rasterising is counted.
void renderBenchFrame(const BenchFrame& frame);
void drawBenchFrame(const BenchFrame& frame);

// Runs this program again as "self --child" with the environment changed
// (NAME=VALUE set, NAME alone unset) and gives its first line of output;
// false when it fails.
bool childLine(const char* self, const std::vector<std::string>& environment, std::string* line);

// Milliseconds since start, and the median of values (0 for none).
double msSince(std::chrono::steady_clock::time_point start);
double median(std::vector<double> values);
