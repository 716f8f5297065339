// Clips made by code for the video tests and the benchmark: flat frames of
// a colour that changes every frame, losslessly encoded (FFV1, Matroska).
#pragma once

#include <string>

struct Rgb {
    int r, g, b;
};

// Frame k of the test clips.
Rgb colourOf(int k);

// A clip of `frames` flat frames at 25 fps, with a PCM audio track of
// `audioPackets` packets when asked. False when FFmpeg cannot make it.
bool writeClip(const std::string& path, int width, int height, int frames, int audioPackets);
