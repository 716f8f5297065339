// tavfx video: a clip through the library's frame path, frame by frame as
// the camera app's preview draws it, decoded and encoded with FFmpeg's
// libraries. Frames stream through: memory stays flat however long the clip.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct VideoOptions {
    std::string input;
    std::string output;        // its name picks the container (-: MPEG-TS on standard output)
    int standardOutput = 1;    // the descriptor "-" writes to: tavfx keeps one of its own, out of plug-ins' reach
    std::string codec;         // h264, hevc or vp9; empty: H.264 where the container takes it, else its own
    int crf = -1;              // the encoder's constant quality; -1: its default here
    std::string preset;        // x264's and x265's speed presets; empty: fast
    std::vector<int> effects;  // effect ids, switched every switchEvery frames when more than one
    int switchEvery = 30;
    bool noAudio = false;      // drop the audio streams instead of copying or re-encoding them
    bool progress = false;     // frames, fps and time left on stderr
    bool verbose = false;      // FFmpeg's own messages too; else errors are ours, one line
    // Called on the calling thread after each frame is drawn, with the count
    // so far: a test stops a run at a frame it knows. The tool sets none.
    std::function<void(long frames)> afterFrame;
    // Makes a GL context current and starts the library, false with one
    // line in *error; called once, on the calling thread, before the first
    // frame drawn through GL. Unset: the caller has done both.
    std::function<bool(std::string* error)> startGl;
};

// Where the time went, in milliseconds, over all frames. Decode, GL work,
// conversion back and encode run on threads of their own, so their sum may
// exceed totalMs.
struct VideoStats {
    long frames = 0;
    double decodeMs = 0;    // reading, decoding, the side streams, the normal effect's turn or conversion
    double drawMs = 0;      // conversion to RGBA and the effect, in GL or a CPU kernel, for effects other than normal
    double readbackMs = 0;
    double convertMs = 0;   // drawn pictures back to the encoder's planes
    double encodeMs = 0;
    double totalMs = 0;
    std::vector<std::string> notes;  // what was changed on the way: a turn, a crop, a re-encoded stream
};

// GL is only called on the calling thread, and only for frames an effect
// draws through it: normal's never do, nor those of a kernel on the planes. The output appears whole or not at all (see
// writeImage). Returns false with one line in *error.
bool processVideo(const VideoOptions& options, VideoStats* stats, std::string* error);

// The effect that frame k of a clip is drawn with.
inline int effectOfFrame(const VideoOptions& options, long frame) {
    size_t count = options.effects.size();
    return options.effects[count > 1 ? static_cast<size_t>(frame / options.switchEvery) % count : 0];
}
