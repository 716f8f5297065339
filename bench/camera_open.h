// Camera open and the first frame after a switch, each sample in a fresh
// process (frame_bench run again with --child), since what the driver has
// compiled lives as long as the context and, with its disk cache on, on disk.
#pragma once

#include <string>
#include <vector>

// Runs the child side when argv[1] is "--child" and returns its exit status;
// -1 when this process is no child.
int runBenchChild(int argc, char** argv);

// llvmpipe's rasteriser threads in this process, counted, and where the
// number comes from.
int llvmpipeThreadCount();
std::string llvmpipeThreadSource();

// Per effect of BENCH_EFFECTS, medians over processes.
struct SwitchFigures {
    std::vector<double> steadyMs;
    std::vector<double> firstMs;
    std::vector<double> ratio;  // first frame over the steady frame, per process
};

// Runs the children and returns the markdown for camera open (beside the
// start-up's fragment shaders in shaderDirectory built bare), the switches and
// the frames while the deferred warm-up runs; *chart gets the switches into a
// window surface with the shader cache off.
std::string measureCameraOpenAndSwitches(const std::string& shaderDirectory, SwitchFigures* chart);
