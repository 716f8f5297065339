// tavfx video, run as a user runs it, on clips the tests make and read back
// with FFmpeg's libraries.
#include <gtest/gtest.h>
#include <ctype.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "host/effect_catalog.h"
#include "host/egl_context.h"
#include "host/library_start.h"
#include "effects/internal/internal_effect.h"
#include "host/video/cpu_effect.h"
#include "host/video/effect_draw.h"
#include "host/video/output.h"
#include "host/video/video.h"
#include "render/frame.h"
#include "tests/support/clips.h"
#include "tests/support/tool_run.h"

namespace {

// One decoded frame, its chroma brought to full size (nearest sample).
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> planes[3];  // Y, Cb, Cr
    int at(int plane, int x, int y) const { return planes[plane][size_t(y) * size_t(width) + size_t(x)]; }
};

// Tags by lower-case key: Matroska writes them upper-case.
using Tags = std::map<std::string, std::string>;

Tags tagsOf(const AVDictionary* dictionary) {
    Tags tags;
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
        std::string key = entry->key;
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(tolower(c)); });
        tags[key] = entry->value;
    }
    return tags;
}

std::string tag(const Tags& tags, const char* key) {
    auto found = tags.find(key);
    return found != tags.end() ? found->second : "";
}

struct StreamInfo {
    AVMediaType type;
    std::string codec;
    int channels = 0;
    std::vector<double> pts;  // of every packet, seconds, in file order
    double end = 0;           // latest pts + duration, seconds
    Tags metadata;
};

struct Clip {
    std::vector<Picture> frames;
    std::vector<double> framePts;  // seconds, in display order
    int width = 0;
    int height = 0;
    std::string pixelFormat;
    AVRational frameRate{0, 1};
    std::string videoCodec;
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    bool displayMatrix = false;
    double videoEnd = 0;  // where the last frame ends, seconds, as the container says
    double duration = 0;  // the container's, seconds
    int video = -1;
    std::vector<StreamInfo> streams;
    Tags metadata;

    int count(AVMediaType type) const {
        return int(std::count_if(streams.begin(), streams.end(), [&](const StreamInfo& s) { return s.type == type; }));
    }
    const StreamInfo* first(AVMediaType type) const {
        for (const StreamInfo& s : streams) {
            if (s.type == type) return &s;
        }
        return nullptr;
    }
};

Clip readClip(const std::string& path) {
    Clip clip;
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0) return clip;
    avformat_find_stream_info(in, nullptr);
    clip.metadata = tagsOf(in->metadata);
    clip.duration = in->duration != AV_NOPTS_VALUE ? double(in->duration) / AV_TIME_BASE : 0;
    const AVCodec* codec = nullptr;
    int video = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        StreamInfo info;
        info.type = in->streams[i]->codecpar->codec_type;
        info.codec = avcodec_get_name(in->streams[i]->codecpar->codec_id);
        info.channels = in->streams[i]->codecpar->ch_layout.nb_channels;
        info.metadata = tagsOf(in->streams[i]->metadata);
        clip.streams.push_back(info);
    }
    if (video < 0) {
        avformat_close_input(&in);
        return clip;
    }
    clip.video = video;
    AVStream* stream = in->streams[video];
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, stream->codecpar);
    decoder->pkt_timebase = stream->time_base;
    avcodec_open2(decoder, codec, nullptr);
    clip.width = decoder->width;
    clip.height = decoder->height;
    clip.pixelFormat = av_get_pix_fmt_name(decoder->pix_fmt) ? av_get_pix_fmt_name(decoder->pix_fmt) : "";
    clip.frameRate = stream->avg_frame_rate;
    clip.videoCodec = codec->name;
    clip.matrix = stream->codecpar->color_space;
    clip.range = stream->codecpar->color_range;
    clip.primaries = stream->codecpar->color_primaries;
    clip.transfer = stream->codecpar->color_trc;
    clip.displayMatrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr) != nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* convert = nullptr;
    auto drain = [&]() {
        while (avcodec_receive_frame(decoder, frame) == 0) {
            Picture picture;
            picture.width = frame->width;
            picture.height = frame->height;
            convert = sws_getCachedContext(convert, frame->width, frame->height, AVPixelFormat(frame->format),
                                           frame->width, frame->height, AV_PIX_FMT_YUV444P, SWS_POINT, nullptr,
                                           nullptr, nullptr);
            uint8_t* planes[3];
            int strides[3];
            for (int p = 0; p < 3; ++p) {
                picture.planes[p].resize(size_t(frame->width) * size_t(frame->height));
                planes[p] = picture.planes[p].data();
                strides[p] = frame->width;
            }
            sws_scale(convert, frame->data, frame->linesize, 0, frame->height, planes, strides);
            clip.frames.push_back(std::move(picture));
            clip.framePts.push_back(double(frame->best_effort_timestamp) * av_q2d(stream->time_base));
        }
    };
    while (av_read_frame(in, packet) >= 0) {
        StreamInfo& info = clip.streams[size_t(packet->stream_index)];
        double base = av_q2d(in->streams[packet->stream_index]->time_base);
        if (packet->pts != AV_NOPTS_VALUE) {
            info.pts.push_back(double(packet->pts) * base);
            info.end = std::max(info.end, double(packet->pts + packet->duration) * base);
        }
        if (packet->stream_index == video) {
            avcodec_send_packet(decoder, packet);
            drain();
        }
        av_packet_unref(packet);
    }
    avcodec_send_packet(decoder, nullptr);
    drain();
    // MP4 keeps a track duration, Matroska a DURATION tag; else the packets say.
    int hours = 0, minutes = 0;
    double seconds = 0;
    if (stream->duration != AV_NOPTS_VALUE) {
        clip.videoEnd = double(stream->start_time + stream->duration) * av_q2d(stream->time_base);
    } else if (sscanf(tag(tagsOf(stream->metadata), "duration").c_str(), "%d:%d:%lf", &hours, &minutes,
                      &seconds) == 3) {
        clip.videoEnd = hours * 3600.0 + minutes * 60.0 + seconds;
    } else {
        clip.videoEnd = clip.streams[size_t(video)].end;
    }
    sws_freeContext(convert);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&in);
    return clip;
}

// Nothing in the test's folder but what the test put there.
int entries(const std::string& dir) {
    int n = 0;
    FILE* listing = popen(("ls -A " + dir).c_str(), "r");
    char name[512];
    while (listing != nullptr && fgets(name, sizeof name, listing) != nullptr) ++n;
    if (listing != nullptr) pclose(listing);
    return n;
}

// --- The colour formulas (ITU-R BT.601 and BT.709), independent of the tool

struct Weights {
    double kr, kb;
};
constexpr Weights BT601{0.299, 0.114};
constexpr Weights BT709{0.2126, 0.0722};

struct Yuv {
    double y, u, v;  // 8-bit codes, limited range
};

Rgb toRgb(Yuv c, Weights w) {
    double kg = 1 - w.kr - w.kb;
    double y = (c.y - 16) / 219, cb = (c.u - 128) / 224, cr = (c.v - 128) / 224;
    auto code = [](double v) { return int(lround(std::min(1.0, std::max(0.0, v)) * 255)); };
    return {code(y + 2 * (1 - w.kr) * cr), code(y - 2 * w.kb * (1 - w.kb) / kg * cb - 2 * w.kr * (1 - w.kr) / kg * cr),
            code(y + 2 * (1 - w.kb) * cb)};
}

Yuv toYuv(Rgb c, Weights w) {
    double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
    double y = w.kr * r + (1 - w.kr - w.kb) * g + w.kb * b;
    return {16 + 219 * y, 128 + 224 * (b - y) / (2 * (1 - w.kb)), 128 + 224 * (r - y) / (2 * (1 - w.kr))};
}

// Sepia: red row 0.393 R + 0.769 G + 0.189 B, green 0.349 R + 0.686 G +
// 0.168 B, blue 0.272 R + 0.534 G + 0.131 B, each clamped to 1.
Rgb sepia(Rgb c) {
    auto clamp = [](double v) { return int(lround(std::min(v, 255.0))); };
    return {clamp(0.393 * c.r + 0.769 * c.g + 0.189 * c.b), clamp(0.349 * c.r + 0.686 * c.g + 0.168 * c.b),
            clamp(0.272 * c.r + 0.534 * c.g + 0.131 * c.b)};
}

// Gray is the luma 0.299 R + 0.587 G + 0.114 B.
Rgb gray(Rgb c) {
    int y = int(lround(std::min(255.0, 0.299 * c.r + 0.587 * c.g + 0.114 * c.b)));
    return {y, y, y};
}

Rgb pixel(const Picture& picture, int x, int y, Weights w) {
    return toRgb({double(picture.at(0, x, y)), double(picture.at(1, x, y)), double(picture.at(2, x, y))}, w);
}

using VideoTest = ToolTest;

// The centre pixel of every frame against its expected colour; H.264 at
// crf 18 and the round trip through 4:2:0 keep flat frames within 6 steps.
void expectFrames(const Clip& clip, int count, Rgb (*expected)(int k)) {
    ASSERT_EQ(int(clip.frames.size()), count);
    for (int k = 0; k < count; ++k) {
        Rgb got = pixel(clip.frames[size_t(k)], clip.width / 2, clip.height / 2, BT601);
        Rgb want = expected(k);
        EXPECT_NEAR(got.r, want.r, 6) << "frame " << k;
        EXPECT_NEAR(got.g, want.g, 6) << "frame " << k;
        EXPECT_NEAR(got.b, want.b, 6) << "frame " << k;
    }
}

TEST_F(VideoTest, NormalEffectGivesBackEveryFrameWithItsRateSizeAndAudio) {
    ASSERT_TRUE(writeClip(path("clip.mkv"), 64, 48, 24, 30));
    ToolRun run = tavfx("video --effect normal --input " + path("clip.mkv") + " --output " + path("out.mkv"));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("24 frames"), std::string::npos) << run.output;
    Clip input = readClip(path("clip.mkv"));
    Clip output = readClip(path("out.mkv"));
    EXPECT_EQ(output.videoCodec, "h264");
    EXPECT_EQ(output.width, 64);
    EXPECT_EQ(output.height, 48);
    EXPECT_EQ(av_cmp_q(output.frameRate, input.frameRate), 0);
    ASSERT_NE(output.first(AVMEDIA_TYPE_AUDIO), nullptr);
    EXPECT_EQ(output.first(AVMEDIA_TYPE_AUDIO)->codec, "pcm_s16le");
    EXPECT_EQ(output.first(AVMEDIA_TYPE_AUDIO)->pts.size(), input.first(AVMEDIA_TYPE_AUDIO)->pts.size());
    expectFrames(output, 24, [](int k) { return colourOf(k); });
}

Rgb switched(int k) {
    Rgb c = colourOf(k);
    switch ((k / 4) % 3) {
        case 0: return c;
        case 1: return gray(c);
        default: return sepia(c);
    }
}

TEST_F(VideoTest, SwitchedEffectsShowOnTheFramesSelectedForThem) {
    ASSERT_TRUE(writeClip(path("clip.mkv"), 48, 32, 24, 0));
    ToolRun run = tavfx("video --effects normal,gray,sepia --switch-every 4 --input " + path("clip.mkv") +
                        " --output " + path("out.mkv"));
    ASSERT_EQ(run.status, 0) << run.output;
    expectFrames(readClip(path("out.mkv")), 24, switched);
}

// --- Orientation

// The test picture: four quadrants of different colours.
constexpr Rgb RED{230, 30, 30}, GREEN{30, 200, 60}, BLUE{40, 50, 220}, WHITE{235, 235, 235};

struct OrientationCase {
    const char* name;
    int clockwise;  // the turn the player makes, as a phone's rotate tag says it
    bool mirrored;  // shown mirrored left to right after the turn
    Rgb topLeft, topRight, bottomLeft, bottomRight;  // worked out by hand from the turn
    AVPixelFormat format = AV_PIX_FMT_YUV444P;         // of the source, kept in the output
};

// The source is 64x32: red top left, green top right, blue bottom left,
// white bottom right.
const OrientationCase ORIENTATIONS[] = {
    {"Upright", 0, false, RED, GREEN, BLUE, WHITE},
    // A clockwise quarter turn brings the left column to the top row.
    {"Rotate90", 90, false, BLUE, RED, WHITE, GREEN},
    {"Rotate180", 180, false, WHITE, BLUE, GREEN, RED},
    {"Rotate270", 270, false, GREEN, WHITE, RED, BLUE},
    {"Mirrored", 0, true, GREEN, RED, WHITE, BLUE},
    // Turned, then mirrored: the picture reflected about its main diagonal.
    {"Rotate90Mirrored", 90, true, RED, BLUE, GREEN, WHITE},
    // Subsampled chroma turns with its luma; 10-bit samples are two bytes.
    {"Rotate90Yuv420", 90, false, BLUE, RED, WHITE, GREEN, AV_PIX_FMT_YUV420P},
    {"Rotate270MirroredYuv420p10", 270, true, WHITE, GREEN, BLUE, RED, AV_PIX_FMT_YUV420P10LE},
};

class VideoOrientationTest : public ToolTest, public ::testing::WithParamInterface<OrientationCase> {};

TEST_P(VideoOrientationTest, FramesAreTurnedUprightBeforeTheEffectAndWrittenWithoutRotation) {
    const OrientationCase& c = GetParam();
    ClipShape shape;
    shape.width = 64;
    shape.height = 32;
    shape.frames = 3;
    shape.codec = AV_CODEC_ID_H264;
    shape.pixelFormat = c.format;
    shape.paint = [](int, int x, int y) { return y < 16 ? (x < 32 ? RED : GREEN) : (x < 32 ? BLUE : WHITE); };
    shape.displayMatrix = true;
    av_display_rotation_set(shape.matrix3x3, c.clockwise);  // the setter takes the clockwise angle
    av_display_matrix_flip(shape.matrix3x3, c.mirrored, 0);
    ASSERT_TRUE(writeClip(path("clip.mp4"), shape));
    ToolRun run = tavfx("video --effect normal --input " + path("clip.mp4") + " --output " + path("out.mp4"));
    ASSERT_EQ(run.status, 0) << run.output;
    Clip out = readClip(path("out.mp4"));
    bool turned = c.clockwise % 180 != 0;
    EXPECT_EQ(out.width, turned ? 32 : 64);
    EXPECT_EQ(out.height, turned ? 64 : 32);
    EXPECT_FALSE(out.displayMatrix);
    EXPECT_EQ(out.pixelFormat, av_get_pix_fmt_name(c.format));
    ASSERT_EQ(out.frames.size(), 3u);
    const Picture& picture = out.frames[1];
    int qx = out.width / 4, qy = out.height / 4;  // quadrant centres
    const struct {
        const char* corner;
        int x, y;
        Rgb want;
    } checks[] = {{"top left", qx, qy, c.topLeft},
                  {"top right", 3 * qx, qy, c.topRight},
                  {"bottom left", qx, 3 * qy, c.bottomLeft},
                  {"bottom right", 3 * qx, 3 * qy, c.bottomRight}};
    for (const auto& check : checks) {
        Rgb got = pixel(picture, check.x, check.y, BT601);
        EXPECT_NEAR(got.r, check.want.r, 8) << check.corner;
        EXPECT_NEAR(got.g, check.want.g, 8) << check.corner;
        EXPECT_NEAR(got.b, check.want.b, 8) << check.corner;
    }
    if (c.clockwise != 0 || c.mirrored) {
        EXPECT_NE(run.output.find("upright"), std::string::npos) << run.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Turns, VideoOrientationTest, ::testing::ValuesIn(ORIENTATIONS),
                         [](const ::testing::TestParamInfo<OrientationCase>& info) { return info.param.name; });

// The lens bends the picture as it is shown: a clip stored sideways with a
// quarter turn gives what the same picture stored upright gives.
TEST_F(VideoTest, EffectsSeeThePictureAsItIsShown) {
    auto upright = [](int, int x, int y) { return Rgb{x * 7, y * 4, 255 - x * 3}; };  // 32x64, portrait
    ClipShape portrait, sideways;
    portrait.width = 32, portrait.height = 64, portrait.frames = 2, portrait.paint = upright;
    sideways.width = 64, sideways.height = 32, sideways.frames = 2;
    // Turned 90 degrees clockwise, source pixel (x, y) shows at (31 - y, x).
    sideways.paint = [upright](int k, int x, int y) { return upright(k, 31 - y, x); };
    sideways.displayMatrix = true;
    av_display_rotation_set(sideways.matrix3x3, 90);
    for (ClipShape* shape : {&portrait, &sideways}) {
        shape->codec = AV_CODEC_ID_H264;
        shape->pixelFormat = AV_PIX_FMT_YUV444P;
    }
    ASSERT_TRUE(writeClip(path("portrait.mp4"), portrait));
    ASSERT_TRUE(writeClip(path("sideways.mp4"), sideways));
    for (const char* name : {"portrait", "sideways"}) {
        ToolRun run = tavfx(std::string("video --effect fisheye --input ") + path(name) + ".mp4 --output " +
                            path(name) + "-out.mkv");
        ASSERT_EQ(run.status, 0) << run.output;
    }
    Clip a = readClip(path("portrait-out.mkv")), b = readClip(path("sideways-out.mkv"));
    ASSERT_EQ(b.width, 32);
    ASSERT_EQ(b.height, 64);
    ASSERT_EQ(a.frames.size(), 2u);
    ASSERT_EQ(b.frames.size(), 2u);
    int worst = 0;
    for (int p = 0; p < 3; ++p) {
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 32; ++x)
                worst = std::max(worst, abs(a.frames[1].at(p, x, y) - b.frames[1].at(p, x, y)));
        }
    }
    EXPECT_LE(worst, 3) << "the lens saw the stored picture, not the shown one";
}

// --- Time

// Timestamps of a clip whose frame gaps vary between 20 and 100 ms.
std::vector<int64_t> variableTimestamps(int frames, int64_t start) {
    std::vector<int64_t> pts;
    int64_t at = start;
    for (int k = 0; k < frames; ++k) {
        pts.push_back(at);
        at += 20 + (k * 37) % 81;
    }
    return pts;
}

struct TimeCase {
    const char* name;
    const char* output;
    int64_t start;      // ms
    // Where the last frame's end is read back: Matroska's DURATION tag. MPEG-TS
    // has no place for it; MP4's track duration leaves out the B-frame delay
    // of its edit list, and its movie duration spans the audio too, so MP4's
    // end is checked on a clip without audio below.
    bool checkEnd;
};

const TimeCase TIME_CASES[] = {
    {"VariableRateMkv", "out.mkv", 0, true},
    {"VariableRateMp4", "out.mp4", 0, false},
    {"VariableRateTs", "out.ts", 0, false},
    {"OffsetStartMkv", "out.mkv", 3000, true},
    {"OffsetStartMp4", "out.mp4", 3000, false},
    {"OffsetStartMov", "out.mov", 3000, false},
    {"OffsetStartTs", "out.ts", 3000, false},
};

class VideoTimeTest : public ToolTest, public ::testing::WithParamInterface<TimeCase> {};

// Every frame keeps its timestamp (packet by packet) and duration, the start
// stays where it was, and the audio stays with the video.
TEST_P(VideoTimeTest, EveryFrameKeepsItsTimestampAndTheAudioStaysInSync) {
    const TimeCase& c = GetParam();
    ClipShape shape;
    shape.frames = 40;
    shape.timeBase = AVRational{1, 1000};
    shape.pts = variableTimestamps(shape.frames, c.start);
    shape.audio = {AV_CODEC_ID_AAC};
    shape.container = "matroska";
    ASSERT_TRUE(writeClip(path("clip.mkv"), shape));
    ToolRun run = tavfx("video --input " + path("clip.mkv") + " --output " + path(c.output));
    ASSERT_EQ(run.status, 0) << run.output;
    Clip in = readClip(path("clip.mkv"));
    Clip out = readClip(path(c.output));
    ASSERT_EQ(out.framePts.size(), in.framePts.size());
    for (size_t k = 0; k < in.framePts.size(); ++k) {
        EXPECT_NEAR(out.framePts[k], in.framePts[k], 0.0006) << "frame " << k;
    }
    std::vector<double> inPackets = in.streams[size_t(in.video)].pts, outPackets = out.streams[size_t(out.video)].pts;
    std::sort(inPackets.begin(), inPackets.end());
    std::sort(outPackets.begin(), outPackets.end());
    ASSERT_EQ(outPackets.size(), inPackets.size());
    for (size_t k = 0; k < inPackets.size(); ++k) EXPECT_NEAR(outPackets[k], inPackets[k], 0.0006) << "packet " << k;
    EXPECT_NEAR(in.framePts.front(), double(c.start) / 1000, 0.2);  // the clip starts where it was made to
    if (c.checkEnd) {
        EXPECT_NEAR(out.videoEnd, in.videoEnd, 0.0015);
    }
    const StreamInfo* inAudio = in.first(AVMEDIA_TYPE_AUDIO);
    const StreamInfo* outAudio = out.first(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(outAudio, nullptr);
    const double audioFrame = 1024.0 / 8000;
    EXPECT_NEAR(*std::min_element(outAudio->pts.begin(), outAudio->pts.end()),
                *std::min_element(inAudio->pts.begin(), inAudio->pts.end()), audioFrame);
    EXPECT_NEAR(outAudio->end, inAudio->end, audioFrame);
}

INSTANTIATE_TEST_SUITE_P(Clips, VideoTimeTest, ::testing::ValuesIn(TIME_CASES),
                         [](const ::testing::TestParamInfo<TimeCase>& info) { return info.param.name; });

TEST_F(VideoTest, EveryFrameComesOutAndTheLastKeepsItsDuration) {
    ClipShape shape;
    shape.frames = 50;  // 2 s at 25 fps
    shape.container = "matroska";
    ASSERT_TRUE(writeClip(path("clip.mkv"), shape));
    for (const char* name : {"out.mp4", "out.mkv"}) {
        ToolRun run = tavfx("video --input " + path("clip.mkv") + " --output " + path(name));
        ASSERT_EQ(run.status, 0) << run.output;
        Clip out = readClip(path(name));
        EXPECT_EQ(out.frames.size(), 50u) << name;
        EXPECT_NEAR(out.videoEnd, 2.0, 0.001) << name;
    }
    // At a varying rate the last frame lasts as long as the one before it
    // (the source says no more); MP4's movie duration shows where it ends.
    shape.frames = 40;
    shape.timeBase = AVRational{1, 1000};
    shape.pts = variableTimestamps(shape.frames, 0);
    ASSERT_TRUE(writeClip(path("vfr.mkv"), shape));
    ToolRun run = tavfx("video --input " + path("vfr.mkv") + " --output " + path("vfr.mp4"));
    ASSERT_EQ(run.status, 0) << run.output;
    Clip out = readClip(path("vfr.mp4"));
    ASSERT_EQ(out.frames.size(), 40u);
    double lastGap = double(shape.pts[39] - shape.pts[38]) / 1000;
    EXPECT_NEAR(out.duration, double(shape.pts[39]) / 1000 + lastGap, 0.0015);
}

struct OneFrameCase {
    const char* name;
    const char* file;
    const char* muxer;
    AVCodecID codec;
    AVPixelFormat format;
};

const OneFrameCase ONE_FRAME_CASES[] = {
    {"Png", "one.png", "image2", AV_CODEC_ID_PNG, AV_PIX_FMT_RGB24},
    {"Jpeg", "one.jpg", "image2", AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ420P},
    {"Y4m", "one.y4m", "yuv4mpegpipe", AV_CODEC_ID_WRAPPED_AVFRAME, AV_PIX_FMT_YUV420P},
};

class VideoOneFrameTest : public ToolTest, public ::testing::WithParamInterface<OneFrameCase> {};

TEST_P(VideoOneFrameTest, OneFrameInGivesAOneFrameClipThatPlays) {
    const OneFrameCase& c = GetParam();
    ClipShape shape;
    shape.frames = 1;
    shape.codec = c.codec;
    shape.pixelFormat = c.format;
    shape.container = c.muxer;
    ASSERT_TRUE(writeClip(path(c.file), shape));
    ToolRun run = tavfx("video --input " + path(c.file) + " --output " + path("out.mp4"));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(": 1 frames"), std::string::npos) << run.output;
    Clip out = readClip(path("out.mp4"));
    ASSERT_EQ(out.frames.size(), 1u);
    EXPECT_NEAR(out.videoEnd, 0.04, 0.001);  // one frame at 25 fps
    Rgb got = pixel(out.frames[0], 32, 24, BT601), want = colourOf(0);
    EXPECT_NEAR(got.r, want.r, 6);
    EXPECT_NEAR(got.g, want.g, 6);
    EXPECT_NEAR(got.b, want.b, 6);
}

INSTANTIATE_TEST_SUITE_P(Inputs, VideoOneFrameTest, ::testing::ValuesIn(ONE_FRAME_CASES),
                         [](const ::testing::TestParamInfo<OneFrameCase>& info) { return info.param.name; });

// An RGBA picture whose rows the decoder pads (63 pixels: 252 bytes in
// rows of 256) reaches the lens row for row: the same picture in RGB, which
// is converted on the way, comes out the same.
TEST_F(VideoTest, AnRgbaPictureOfOddWidthReachesTheEffectRowForRow) {
    ClipShape shape;
    shape.width = 63;
    shape.height = 21;
    shape.frames = 1;
    shape.codec = AV_CODEC_ID_PNG;
    shape.container = "image2";
    shape.paint = [](int, int x, int y) { return Rgb{x * 4, 20 + y * 10, 200 - x * 3}; };
    const AVPixelFormat formats[2] = {AV_PIX_FMT_RGBA, AV_PIX_FMT_RGB24};
    Clip out[2];
    for (int i = 0; i < 2; ++i) {
        shape.pixelFormat = formats[i];
        std::string name = "one" + std::to_string(i);
        ASSERT_TRUE(writeClip(path((name + ".png").c_str()), shape));
        ToolRun run = tavfx("video --effect fisheye --input " + path((name + ".png").c_str()) + " --output " +
                            path((name + ".mkv").c_str()));
        ASSERT_EQ(run.status, 0) << run.output;
        out[i] = readClip(path((name + ".mkv").c_str()));
        ASSERT_EQ(out[i].frames.size(), 1u);
        ASSERT_EQ(out[i].width, 63);
    }
    int worst = 0;
    for (int p = 0; p < 3; ++p) {
        for (int y = 0; y < 21; ++y) {
            for (int x = 0; x < 63; ++x) {
                worst = std::max(worst, abs(out[0].frames[0].at(p, x, y) - out[1].frames[0].at(p, x, y)));
            }
        }
    }
    EXPECT_LE(worst, 3) << "the RGBA picture reached the lens sheared";
}

// Widths whose tight RGBA rows swscale's vector code stops short of (322:
// its last 2 pixels; 1076: 4) are drawn to the last column, on the CPU and
// in GL, as is a width it fills (320).
TEST_F(VideoTest, EveryColumnOfThePictureIsDrawn) {
    for (int width : {320, 322, 1076}) {
        ASSERT_TRUE(writeClip(path("clip.mkv"), width, 16, 2, 0));
        for (const char* draw : {"cpu", "gl"}) {
            setenv("TAVFX_VIDEO_DRAW", draw, 1);
            ToolRun run = tavfx("video --effect sepia --crf 0 --input " + path("clip.mkv") + " --output " +
                                path("out.mkv"));
            unsetenv("TAVFX_VIDEO_DRAW");
            ASSERT_EQ(run.status, 0) << run.output;
            Clip out = readClip(path("out.mkv"));
            ASSERT_EQ(out.frames.size(), 2u);
            ASSERT_EQ(out.width, width);
            for (int k = 0; k < 2; ++k) {
                Rgb want = sepia(colourOf(k));
                for (int x : {0, width / 2, width - 2, width - 1}) {
                    Rgb got = pixel(out.frames[size_t(k)], x, 8, BT601);
                    EXPECT_NEAR(got.r, want.r, 4) << width << " " << draw << " frame " << k << " column " << x;
                    EXPECT_NEAR(got.g, want.g, 4) << width << " " << draw << " frame " << k << " column " << x;
                    EXPECT_NEAR(got.b, want.b, 4) << width << " " << draw << " frame " << k << " column " << x;
                }
            }
        }
    }
}

// --- Colour

// Colour bars written straight as codes, 4:4:4 so every bar is exact.
const Yuv BARS[] = {{180, 100, 160}, {120, 170, 90}, {60, 140, 200}, {200, 128, 128}, {90, 80, 110}, {150, 190, 70}};
constexpr int BAR_COUNT = int(sizeof BARS / sizeof BARS[0]);

// Two frames of bars side by side, limited range, tagged with matrix.
ClipShape barClip(int width, int height, AVColorSpace matrix, const std::vector<Yuv>& bars) {
    ClipShape shape;
    shape.width = width;
    shape.height = height;
    shape.frames = 2;
    shape.pixelFormat = AV_PIX_FMT_YUV444P;
    shape.matrix = matrix;
    shape.range = matrix == AVCOL_SPC_UNSPECIFIED ? AVCOL_RANGE_UNSPECIFIED : AVCOL_RANGE_MPEG;
    shape.container = "matroska";
    shape.paintYuv = [bars](int, AVFrame* frame) {
        for (int p = 0; p < 3; ++p) {
            for (int y = 0; y < frame->height; ++y) {
                for (int x = 0; x < frame->width; ++x) {
                    const Yuv& bar = bars[size_t(x) * bars.size() / size_t(frame->width)];
                    frame->data[p][y * frame->linesize[p] + x] = uint8_t(p == 0 ? bar.y : p == 1 ? bar.u : bar.v);
                }
            }
        }
    };
    return shape;
}

// The bar's centre in plane p of a clip's second frame.
int barCode(const Clip& clip, int bar, int count, int p) {
    return clip.frames[1].at(p, (2 * bar + 1) * clip.width / (2 * count), clip.height / 2);
}

struct ColourCase {
    const char* name;
    int width, height;
    AVColorSpace tagged;
    Weights expected;       // the matrix the source means
    AVColorSpace outMatrix;  // the output's tag
};

const ColourCase COLOUR_CASES[] = {
    {"Bt709Tagged", 1280, 720, AVCOL_SPC_BT709, BT709, AVCOL_SPC_BT709},
    {"Bt601Tagged", 640, 480, AVCOL_SPC_SMPTE170M, BT601, AVCOL_SPC_SMPTE170M},
    {"Bt601TaggedAtHd", 1280, 720, AVCOL_SPC_BT470BG, BT601, AVCOL_SPC_BT470BG},
    // Untagged: BT.709 at HD sizes, BT.601 below, as FFmpeg guesses.
    {"UntaggedHd", 1280, 720, AVCOL_SPC_UNSPECIFIED, BT709, AVCOL_SPC_BT709},
    {"UntaggedSd", 640, 480, AVCOL_SPC_UNSPECIFIED, BT601, AVCOL_SPC_SMPTE170M},
};

class VideoColourTest : public ToolTest, public ::testing::WithParamInterface<ColourCase> {};

// Sepia on the bars: decoded with the source's matrix, encoded with the same
// one and tagged so. Codes within 3: two 8-bit RGB steps and the encoder.
TEST_P(VideoColourTest, FramesAreConvertedWithTheStreamsMatrixAndTaggedWithIt) {
    const ColourCase& c = GetParam();
    ASSERT_TRUE(writeClip(path("bars.mkv"), barClip(c.width, c.height, c.tagged, {BARS, BARS + BAR_COUNT})));
    ToolRun run = tavfx("video --effect sepia --input " + path("bars.mkv") + " --output " + path("out.mp4"));
    ASSERT_EQ(run.status, 0) << run.output;
    Clip out = readClip(path("out.mp4"));
    EXPECT_EQ(out.matrix, c.outMatrix);
    EXPECT_EQ(out.range, AVCOL_RANGE_MPEG);
    EXPECT_NE(out.primaries, AVCOL_PRI_UNSPECIFIED);
    EXPECT_EQ(out.pixelFormat, "yuv444p");
    ASSERT_EQ(out.frames.size(), 2u);
    for (int b = 0; b < BAR_COUNT; ++b) {
        Yuv want = toYuv(sepia(toRgb(BARS[b], c.expected)), c.expected);
        EXPECT_NEAR(barCode(out, b, BAR_COUNT, 0), want.y, 3) << "bar " << b;
        EXPECT_NEAR(barCode(out, b, BAR_COUNT, 1), want.u, 3) << "bar " << b;
        EXPECT_NEAR(barCode(out, b, BAR_COUNT, 2), want.v, 3) << "bar " << b;
    }
}

INSTANTIATE_TEST_SUITE_P(Bars, VideoColourTest, ::testing::ValuesIn(COLOUR_CASES),
                         [](const ::testing::TestParamInfo<ColourCase>& info) { return info.param.name; });

// Saturated bars whose colours lie outside the RGB cube, as a phone's often
// do once encoded, and one inside it.
const std::vector<Yuv> SATURATED_BARS = {
    {128, 16, 240}, {200, 240, 16}, {60, 240, 240}, {180, 16, 16}, {126, 128, 128},
};

struct SaturatedCase {
    const char* name;
    const char* glesVersion;  // forced on Mesa; null: the newest it gives
};

const SaturatedCase SATURATED_CASES[] = {{"Es3", nullptr}, {"Es2", "2.0"}};

class VideoSaturatedTest : public ToolTest, public ::testing::WithParamInterface<SaturatedCase> {};

// The normal effect on BT.709 bars: its frames go from the decoder to the
// encoder without RGB in between, so the codes come back as they went in,
// within 2 (the encoder), whatever the context could render to.
TEST_P(VideoSaturatedTest, TheNormalEffectKeepsColoursOutsideTheCube) {
    const SaturatedCase& c = GetParam();
    ASSERT_TRUE(writeClip(path("bars.mkv"), barClip(1280, 720, AVCOL_SPC_BT709, SATURATED_BARS)));
    if (c.glesVersion != nullptr) setenv("MESA_GLES_VERSION_OVERRIDE", c.glesVersion, 1);
    ToolRun run = tavfx("video --input " + path("bars.mkv") + " --output " + path("out.mp4"));
    unsetenv("MESA_GLES_VERSION_OVERRIDE");
    ASSERT_EQ(run.status, 0) << run.output;
    Clip out = readClip(path("out.mp4"));
    ASSERT_EQ(out.frames.size(), 2u);
    int count = int(SATURATED_BARS.size());
    for (int b = 0; b < count; ++b) {
        const Yuv& bar = SATURATED_BARS[size_t(b)];
        EXPECT_NEAR(barCode(out, b, count, 0), bar.y, 2) << "bar " << b;
        EXPECT_NEAR(barCode(out, b, count, 1), bar.u, 2) << "bar " << b;
        EXPECT_NEAR(barCode(out, b, count, 2), bar.v, 2) << "bar " << b;
        Yuv clamped = toYuv(toRgb(bar, BT709), BT709);
        bool inside = b == count - 1;
        double moved = fabs(clamped.y - bar.y) + fabs(clamped.u - bar.u) + fabs(clamped.v - bar.v);
        EXPECT_EQ(moved > 6, !inside) << "bar " << b << " is not where the case says";
    }
}

INSTANTIATE_TEST_SUITE_P(Contexts, VideoSaturatedTest, ::testing::ValuesIn(SATURATED_CASES),
                         [](const ::testing::TestParamInfo<SaturatedCase>& info) { return info.param.name; });

// --- The per-pixel effects on the CPU, where GL is a software renderer

TEST(VideoDrawPath, SoftwareRenderersDrawOnTheCpuAndGpusInGl) {
    const struct {
        const char* renderer;
        const char* forced;  // TAVFX_VIDEO_DRAW
        bool cpu;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", nullptr, true},
        {"softpipe", nullptr, true},
        {"Software Rasterizer (swrast)", nullptr, true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", nullptr, false},
        {"AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0)", nullptr, false},
        {"NVIDIA GeForce GTX 1060/PCIe/SSE2", nullptr, false},
        {nullptr, nullptr, false},
        {"llvmpipe (LLVM 15.0.6, 256 bits)", "gl", false},
        {"Mali-G78", "cpu", true},
        {"llvmpipe (LLVM 15.0.6, 256 bits)", "fast", true},  // not a path: the renderer decides
    };
    for (const auto& c : cases) {
        EXPECT_EQ(drawsOnCpu(c.renderer, c.forced), c.cpu)
            << (c.renderer ? c.renderer : "no renderer") << " forced " << (c.forced ? c.forced : "none");
    }
}

// An overlay of odd size, so that no picture pixel's centre falls on a texel
// edge, where nearest filtering may go either way; every texel a different
// colour, the first as the known pixels below need it.
Image oddOverlay(int width, int height, const uint8_t (&first)[3]) {
    Image image;
    image.width = width;
    image.height = height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t texel[4] = {uint8_t(30 * x + 7 * y), uint8_t(250 - 20 * y - 3 * x), uint8_t(11 * (x + y) + 5),
                                      255};
            image.rgba.insert(image.rgba.end(), texel, texel + 4);
        }
    }
    memcpy(image.rgba.data(), first, 3);
    return image;
}

// The RGBA kernels against the effect drawn by GL, on one picture in a
// context of the test's own: within 1 level (GL's mediump arithmetic).
class VideoCpuEffectTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        Overlays overlays = defaultOverlays();
        overlays.oldTimePhoto = oddOverlay(7, 5, {44, 81, 122});
        overlays.sandStone = oddOverlay(9, 7, {100, 150, 200});
        overlays.pastelSketch = oddOverlay(11, 9, {40, 90, 160});
        started = createEglContext(&egl, &error) && startLibrary(overlays, {}, &error);
        if (!started) fprintf(stderr, "%s\n", error.c_str());
    }
    static void TearDownTestSuite() {
        if (started) stopLibrary();
        destroyEglContext(&egl);
    }
    static EglContext egl;
    static bool started;
};

EglContext VideoCpuEffectTest::egl;
bool VideoCpuEffectTest::started = false;

// Wider than high, so that a kernel reading positions cannot swap the axes.
constexpr int WIDE = 32, HIGH = 20;

// Every pixel a different colour and alpha; the first three white, mid grey
// and pure red, opaque.
void paintPicture(AVFrame* picture) {
    const uint8_t known[3][3] = {{255, 255, 255}, {128, 128, 128}, {255, 0, 0}};
    for (int y = 0; y < picture->height; ++y) {
        for (int x = 0; x < picture->width; ++x) {
            uint8_t* p = picture->data[0] + y * picture->linesize[0] + 4 * x;
            int i = y * picture->width + x;
            p[0] = uint8_t(i * 7);
            p[1] = uint8_t(255 - i * 3);
            p[2] = uint8_t(i * 13 + y);
            p[3] = uint8_t(i * 5 + 1);
            if (i < 3) {
                memcpy(p, known[i], 3);
                p[3] = 255;
            }
        }
    }
}

struct RgbaKernelCase {
    const char* name;
    int effect;
    uint8_t known[3][4];  // white, mid grey, pure red through the effect
};

const RgbaKernelCase RGBA_KERNELS[] = {
    {"Sepia", EFFECT_SEPIA, {{255, 255, 239, 255}, {173, 154, 120, 255}, {100, 89, 69, 255}}},
    {"ColorFade", EFFECT_COLOR_FADE, {{250, 247, 217, 255}, {151, 137, 127, 255}, {250, 26, 36, 255}}},
    {"Nashville", EFFECT_NASHVILLE, {{198, 208, 231, 255}, {109, 119, 142, 255}, {198, 29, 52, 255}}},
    // The tone entries of 255, 128 and 0 darkened by 1 - 1.75 d^2 at the
    // first three pixels, near the corner.
    {"Vintage", EFFECT_VINTAGE, {{47, 50, 43, 255}, {33, 33, 35, 255}, {71, 0, 17, 255}}},
    // The built-in filters: entries 255, 128 and 0 of each colour table are
    // its points; mixed with the camera colour, saturated and faded by the
    // row's options.
    {"Aster", EXTERNAL_EFFECT_BASE + 0, {{229, 233, 226, 255}, {126, 138, 145, 255}, {229, 0, 0, 255}}},
    {"Birch", EXTERNAL_EFFECT_BASE + 1, {{255, 255, 255, 255}, {152, 152, 152, 255}, {185, 62, 62, 255}}},
    {"Cedar", EXTERNAL_EFFECT_BASE + 2, {{243, 243, 243, 255}, {187, 190, 187, 255}, {193, 58, 58, 255}}},
    {"Dahlia", EXTERNAL_EFFECT_BASE + 3, {{255, 255, 255, 255}, {179, 176, 181, 255}, {255, 0, 0, 255}}},
    {"Elmwood", EXTERNAL_EFFECT_BASE + 4, {{233, 233, 233, 255}, {194, 183, 194, 255}, {211, 88, 72, 255}}},
    {"Fernleaf", EXTERNAL_EFFECT_BASE + 5, {{255, 255, 255, 255}, {169, 169, 169, 255}, {85, 85, 85, 255}}},
    {"Ginkgo", EXTERNAL_EFFECT_BASE + 6, {{255, 255, 255, 255}, {139, 151, 151, 255}, {255, 0, 0, 255}}},
    {"Hazel", EXTERNAL_EFFECT_BASE + 7, {{223, 236, 235, 255}, {143, 152, 157, 255}, {223, 10, 46, 255}}},
    // The tone entries of the brightest channel (255, 196, 178 for white
    // and red, 128, 98, 89 for grey), three to one with the overlay's first
    // texel (44, 81, 122).
    {"OldTimePhoto", EFFECT_OLD_TIME_PHOTO, {{202, 167, 164, 255}, {107, 94, 97, 255}, {202, 167, 164, 255}}},
    // White has no chroma and no grain: 80 %. Grey adds 0.3 (1 - y) of the
    // grain (100, 150, 200); red's v is held at 0.5.
    {"SandStone", EFFECT_SAND_STONE, {{204, 204, 204, 255}, {117, 125, 132, 255}, {198, 51, 13, 255}}},
    // In the top row, far from the red light's corner (bottom left): 0.7 of
    // the colour, red's light past distance 1 taking its colour away.
    {"Rainbow", EFFECT_RAINBOW, {{163, 161, 176, 255}, {75, 74, 88, 255}, {165, 0, 0, 255}}},
    // 0.68 from the centre, near the corner: a factor of 0.008 to 0.07.
    {"Vignette", EFFECT_VIGNETTE, {{2, 2, 2, 255}, {4, 4, 4, 255}, {18, 0, 0, 255}}},
};

class VideoRgbaKernelTest : public VideoCpuEffectTest, public ::testing::WithParamInterface<RgbaKernelCase> {};

// The largest difference between the kernel's picture (left in cpu) and
// GL's, each channel; -1 where GL could not draw.
int worstAgainstGl(int effect, int width, int height, FramePool* pool, FramePtr* cpu) {
    if (!pool->init(AV_PIX_FMT_RGBA, width, height, 4)) return -1;
    FramePtr gl = pool->get();
    *cpu = pool->get();
    if (gl == nullptr || *cpu == nullptr) return -1;
    paintPicture(gl.get());
    paintPicture(cpu->get());
    EffectDraw draw;
    if (!draw.open(width, height)) return -1;
    draw.draw(effect, gl.get());
    draw.readBack(gl.get());
    if (glGetError() != GL_NO_ERROR) return -1;
    RgbaDraw kernel;
    kernel.open({effect}, startedOverlays(), width, height, 3);  // four bands, whatever the machine
    if (!kernel.draws(effect)) return -1;
    kernel.draw(effect, (*cpu)->data[0], (*cpu)->linesize[0]);
    int worst = 0;
    for (int y = 0; y < height; ++y) {
        for (int i = 0; i < 4 * width; ++i) {
            worst = std::max(worst, abs(gl->data[0][y * gl->linesize[0] + i] - (*cpu)->data[0][y * (*cpu)->linesize[0] + i]));
        }
    }
    return worst;
}

TEST_P(VideoRgbaKernelTest, TheCpuKernelDrawsWhatGlDraws) {
    const RgbaKernelCase& c = GetParam();
    ASSERT_TRUE(started);
    ASSERT_EQ(cpuInputOf(c.effect), CpuInput::Rgba);
    FramePool pool;
    FramePtr cpu;
    int worst = worstAgainstGl(c.effect, WIDE, HIGH, &pool, &cpu);
    ASSERT_GE(worst, 0);
    EXPECT_LE(worst, 1);
    for (int k = 0; k < 3; ++k) {
        for (int channel = 0; channel < 4; ++channel) {
            EXPECT_EQ(cpu->data[0][4 * k + channel], c.known[k][channel]) << "pixel " << k << " channel " << channel;
        }
    }
}

// Vintage's falloff is worked out for a block of columns at a time: a
// picture wider than two blocks.
TEST_F(VideoCpuEffectTest, VintageDarkensByPositionAcrossTheWholeWidth) {
    ASSERT_TRUE(started);
    FramePool pool;
    FramePtr cpu;
    int worst = worstAgainstGl(EFFECT_VINTAGE, 4500, 3, &pool, &cpu);
    ASSERT_GE(worst, 0);
    EXPECT_LE(worst, 1);
}

// Comic, gothic noir and pastel sketch read neighbours through linear
// filtering and then quantise into steps, so that where a pixel lies at a
// step's edge, GL's filtering and the kernel's float may round it into
// different steps. The rest is within 1, on a smooth picture with bright
// dots whose outlines show where the neighbours lie. Flat pictures give the
// values worked out by hand at the centre, and so does the first column of
// grey 100 right of a brighter grey: its left neighbour lies 0.32 of a texel
// into the brighter one, so its edge strength is 0.32 of the step, just
// past comic's threshold (0.08) and just short of gothic noir's (0.07).
// Pastel sketch lays its atlas over the picture: the suite's, of odd size.
struct PosterizeCase {
    const char* name;
    int effect;
    uint8_t grey[4], red[4];  // the centre of flat mid grey and pure red, alpha 200
    int brighter;             // the grey left of 100
    uint8_t boundary[4];
    uint8_t top, bottom;      // greys above and below the centre row
    uint8_t vertical[4];
};

const PosterizeCase POSTERIZE_CASES[] = {
    // Steps of 1/6: grey 3/6, red 1/6; lifted by 0.738 / 4 and toned by
    // 0.738; red's chroma at 80 %. An edge of 0.085 is black.
    // Across rows the neighbour lies 0.18 of a texel away: an edge of 0.071
    // from 140 over 40, whose wrinkle takes the level to 0.
    {"Comic", EFFECT_COMIC, {129, 129, 129, 200}, {209, 5, 6, 200}, 168, {0, 0, 0, 200}, 140, 40, {35, 35, 35, 200}},
    // Steps of 1/5: grey 2/5, red 1/5, at 70 % contrast around 0.4; no
    // vignette at the centre. An edge of 0.065 is not one: the mean of 0.425
    // is in step 2/5.
    // 180 over 100: an edge of 0.056, the mean 0.42 in step 2/5.
    {"GothicNoir", EFFECT_GOTHIC_NOIR, {84, 84, 84, 200}, {48, 48, 48, 200}, 152, {84, 84, 84, 200}, 180, 100,
     {84, 84, 84, 200}},
    // Bands of 1/5 from 0.1: grey in band 2 (0.5) at weight 0.5 with tile B's
    // texel (254, 186, 115), red in band 1 (0.3) at 0.6 with tile C's (102,
    // 124, 93). Its neighbours lie 0.16 of a texel away across columns and
    // 0.09 across rows: an edge of 0.053, past its threshold of 0.05, is
    // black; 140 over 40 is an edge of 0.035, band 0 (0.1) at 0.6 with tile
    // D's (26, 106, 159).
    {"PastelSketch", EFFECT_PASTEL_SKETCH, {191, 157, 121, 200}, {194, 50, 38, 200}, 185, {0, 0, 0, 200}, 140, 40,
     {26, 58, 79, 200}},
};

class VideoPosterizeKernelTest : public VideoCpuEffectTest, public ::testing::WithParamInterface<PosterizeCase> {};

TEST_P(VideoPosterizeKernelTest, TheCpuKernelDrawsWhatGlDrawsButAtTheEdgesOfSteps) {
    const PosterizeCase& c = GetParam();
    ASSERT_TRUE(started);
    ASSERT_EQ(cpuInputOf(c.effect), CpuInput::Rgba);
    constexpr int width = 160, height = 90;
    FramePool pool;
    ASSERT_TRUE(pool.init(AV_PIX_FMT_RGBA, width, height, 4));
    auto drawBoth = [&](const std::function<void(int x, int y, uint8_t* p)>& paint, FramePtr* gl, FramePtr* cpu) {
        *gl = pool.get();
        *cpu = pool.get();
        ASSERT_TRUE(*gl != nullptr && *cpu != nullptr);
        for (AVFrame* f : {gl->get(), cpu->get()}) {
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) paint(x, y, f->data[0] + y * f->linesize[0] + 4 * x);
            }
        }
        EffectDraw draw;
        ASSERT_TRUE(draw.open(width, height));
        draw.draw(c.effect, gl->get());
        draw.readBack(gl->get());
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        RgbaDraw kernel;
        kernel.open({c.effect}, startedOverlays(), width, height, 3);
        ASSERT_TRUE(kernel.draws(c.effect));
        kernel.draw(c.effect, (*cpu)->data[0], (*cpu)->linesize[0]);
    };
    auto smooth = [](int x, int y, uint8_t* p) {
        const bool dot = x % 37 == 5 && y % 23 == 7;
        p[0] = uint8_t(dot ? 250 : x * 3 / 2 + y / 2);
        p[1] = uint8_t(dot ? 250 : 60 + x + y);
        p[2] = uint8_t(dot ? 250 : 230 - y * 2);
        p[3] = uint8_t(100 + x);
    };
    FramePtr gl, cpu;
    drawBoth(smooth, &gl, &cpu);
    int apart = 0, nearlySame = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int worst = 0;
            for (int k = 0; k < 4; ++k) {
                worst = std::max(worst, abs(gl->data[0][y * gl->linesize[0] + 4 * x + k] - cpu->data[0][y * cpu->linesize[0] + 4 * x + k]));
            }
            (worst <= 1 ? nearlySame : apart)++;
        }
    }
    EXPECT_LE(apart, width * height / 200) << nearlySame << " pixels within 1";
    {
        // The rows built for the baseline instruction set give exactly what
        // the AVX2 build gives, over a width that leaves a part of a vector
        // at the end of each row.
        constexpr int odd = width - 3;
        FramePool oddPool;
        ASSERT_TRUE(oddPool.init(AV_PIX_FMT_RGBA, odd, height, 2));
        FramePtr builds[2] = {oddPool.get(), oddPool.get()};
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(builds[i] != nullptr);
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < odd; ++x) smooth(x, y, builds[i]->data[0] + y * builds[i]->linesize[0] + 4 * x);
            }
            if (i == 1) setenv("TAVFX_VIDEO_ROWS", "baseline", 1);
            RgbaDraw kernel;
            kernel.open({c.effect}, startedOverlays(), odd, height, 3);
            unsetenv("TAVFX_VIDEO_ROWS");
            ASSERT_TRUE(kernel.draws(c.effect));
            kernel.draw(c.effect, builds[i]->data[0], builds[i]->linesize[0]);
        }
        for (int y = 0; y < height; ++y) {
            ASSERT_EQ(memcmp(builds[0]->data[0] + y * builds[0]->linesize[0],
                             builds[1]->data[0] + y * builds[1]->linesize[0], size_t(4 * odd)),
                      0)
                << "row " << y;
        }
    }
    const struct {
        const char* name;
        uint8_t before[3], after[3];  // of the centre column, or of the centre row
        bool rows;
        const uint8_t* known;
    } pictures[] = {
        {"grey", {128, 128, 128}, {128, 128, 128}, false, c.grey},
        {"red", {255, 0, 0}, {255, 0, 0}, false, c.red},
        {"boundary", {uint8_t(c.brighter), uint8_t(c.brighter), uint8_t(c.brighter)}, {100, 100, 100}, false, c.boundary},
        {"vertical", {c.top, c.top, c.top}, {c.bottom, c.bottom, c.bottom}, true, c.vertical},
    };
    for (const auto& picture : pictures) {
        drawBoth(
            [&](int x, int y, uint8_t* p) {
                memcpy(p, (picture.rows ? y < height / 2 : x < width / 2) ? picture.before : picture.after, 3);
                p[3] = 200;
            },
            &gl, &cpu);
        for (const FramePtr* drawn : {&cpu, &gl}) {
            const uint8_t* centre = (*drawn)->data[0] + (height / 2) * (*drawn)->linesize[0] + 4 * (width / 2);
            for (int k = 0; k < 4; ++k) {
                EXPECT_EQ(centre[k], picture.known[k])
                    << picture.name << (drawn == &cpu ? " on the CPU" : " by GL") << ", channel " << k;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Effects, VideoPosterizeKernelTest, ::testing::ValuesIn(POSTERIZE_CASES),
                         [](const ::testing::TestParamInfo<PosterizeCase>& info) { return info.param.name; });

// Every row once a run, over runs one after another, whatever the count of
// rows against the threads.
TEST(VideoRowBands, EachRunVisitsEveryRowOnce) {
    const struct {
        int helpers;
        int rows;
    } cases[] = {{0, 5}, {3, 0}, {3, 1}, {3, 3}, {3, 4}, {3, 7}, {2, 1080}};
    for (const auto& c : cases) {
        RowBands bands;
        bands.start(c.helpers);
        std::vector<std::atomic<int>> visits(size_t(c.rows));
        for (int run = 1; run <= 3; ++run) {
            bands.run(
                [](const void* job, int, int first, int end) {
                    auto& v = *static_cast<std::vector<std::atomic<int>>*>(const_cast<void*>(job));
                    for (int row = first; row < end; ++row) ++v[size_t(row)];
                },
                &visits, c.rows);
            for (int row = 0; row < c.rows; ++row) {
                ASSERT_EQ(visits[size_t(row)].load(), run)
                    << c.helpers << " helpers, " << c.rows << " rows: row " << row << " after run " << run;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Effects, VideoRgbaKernelTest, ::testing::ValuesIn(RGBA_KERNELS),
                         [](const ::testing::TestParamInfo<RgbaKernelCase>& info) { return info.param.name; });

// Bars of 4:2:0, the gray kernel's format; pure red first.
ClipShape bars420(AVColorSpace matrix, AVColorRange range, const std::vector<Yuv>& bars) {
    ClipShape shape = barClip(128, 32, matrix, bars);
    shape.pixelFormat = AV_PIX_FMT_YUV420P;
    shape.range = range;
    shape.paintYuv = [bars](int, AVFrame* frame) {
        for (int p = 0; p < 3; ++p) {
            int shift = p == 0 ? 0 : 1;
            for (int y = 0; y < frame->height >> shift; ++y) {
                for (int x = 0; x < frame->width >> shift; ++x) {
                    const Yuv& bar = bars[size_t(x << shift) * bars.size() / size_t(frame->width)];
                    frame->data[p][y * frame->linesize[p] + x] = uint8_t(p == 0 ? bar.y : p == 1 ? bar.u : bar.v);
                }
            }
        }
    };
    return shape;
}

struct GrayPathCase {
    const char* name;
    AVColorSpace matrix;
    AVColorRange range;
    Weights weights;
};

const GrayPathCase GRAY_PATHS[] = {
    {"Bt709", AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, BT709},
    {"Bt601", AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG, BT601},
    {"Bt601FullRange", AVCOL_SPC_SMPTE170M, AVCOL_RANGE_JPEG, BT601},
};

class VideoGrayPathTest : public ToolTest, public ::testing::WithParamInterface<GrayPathCase> {};

// Gray on the decoded planes against gray drawn by GL on the RGBA picture,
// both lossless (H.264 crf 0) so only the paths differ: luma within 2,
// chroma within 1 of neutral; pure red is 0.299 in both, saturated bars
// clamped as RGB first. The planes' rows built for the baseline
// instruction set give exactly what the AVX2 build gives.
TEST_P(VideoGrayPathTest, GrayOnThePlanesIsGrayDrawnByGl) {
    const GrayPathCase& c = GetParam();
    // Pure red in the clip's range, its codes rounded and clamped.
    bool full = c.range == AVCOL_RANGE_JPEG;
    double kr = c.weights.kr, kb = c.weights.kb, span = full ? 255 : 224;
    auto code = [](double v) { return double(std::min(255L, lround(v))); };
    std::vector<Yuv> bars = {{code(full ? kr * 255 : 16 + 219 * kr), code(128 - span * kr / (2 * (1 - kb))),
                              code(128 + span / 2)}};
    bars.insert(bars.end(), BARS, BARS + BAR_COUNT);
    bars.insert(bars.end(), SATURATED_BARS.begin(), SATURATED_BARS.end() - 1);
    ASSERT_TRUE(writeClip(path("bars.mkv"), bars420(c.matrix, c.range, bars)));
    Clip out[3];
    const char* paths[3] = {"cpu", "gl", "baseline"};
    for (int i = 0; i < 3; ++i) {
        setenv("TAVFX_VIDEO_DRAW", i == 1 ? "gl" : "cpu", 1);
        if (i == 2) setenv("TAVFX_VIDEO_ROWS", "baseline", 1);
        ToolRun run = tavfx("video --effect gray --crf 0 --input " + path("bars.mkv") + " --output " +
                            path((std::string(paths[i]) + ".mkv").c_str()));
        unsetenv("TAVFX_VIDEO_DRAW");
        unsetenv("TAVFX_VIDEO_ROWS");
        ASSERT_EQ(run.status, 0) << run.output;
        out[i] = readClip(path((std::string(paths[i]) + ".mkv").c_str()));
        ASSERT_EQ(out[i].frames.size(), 2u);
        EXPECT_EQ(out[i].pixelFormat, full ? "yuvj420p" : "yuv420p");
    }
    int count = int(bars.size());
    for (int b = 0; b < count; ++b) {
        EXPECT_NEAR(barCode(out[0], b, count, 0), barCode(out[1], b, count, 0), 2) << "bar " << b;
        for (int p = 1; p < 3; ++p) {
            EXPECT_NEAR(barCode(out[0], b, count, p), 128, 1) << "bar " << b;
            EXPECT_NEAR(barCode(out[1], b, count, p), 128, 1) << "bar " << b;
        }
    }
    EXPECT_NEAR(barCode(out[0], 0, count, 0), 16 + 219 * 0.299, 1);  // read back as limited range
    for (size_t f = 0; f < out[0].frames.size(); ++f) {
        for (int p = 0; p < 3; ++p) EXPECT_EQ(out[2].frames[f].planes[p], out[0].frames[f].planes[p]) << "frame " << f;
    }
}

INSTANTIATE_TEST_SUITE_P(Colours, VideoGrayPathTest, ::testing::ValuesIn(GRAY_PATHS),
                         [](const ::testing::TestParamInfo<GrayPathCase>& info) { return info.param.name; });

// The overlay effects drawn on the CPU lay the overlay the tool was given
// over the picture, as GL does: each the same as GL's within 2 (both
// lossless), and not what the default overlay gives.
TEST_F(VideoTest, OverlayEffectsOnTheCpuUseTheOverlayGiven) {
    ClipShape shape;
    shape.width = 64;
    shape.height = 48;
    shape.frames = 1;
    shape.paint = [](int, int x, int y) { return Rgb{uint8_t(x * 4), uint8_t(y * 5), uint8_t(255 - x * 2 - y)}; };
    ASSERT_TRUE(writeClip(path("clip.mkv"), shape));
    std::string error;
    ASSERT_TRUE(writeImage(path("overlay.png"), oddOverlay(7, 5, {250, 10, 10}), &error)) << error;
    for (const char* effect : {"old-time-photo", "sandstone"}) {
        const struct {
            const char* name;
            const char* draw;  // TAVFX_VIDEO_DRAW
            bool given;        // the overlay file, else the default
        } runs[] = {{"cpu", "cpu", true}, {"gl", "gl", true}, {"default", "cpu", false}};
        Clip out[3];
        for (int i = 0; i < 3; ++i) {
            const std::string output = path((std::string(effect) + "-" + runs[i].name + ".mkv").c_str());
            setenv("TAVFX_VIDEO_DRAW", runs[i].draw, 1);
            ToolRun run = tavfx(std::string("video --effect ") + effect + " --crf 0 --input " + path("clip.mkv") +
                                (runs[i].given ? std::string(" --overlay ") + effect + "=" + path("overlay.png") : "") +
                                " --output " + output);
            unsetenv("TAVFX_VIDEO_DRAW");
            ASSERT_EQ(run.status, 0) << run.output;
            out[i] = readClip(output);
            ASSERT_EQ(out[i].frames.size(), 1u) << effect << " " << runs[i].name;
        }
        int worst = 0, fromDefault = 0;
        for (int p = 0; p < 3; ++p) {
            for (int y = 0; y < shape.height; ++y) {
                for (int x = 0; x < shape.width; ++x) {
                    worst = std::max(worst, abs(out[0].frames[0].at(p, x, y) - out[1].frames[0].at(p, x, y)));
                    fromDefault = std::max(fromDefault, abs(out[0].frames[0].at(p, x, y) - out[2].frames[0].at(p, x, y)));
                }
            }
        }
        EXPECT_LE(worst, 2) << effect;
        EXPECT_GT(fromDefault, 10) << effect;
    }
}

// With Mesa's drivers out of reach no GL context can be made: the normal
// effect needs none, nor gray drawn on the planes; every effect drawn
// through GL says why it cannot draw, gray too when GL is asked for.
TEST_F(VideoTest, OnlyEffectsDrawnThroughGlNeedIt) {
    ASSERT_TRUE(writeClip(path("clip.mkv"), 64, 48, 5, 0));
    Rgb (*const asItIs)(int) = [](int k) { return colourOf(k); };
    Rgb (*const grayed)(int) = [](int k) { return gray(colourOf(k)); };
    Rgb (*const switched)(int) = [](int k) { return (k / 2) % 2 == 0 ? colourOf(k) : gray(colourOf(k)); };
    const struct {
        const char* effects;
        const char* draw;  // TAVFX_VIDEO_DRAW
        Rgb (*want)(int);  // null: the run fails
    } cases[] = {{"normal", nullptr, asItIs},      {"gray", nullptr, grayed},        {"normal,gray", nullptr, switched},
                 {"gray", "cpu", grayed},          {"gray", "gl", nullptr},          {"sepia", nullptr, nullptr},
                 {"normal,sepia", nullptr, nullptr}, {"gray,sepia", nullptr, nullptr}};
    for (const auto& c : cases) {
        const std::string what = std::string(c.effects) + " drawn " + (c.draw != nullptr ? c.draw : "by default");
        setenv("LIBGL_DRIVERS_PATH", "/nonexistent", 1);
        if (c.draw != nullptr) setenv("TAVFX_VIDEO_DRAW", c.draw, 1);
        ToolRun run = tavfx(std::string("video --switch-every 2 --effects ") + c.effects + " --input " +
                            path("clip.mkv") + " --output " + path("out.mp4"));
        unsetenv("LIBGL_DRIVERS_PATH");
        unsetenv("TAVFX_VIDEO_DRAW");
        EXPECT_EQ(run.status == 0, c.want != nullptr) << what << ": " << run.output;
        if (c.want != nullptr) {
            expectFrames(readClip(path("out.mp4")), 5, c.want);
        } else {
            EXPECT_NE(run.output.find("cannot initialise the EGL surfaceless display"), std::string::npos)
                << what << ": " << run.output;
            EXPECT_FALSE(exists(path("out.mp4"))) << what;
        }
        unlink(path("out.mp4").c_str());
    }
}


// --- The encoder: codec, quality, preset, depth

struct CodecCase {
    const char* name;
    const char* options;
    const char* output;
    const char* codec;  // as the output's stream names it
    const char* tag;    // its four-character code; empty: not checked
};

const CodecCase CODEC_CASES[] = {
    {"HevcInMp4", "--codec hevc", "out.mp4", "hevc", "hvc1"},  // the tag Apple's players take
    {"HevcInMkv", "--codec hevc --effect sepia", "out.mkv", "hevc", ""},
    {"Vp9InMp4", "--codec vp9", "out.mp4", "vp9", "vp09"},
    {"H264InMkv", "--codec h264 --effect gray", "out.mkv", "h264", ""},
};

class VideoCodecTest : public ToolTest, public ::testing::WithParamInterface<CodecCase> {};

TEST_P(VideoCodecTest, TheCodecAskedForEncodesEveryFrame) {
    const CodecCase& c = GetParam();
    ASSERT_TRUE(writeClip(path("clip.mkv"), 64, 48, 10, 0));
    ToolRun run = tavfx(std::string("video ") + c.options + " --input " + path("clip.mkv") + " --output " +
                        path(c.output));
    ASSERT_EQ(run.status, 0) << run.output;
    Clip out = readClip(path(c.output));
    EXPECT_NE(out.videoCodec.find(c.codec), std::string::npos) << out.videoCodec;
    AVFormatContext* in = nullptr;
    ASSERT_EQ(avformat_open_input(&in, path(c.output).c_str(), nullptr, nullptr), 0);
    char tag[AV_FOURCC_MAX_STRING_SIZE] = {};
    av_fourcc_make_string(tag, in->streams[out.video]->codecpar->codec_tag);
    avformat_close_input(&in);
    if (*c.tag != '\0') {
        EXPECT_STREQ(tag, c.tag);
    }
    bool sepia = strstr(c.options, "sepia") != nullptr, grey = strstr(c.options, "gray") != nullptr;
    ASSERT_EQ(int(out.frames.size()), 10);
    for (int k = 0; k < 10; ++k) {
        Rgb want = sepia ? ::sepia(colourOf(k)) : grey ? gray(colourOf(k)) : colourOf(k);
        Rgb got = pixel(out.frames[size_t(k)], out.width / 2, out.height / 2, BT601);
        EXPECT_NEAR(got.r, want.r, 6) << "frame " << k;
        EXPECT_NEAR(got.g, want.g, 6) << "frame " << k;
        EXPECT_NEAR(got.b, want.b, 6) << "frame " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoCodecTest, ::testing::ValuesIn(CODEC_CASES),
                         [](const ::testing::TestParamInfo<CodecCase>& info) { return info.param.name; });

// x264 writes its settings into the stream: the quality and the preset
// asked for are the ones it encoded with (ultrafast turns CABAC off).
TEST_F(VideoTest, CrfAndPresetReachTheEncoder) {
    ASSERT_TRUE(writeClip(path("clip.mkv"), 64, 48, 5, 0));
    const struct {
        const char* options;
        std::vector<const char*> settings;
    } cases[] = {{"", {"crf=18.0", "cabac=1"}},
                 {"--crf 30 --preset ultrafast", {"crf=30.0", "cabac=0"}},
                 {"--crf=1 --preset=slow", {"crf=1.0", "cabac=1", "subme=8"}}};
    for (const auto& c : cases) {
        ToolRun run = tavfx(std::string("video ") + c.options + " --input " + path("clip.mkv") + " --output " +
                            path("out.mkv"));
        ASSERT_EQ(run.status, 0) << run.output;
        std::ifstream file(path("out.mkv"), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        for (const char* setting : c.settings) {
            EXPECT_NE(bytes.find(setting), std::string::npos) << c.options << ": no " << setting;
        }
    }
}

// A 10-bit HLG clip, as a phone records HDR: 10-bit out through every codec
// here, effects included (they draw in 8 bits), and its tags kept.
TEST_F(VideoTest, TenBitInputStaysTenBit) {
    ClipShape shape;
    shape.frames = 4;
    shape.codec = AV_CODEC_ID_HEVC;
    shape.pixelFormat = AV_PIX_FMT_YUV420P10LE;
    shape.primaries = AVCOL_PRI_BT2020;
    shape.transfer = AVCOL_TRC_ARIB_STD_B67;
    shape.container = "mp4";
    ASSERT_TRUE(writeClip(path("hlg.mp4"), shape));
    const struct {
        const char* options;
        const char* output;
    } cases[] = {{"", "out.mp4"}, {"--effect sepia", "sepia.mkv"}, {"--codec hevc", "out.mov"}, {"", "out.webm"}};
    for (const auto& c : cases) {
        ToolRun run = tavfx(std::string("video ") + c.options + " --input " + path("hlg.mp4") + " --output " +
                            path(c.output));
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.find("8-bit"), std::string::npos) << run.output;
        Clip out = readClip(path(c.output));
        EXPECT_EQ(out.pixelFormat, "yuv420p10le") << c.output;
        EXPECT_EQ(out.transfer, AVCOL_TRC_ARIB_STD_B67) << c.output;
        EXPECT_EQ(out.primaries, AVCOL_PRI_BT2020) << c.output;
        ASSERT_EQ(out.frames.size(), 4u) << c.output;
        Rgb want = strstr(c.options, "sepia") != nullptr ? sepia(colourOf(2)) : colourOf(2);
        Rgb got = pixel(out.frames[2], out.width / 2, out.height / 2, BT601);
        EXPECT_NEAR(got.r, want.r, 6) << c.output;
        EXPECT_NEAR(got.g, want.g, 6) << c.output;
        EXPECT_NEAR(got.b, want.b, 6) << c.output;
    }
}

// Every encoder here takes 10 bits, so one that does not is libx264 with a
// narrower list: the depth it cannot hold is said in a line, as is a layout.
TEST(VideoPixelFormat, WhatAnEncoderCannotHoldIsSaidInALine) {
    const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
    ASSERT_NE(x264, nullptr);
    static const AVPixelFormat EIGHT_BIT_420[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
    static const AVPixelFormat DEEP_420[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_NONE};
    const struct {
        AVPixelFormat source;
        const AVPixelFormat* offered;
        AVPixelFormat want;
        std::vector<std::string> lines;
    } cases[] = {
        {AV_PIX_FMT_YUV420P10LE, EIGHT_BIT_420, AV_PIX_FMT_YUV420P,
         {"the 10-bit video becomes 8-bit: libx264 cannot hold yuv420p10le"}},
        {AV_PIX_FMT_YUV422P10LE, EIGHT_BIT_420, AV_PIX_FMT_YUV420P,
         {"the 10-bit video becomes 8-bit: libx264 cannot hold yuv422p10le",
          "libx264 cannot hold yuv422p: the frames are encoded as yuv420p"}},
        {AV_PIX_FMT_YUV422P10LE, DEEP_420, AV_PIX_FMT_YUV420P10LE,
         {"libx264 cannot hold yuv422p: the frames are encoded as yuv420p10le"}},
        {AV_PIX_FMT_YUV420P10LE, DEEP_420, AV_PIX_FMT_YUV420P10LE, {}},
        {AV_PIX_FMT_YUV420P, EIGHT_BIT_420, AV_PIX_FMT_YUV420P, {}},
    };
    for (const auto& c : cases) {
        AVCodec narrow = *x264;
        narrow.pix_fmts = c.offered;
        std::vector<std::string> notes;
        EXPECT_EQ(choosePixelFormat(&narrow, c.source, Orientation{}, &notes), c.want)
            << av_get_pix_fmt_name(c.source);
        EXPECT_EQ(notes, c.lines) << av_get_pix_fmt_name(c.source);
    }
}

// What cannot be done is one line, before any frame, and leaves no file.
TEST_F(VideoTest, ChoicesThatCannotBeMadeAreRefusedWithTheReason) {
    ASSERT_TRUE(writeClip(path("clip.mkv"), 64, 48, 5, 0));
    const struct {
        const char* options;
        const char* output;
        const char* message;
    } cases[] = {
        {"--codec av1", "out.mp4", "bad codec 'av1': expected h264, hevc or vp9"},
        {"--codec hevc", "out.webm", "its container cannot hold hevc"},
        {"--preset quick", "out.mp4", "bad --preset 'quick': expected ultrafast"},
        {"--preset fast", "out.webm", "bad --preset for vp9: libvpx-vp9 has no presets"},
        {"--crf 52", "out.mp4", "bad --crf 52 for h264: expected 0 to 51"},
        {"--crf 64 --codec vp9", "out.mkv", "bad --crf '64': expected 0 to 63"},
        // AVI's header takes one frame rate, which a clip of varying rate has not.
        {"", "out.avi", "tavfx video writes .mp4, .mov, .mkv, .ts and .webm"},
        {"", "out", "tavfx video writes .mp4, .mov, .mkv, .ts and .webm"},
    };
    for (const auto& c : cases) {
        ToolRun run = tavfx(std::string("video ") + c.options + " --input " + path("clip.mkv") + " --output " +
                            path(c.output));
        EXPECT_NE(run.status, 0) << c.options << " " << c.output;
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        EXPECT_EQ(entries(mDir), 1) << c.options << " " << c.output;  // the clip alone
    }
}

// --- Pipes

// Standard input and output: a transport stream in through a pipe, MPEG-TS
// out through another; the lines go to stderr.
TEST_F(VideoTest, PipesInAndOutCarryEveryFrame) {
    ClipShape shape;
    shape.frames = 12;
    shape.codec = AV_CODEC_ID_H264;
    shape.audio = {AV_CODEC_ID_AAC};
    shape.container = "mpegts";
    ASSERT_TRUE(writeClip(path("clip.ts"), shape));
    for (const char* effect : {"normal", "sepia"}) {
        std::string command = "cat " + path("clip.ts") + " | " + TAVFX_PATH + " video --effect " + effect +
                              " --input - --output - 2> " + path("said.txt") + " | cat > " + path("out.ts");
        ASSERT_EQ(system(command.c_str()), 0);
        std::ifstream said(path("said.txt"));
        std::string lines((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
        EXPECT_NE(lines.find("-: 12 frames"), std::string::npos) << lines;
        Clip out = readClip(path("out.ts"));
        EXPECT_EQ(out.videoCodec, "h264");
        EXPECT_EQ(out.count(AVMEDIA_TYPE_AUDIO), 1);
        ASSERT_EQ(out.frames.size(), 12u) << effect;
        Rgb want = std::string(effect) == "sepia" ? sepia(colourOf(7)) : colourOf(7);
        Rgb got = pixel(out.frames[7], out.width / 2, out.height / 2, BT601);
        EXPECT_NEAR(got.r, want.r, 6) << effect;
        EXPECT_NEAR(got.g, want.g, 6) << effect;
        EXPECT_NEAR(got.b, want.b, 6) << effect;
    }
}

// A phone owner's portrait clip: the turn is a note on standard error,
// the summary the one line on standard output, and --quiet leaves neither.
TEST_F(VideoTest, NotesGoToStandardErrorAndQuietSilencesThem) {
    ClipShape shape;
    shape.width = 64;
    shape.height = 32;
    shape.frames = 3;
    shape.codec = AV_CODEC_ID_H264;
    shape.displayMatrix = true;
    av_display_rotation_set(shape.matrix3x3, 270);
    ASSERT_TRUE(writeClip(path("clip.mp4"), shape));
    auto readText = [](const std::string& file) {
        std::ifstream stream(file);
        return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    };
    for (const char* quiet : {"", " --quiet"}) {
        SCOPED_TRACE(quiet);
        std::string command = "cd " + mDir + " && " + TAVFX_PATH + " video --input clip.mp4 --output out.mp4" + quiet +
                              " >out.txt 2>err.txt";
        ASSERT_EQ(system(command.c_str()), 0);
        const std::string out = readText(path("out.txt")), err = readText(path("err.txt"));
        if (*quiet == '\0') {
            EXPECT_NE(err.find("tavfx: out.mp4: the picture is turned 270 degrees clockwise to stand upright"),
                      std::string::npos)
                << err;
            EXPECT_NE(out.find("out.mp4: 3 frames"), std::string::npos) << out;
            EXPECT_EQ(out.find("turned"), std::string::npos) << out;
        } else {
            EXPECT_EQ(err + out, "");
        }
        EXPECT_EQ(readClip(path("out.mp4")).frames.size(), 3u);
    }
}

// An MP4 whose index comes after its frames cannot be read in one pass.
TEST_F(VideoTest, AnMp4ThroughAPipeIsRefusedWithTheReason) {
    ClipShape shape;
    shape.frames = 300;  // more than the first read holds, so the index is out of reach
    shape.width = 320;
    shape.height = 240;
    shape.container = "mp4";
    shape.codec = AV_CODEC_ID_H264;
    ASSERT_TRUE(writeClip(path("clip.mp4"), shape));
    std::string command = "cat " + path("clip.mp4") + " | " + TAVFX_PATH + " video --input - --output " +
                          path("out.mkv") + " 2> " + path("said.txt");
    EXPECT_NE(system(command.c_str()), 0);
    std::ifstream said(path("said.txt"));
    std::string lines((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
    EXPECT_NE(lines.find("cannot read video -: "), std::string::npos) << lines;
    EXPECT_NE(lines.find("needs a streamable container"), std::string::npos) << lines;
    EXPECT_FALSE(exists(path("out.mkv")));
}

// --- Streams, metadata, containers, sizes

TEST_F(VideoTest, EveryAudioTrackAndTheMetadataAreKept) {
    ClipShape shape;
    shape.audio = {AV_CODEC_ID_AAC, AV_CODEC_ID_AAC};
    shape.metadata = {{"title", "Harbour at dusk"}, {"creation_time", "2024-05-01T10:20:30.000000Z"},
                     {"location", "+52.3700+004.8900/"}};
    shape.audioMetadata = {{"language", "eng"}};
    shape.container = "matroska";
    ASSERT_TRUE(writeClip(path("clip.mkv"), shape));
    for (const char* name : {"out.mkv", "out.mp4", "out.mov"}) {
        ToolRun run = tavfx("video --input " + path("clip.mkv") + " --output " + path(name));
        ASSERT_EQ(run.status, 0) << run.output;
        Clip out = readClip(path(name));
        EXPECT_EQ(out.count(AVMEDIA_TYPE_AUDIO), 2) << name;
        EXPECT_EQ(tag(out.metadata, "title"), "Harbour at dusk") << name;
        EXPECT_EQ(tag(out.metadata, "creation_time").substr(0, 19), "2024-05-01T10:20:30") << name;
        EXPECT_EQ(tag(out.metadata, "location"), "+52.3700+004.8900/") << name;
        for (const StreamInfo& stream : out.streams) {
            if (stream.type == AVMEDIA_TYPE_AUDIO) {
                EXPECT_EQ(tag(stream.metadata, "language"), "eng") << name;
            }
        }
    }
}

// A phone's QuickTime keys (mdta) and the usual tags, kept in MP4 and MOV.
TEST_F(VideoTest, QuickTimeKeysAreKeptInMp4AndMov) {
    ClipShape shape;
    shape.frames = 5;
    shape.codec = AV_CODEC_ID_H264;
    shape.container = "mov";
    shape.metadata = {{"com.apple.quicktime.make", "Apple"},
                      {"com.apple.quicktime.model", "iPhone 15 Pro"},
                      {"com.apple.quicktime.location.ISO6709", "+52.3700+004.8900+001.000/"},
                      {"title", "Harbour at dusk"}};
    ASSERT_TRUE(writeClip(path("clip.mov"), shape));
    ASSERT_EQ(tag(readClip(path("clip.mov")).metadata, "com.apple.quicktime.make"), "Apple");
    for (const char* name : {"out.mp4", "out.mov"}) {
        ToolRun run = tavfx("video --effect sepia --input " + path("clip.mov") + " --output " + path(name));
        ASSERT_EQ(run.status, 0) << run.output;
        Clip out = readClip(path(name));
        for (const auto& [key, value] : shape.metadata) {
            std::string lower = key;  // as tagsOf keeps them
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(tolower(c)); });
            EXPECT_EQ(tag(out.metadata, lower.c_str()), value) << name << ": " << key;
        }
    }
}

// Text subtitles: copied where the container holds SubRip, else re-encoded as
// its own text format, every cue kept.
TEST_F(VideoTest, SubtitlesAreCopiedOrReencodedAsTheContainersText) {
    ClipShape shape;
    shape.frames = 75;  // 3 s, a cue a second
    shape.subtitles = {"One", "Two", "Three"};
    shape.container = "matroska";
    ASSERT_TRUE(writeClip(path("clip.mkv"), shape));
    const struct {
        const char* output;
        const char* codec;
        const char* note;
    } cases[] = {{"out.mkv", "subrip", ""}, {"out.mp4", "mov_text", "re-encoded as mov_text"},
                 {"out.webm", "webvtt", "re-encoded as webvtt"}};
    for (const auto& c : cases) {
        ToolRun run = tavfx("video --input " + path("clip.mkv") + " --output " + path(c.output));
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find(c.note), std::string::npos) << run.output;
        Clip out = readClip(path(c.output));
        const StreamInfo* subtitles = out.first(AVMEDIA_TYPE_SUBTITLE);
        ASSERT_NE(subtitles, nullptr) << c.output;
        EXPECT_EQ(subtitles->codec, c.codec);
        // mov_text fills the gaps between cues with empty samples.
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(std::any_of(subtitles->pts.begin(), subtitles->pts.end(),
                                    [&](double pts) { return fabs(pts - i) < 0.002; }))
                << c.output << ": no cue at " << i << " s";
        }
    }
}

struct ContainerCase {
    const char* name;
    AVCodecID audioIn;  // AV_CODEC_ID_NONE: no audio
    int channels;
    const char* output;
    const char* options;
    const char* videoCodec;
    const char* audioCodec;  // empty: none
    const char* note;        // a line the run prints; empty: none
};

const ContainerCase CONTAINER_CASES[] = {
    {"Mp4", AV_CODEC_ID_AAC, 1, "out.mp4", "", "h264", "aac", ""},
    {"Mov", AV_CODEC_ID_AAC, 1, "out.mov", "", "h264", "aac", ""},
    {"Mkv", AV_CODEC_ID_AAC, 1, "out.mkv", "", "h264", "aac", ""},
    {"Ts", AV_CODEC_ID_AAC, 1, "out.ts", "", "h264", "aac", ""},
    {"TsWithoutAudio", AV_CODEC_ID_NONE, 1, "out.ts", "", "h264", "", ""},
    {"WebmReencodesAacAsOpus", AV_CODEC_ID_AAC, 1, "out.webm", "", "vp9", "opus", "re-encoded as libopus"},
    {"Mp4ReencodesPcmAsAac", AV_CODEC_ID_PCM_S16LE, 1, "out.mp4", "", "h264", "aac", "re-encoded as aac"},
    // Re-encoding keeps every channel.
    {"Mp4ReencodesSixChannelPcm", AV_CODEC_ID_PCM_S16LE, 6, "out.mp4", "", "h264", "aac", "re-encoded as aac"},
    {"WebmReencodesSixChannelAac", AV_CODEC_ID_AAC, 6, "out.webm", "", "vp9", "opus", "re-encoded as libopus"},
    {"NoAudio", AV_CODEC_ID_AAC, 1, "out.webm", "--no-audio", "vp9", "", ""},
};

class VideoContainerTest : public ToolTest, public ::testing::WithParamInterface<ContainerCase> {};

TEST_P(VideoContainerTest, EachContainerGetsItsCodecsAndEveryFrame) {
    const ContainerCase& c = GetParam();
    ClipShape shape;
    if (c.audioIn != AV_CODEC_ID_NONE) shape.audio = {c.audioIn};
    shape.audioChannels = c.channels;
    shape.container = "matroska";
    ASSERT_TRUE(writeClip(path("clip.mkv"), shape));
    ToolRun run =
        tavfx(std::string("video ") + c.options + " --input " + path("clip.mkv") + " --output " + path(c.output));
    ASSERT_EQ(run.status, 0) << run.output;
    if (*c.note != '\0') {
        EXPECT_NE(run.output.find(c.note), std::string::npos) << run.output;
    }
    Clip out = readClip(path(c.output));
    EXPECT_NE(out.videoCodec.find(c.videoCodec), std::string::npos) << out.videoCodec;  // vp9 decodes as libvpx-vp9 too
    const StreamInfo* audio = out.first(AVMEDIA_TYPE_AUDIO);
    EXPECT_EQ(audio != nullptr ? audio->codec : "", c.audioCodec);
    if (audio != nullptr) {
        EXPECT_EQ(audio->channels, c.channels);
    }
    expectFrames(out, 25, [](int k) { return colourOf(k); });
}

INSTANTIATE_TEST_SUITE_P(Outputs, VideoContainerTest, ::testing::ValuesIn(CONTAINER_CASES),
                         [](const ::testing::TestParamInfo<ContainerCase>& info) { return info.param.name; });

struct SizeCase {
    const char* name;
    AVCodecID codec;
    AVPixelFormat format;
    const char* output;
    int width, height;       // as written
    const char* pixelFormat;  // as written
    const char* note;
};

const SizeCase SIZE_CASES[] = {
    {"Odd444Ffv1ToMp4", AV_CODEC_ID_FFV1, AV_PIX_FMT_YUV444P, "out.mp4", 161, 121, "yuv444p", ""},
    {"Odd444H264ToMkv", AV_CODEC_ID_H264, AV_PIX_FMT_YUV444P, "out.mkv", 161, 121, "yuv444p", ""},
    {"Odd444ToWebm", AV_CODEC_ID_FFV1, AV_PIX_FMT_YUV444P, "out.webm", 161, 121, "yuv444p", ""},
    {"Odd420IsCropped", AV_CODEC_ID_FFV1, AV_PIX_FMT_YUV420P, "out.mp4", 160, 120, "yuv420p",
     "cropped to 160x120"},
};

class VideoSizeTest : public ToolTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(VideoSizeTest, OddSizesAnd444AreEncoded) {
    const SizeCase& c = GetParam();
    ClipShape shape;
    shape.width = 161;
    shape.height = 121;
    shape.frames = 5;
    shape.codec = c.codec;
    shape.pixelFormat = c.format;
    shape.container = "matroska";
    ASSERT_TRUE(writeClip(path("clip.mkv"), shape));
    ToolRun run = tavfx("video --input " + path("clip.mkv") + " --output " + path(c.output));
    ASSERT_EQ(run.status, 0) << run.output;
    if (*c.note != '\0') {
        EXPECT_NE(run.output.find(c.note), std::string::npos) << run.output;
    }
    Clip out = readClip(path(c.output));
    EXPECT_EQ(out.width, c.width);
    EXPECT_EQ(out.height, c.height);
    EXPECT_EQ(out.pixelFormat, c.pixelFormat);
    expectFrames(out, 5, [](int k) { return colourOf(k); });
}

INSTANTIATE_TEST_SUITE_P(Sizes, VideoSizeTest, ::testing::ValuesIn(SIZE_CASES),
                         [](const ::testing::TestParamInfo<SizeCase>& info) { return info.param.name; });

// Two transport streams joined, as a phone's clips are: the second part at
// another size, in quadrants, so a crop would show.
TEST_F(VideoTest, ASizeChangeMidStreamIsScaledToTheFirstSize) {
    const struct {
        int first[2], second[2];
    } cases[] = {{{320, 240}, {160, 120}}, {{160, 120}, {640, 480}}};
    for (const auto& c : cases) {
        ClipShape one, two;
        one.width = c.first[0], one.height = c.first[1], one.frames = 10;
        two.width = c.second[0], two.height = c.second[1], two.frames = 10, two.start = 10;
        for (ClipShape* shape : {&one, &two}) {
            shape->codec = AV_CODEC_ID_H264;
            shape->container = "mpegts";
        }
        int half[2] = {two.width / 2, two.height / 2};
        two.paint = [half](int, int x, int y) {
            return y < half[1] ? (x < half[0] ? RED : GREEN) : (x < half[0] ? BLUE : WHITE);
        };
        ASSERT_TRUE(writeClip(path("one.ts"), one));
        ASSERT_TRUE(writeClip(path("two.ts"), two));
        ASSERT_EQ(system(("cat " + path("one.ts") + " " + path("two.ts") + " > " + path("joined.ts")).c_str()), 0);
        ToolRun run = tavfx("video --input " + path("joined.ts") + " --output " + path("out.mp4"));
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("scaled to " + std::to_string(c.first[0]) + "x" + std::to_string(c.first[1])),
                  std::string::npos)
            << run.output;
        Clip out = readClip(path("out.mp4"));
        EXPECT_EQ(out.width, c.first[0]);
        EXPECT_EQ(out.height, c.first[1]);
        ASSERT_EQ(out.frames.size(), 20u);
        Rgb first = pixel(out.frames[5], out.width / 2, out.height / 2, BT601), want = colourOf(5);
        EXPECT_NEAR(first.g, want.g, 6);
        const Picture& later = out.frames[15];
        Rgb topLeft = pixel(later, out.width / 4, out.height / 4, BT601);
        Rgb bottomRight = pixel(later, 3 * out.width / 4, 3 * out.height / 4, BT601);
        EXPECT_NEAR(topLeft.r, RED.r, 8);
        EXPECT_NEAR(topLeft.g, RED.g, 8);
        EXPECT_NEAR(bottomRight.r, WHITE.r, 8);
        EXPECT_NEAR(bottomRight.b, WHITE.b, 8);
    }
}

// A gray run starts GL only when a frame needs it: here 4:2:2 frames after
// 4:2:0 ones, which go the RGBA way. GL drawn from there on, every frame is
// gray; with no driver to be found, the run fails with EGL's line at them.
TEST_F(VideoTest, GlStartsAtTheFirstFrameThatNeedsIt) {
    ClipShape one, two;
    one.frames = two.frames = 10;
    two.start = 10;
    two.pixelFormat = AV_PIX_FMT_YUV422P;
    for (ClipShape* shape : {&one, &two}) {
        shape->codec = AV_CODEC_ID_H264;
        shape->container = "mpegts";
    }
    ASSERT_TRUE(writeClip(path("one.ts"), one));
    ASSERT_TRUE(writeClip(path("two.ts"), two));
    ASSERT_EQ(system(("cat " + path("one.ts") + " " + path("two.ts") + " > " + path("joined.ts")).c_str()), 0);
    for (bool drivers : {true, false}) {
        if (!drivers) setenv("LIBGL_DRIVERS_PATH", "/nonexistent", 1);
        ToolRun run = tavfx("video --effect gray --input " + path("joined.ts") + " --output " + path("out.mp4"));
        unsetenv("LIBGL_DRIVERS_PATH");
        if (drivers) {
            ASSERT_EQ(run.status, 0) << run.output;
            Clip out = readClip(path("out.mp4"));
            EXPECT_EQ(out.pixelFormat, "yuv420p");
            expectFrames(out, 20, [](int k) { return gray(colourOf(k)); });
        } else {
            EXPECT_NE(run.status, 0);
            EXPECT_NE(run.output.find("cannot initialise the EGL surfaceless display"), std::string::npos)
                << run.output;
            EXPECT_FALSE(exists(path("out.mp4")));
        }
        unlink(path("out.mp4").c_str());
    }
}

TEST_F(VideoTest, ANonRegularInputIsRefusedBeforeItIsOpened) {
    ASSERT_EQ(mkfifo(path("clip.mkv").c_str(), 0644), 0);
    ToolRun run = tavfx("video --input " + path("clip.mkv") + " --output " + path("out.mp4"));
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find("cannot read video " + path("clip.mkv") + ": not a regular file"), std::string::npos)
        << run.output;
    EXPECT_EQ(entries(mDir), 1);
}

// Peak resident memory of one run, as the kernel counted it.
long peakKilobytes(const std::vector<const char*>& arguments) {
    pid_t child = fork();
    if (child == 0) {
        freopen("/dev/null", "w", stdout);
        std::vector<char*> argv = {const_cast<char*>("tavfx")};
        for (const char* argument : arguments) argv.push_back(const_cast<char*>(argument));
        argv.push_back(nullptr);
        execv(TAVFX_PATH, argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    wait4(child, &status, 0, &usage);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : -1;
}

TEST_F(VideoTest, MemoryStaysFlatHoweverLongTheClip) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "AddressSanitizer holds freed memory in quarantine: peaks grow with any churn";
#endif
#endif
    ASSERT_TRUE(writeClip(path("short.mkv"), 160, 120, 50, 0));
    ASSERT_TRUE(writeClip(path("long.mkv"), 160, 120, 800, 0));
    long shortPeak = peakKilobytes({"video", "--input", path("short.mkv").c_str(), "--output", path("short.mp4").c_str()});
    long longPeak = peakKilobytes({"video", "--input", path("long.mkv").c_str(), "--output", path("long.mp4").c_str()});
    ASSERT_GT(shortPeak, 0);
    ASSERT_GT(longPeak, 0);
    printf("video: peak %ld KB for 50 frames, %ld KB for 800\n", shortPeak, longPeak);
    EXPECT_LT(longPeak - shortPeak, 8 * 1024) << "16 times the frames must not take more memory";
}

TEST_F(VideoTest, ACorruptOrTruncatedClipIsOneLineAndNoFile) {
    std::ofstream(path("corrupt.mkv"), std::ios::binary) << "\x1a\x45\xdf\xa3 not really a clip";
    ASSERT_TRUE(writeClip(path("whole.mkv"), 64, 48, 10, 0));
    std::ifstream whole(path("whole.mkv"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
    std::ofstream(path("truncated.mkv"), std::ios::binary) << bytes.substr(0, 40);
    ASSERT_EQ(unlink(path("whole.mkv").c_str()), 0);
    for (const char* name : {"corrupt.mkv", "truncated.mkv"}) {
        ToolRun run = tavfx("video --input " + path(name) + " --output " + path("out.mkv"));
        EXPECT_NE(run.status, 0) << name;
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
        EXPECT_NE(run.output.find("cannot read video"), std::string::npos) << run.output;
    }
    EXPECT_EQ(entries(mDir), 2);  // the clips alone
}

// A clip cut short mid-sample, its index before the samples: the frames that
// decode are written and the run succeeds, as with ffmpeg; the loss is a
// line on stderr, not on standard output.
TEST_F(VideoTest, ACutShortClipKeepsTheFramesThatDecodeWithALine) {
    ClipShape shape;
    shape.frames = 30;
    shape.codec = AV_CODEC_ID_H264;
    shape.container = "mp4";
    shape.moovFirst = true;
    ASSERT_TRUE(writeClip(path("whole.mp4"), shape));
    std::ifstream whole(path("whole.mp4"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
    std::ofstream(path("cut.mp4"), std::ios::binary) << bytes.substr(0, bytes.size() * 6 / 10);
    auto text = [](const std::string& file) {
        std::ifstream in(file);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    for (const char* effect : {"normal", "sepia"}) {
        std::string command = std::string(TAVFX_PATH) + " video --effect " + effect + " --input " + path("cut.mp4") +
                              " --output " + path("out.mkv") + " >" + path("stdout.txt") + " 2>" + path("stderr.txt");
        int status = system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text(path("stderr.txt"));
        Clip out = readClip(path("out.mkv"));
        ASSERT_GT(out.frames.size(), 0u) << effect;
        EXPECT_LT(out.frames.size(), 30u) << effect;
        std::string line = path("cut.mp4") + " is damaged or cut short (Invalid data found when processing input): the " +
                           std::to_string(out.frames.size()) + " frames that decode are written";
        EXPECT_NE(text(path("stderr.txt")).find(line), std::string::npos) << text(path("stderr.txt"));
        EXPECT_EQ(text(path("stdout.txt")).find("damaged"), std::string::npos) << text(path("stdout.txt"));
        if (std::string(effect) == "sepia") {
            expectFrames(out, int(out.frames.size()), [](int k) { return sepia(colourOf(k)); });
        } else {
            expectFrames(out, int(out.frames.size()), [](int k) { return colourOf(k); });
        }
    }
}

// The run is interrupted from inside, at a frame it is known to reach, in a
// child of its own: the signal ends the process.
TEST_F(VideoTest, AnInterruptedRunLeavesNoPartialFile) {
    ASSERT_TRUE(writeClip(path("clip.mkv"), 320, 240, 400, 0));
    pid_t child = fork();
    if (child == 0) {
        EglContext egl;
        std::string error;
        const std::vector<EffectInfo> catalog = effectCatalog({});
        const EffectInfo* comic = findEffect(catalog, "comic");
        if (comic == nullptr || !createEglContext(&egl, &error) ||
            !startLibrary(defaultOverlays(), {}, &error, comic->id)) {
            _exit(127);
        }
        VideoOptions options;
        options.input = path("clip.mkv");
        options.output = path("out.mp4");
        options.effects = {comic->id};
        options.afterFrame = [](long frames) {
            if (frames == 10) raise(SIGINT);
        };
        VideoStats stats;
        _exit(processVideo(options, &stats, &error) ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status) << ": no interrupt at frame 10";
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_EQ(entries(mDir), 1);  // no out.mp4, no temporary beside it
}

}  // namespace
