// tavfx video, run as a user runs it, on clips the tests make and read back
// with FFmpeg's libraries.
#include <gtest/gtest.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswscale/swscale.h>
}

#include "tests/support/clips.h"
#include "tests/support/tool_run.h"

namespace {

struct Clip {
    std::vector<std::vector<uint8_t>> frames;  // RGBA
    int width = 0;
    int height = 0;
    AVRational frameRate{0, 1};
    std::string videoCodec;
    std::string audioCodec;  // empty: none
    int audioPackets = 0;
};

Clip readClip(const std::string& path) {
    Clip clip;
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0) return clip;
    avformat_find_stream_info(in, nullptr);
    const AVCodec* codec = nullptr;
    int video = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    int audio = av_find_best_stream(in, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, in->streams[video]->codecpar);
    avcodec_open2(decoder, codec, nullptr);
    clip.width = decoder->width;
    clip.height = decoder->height;
    clip.frameRate = in->streams[video]->avg_frame_rate;
    clip.videoCodec = codec->name;
    if (audio >= 0) clip.audioCodec = avcodec_get_name(in->streams[audio]->codecpar->codec_id);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* convert = nullptr;
    auto drain = [&]() {
        while (avcodec_receive_frame(decoder, frame) == 0) {
            convert = sws_getCachedContext(convert, clip.width, clip.height, AVPixelFormat(frame->format), clip.width,
                                           clip.height, AV_PIX_FMT_RGBA, SWS_BILINEAR | SWS_ACCURATE_RND, nullptr,
                                           nullptr, nullptr);
            std::vector<uint8_t> rgba(size_t(clip.width) * size_t(clip.height) * 4);
            uint8_t* planes[1] = {rgba.data()};
            const int strides[1] = {clip.width * 4};
            sws_scale(convert, frame->data, frame->linesize, 0, clip.height, planes, strides);
            clip.frames.push_back(rgba);
        }
    };
    while (av_read_frame(in, packet) >= 0) {
        if (packet->stream_index == video) {
            avcodec_send_packet(decoder, packet);
            drain();
        } else if (packet->stream_index == audio) {
            ++clip.audioPackets;
        }
        av_packet_unref(packet);
    }
    avcodec_send_packet(decoder, nullptr);
    drain();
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

using VideoTest = ToolTest;

// The centre pixel of every frame against its expected colour; H.264 at
// crf 18 and the round trip through 4:2:0 keep flat frames within 6 steps.
void expectFrames(const Clip& clip, int count, Rgb (*expected)(int k)) {
    ASSERT_EQ(int(clip.frames.size()), count);
    for (int k = 0; k < count; ++k) {
        const uint8_t* p = &clip.frames[size_t(k)][(size_t(clip.height / 2) * size_t(clip.width) + size_t(clip.width / 2)) * 4];
        Rgb want = expected(k);
        EXPECT_NEAR(p[0], want.r, 6) << "frame " << k;
        EXPECT_NEAR(p[1], want.g, 6) << "frame " << k;
        EXPECT_NEAR(p[2], want.b, 6) << "frame " << k;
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
    EXPECT_EQ(output.audioCodec, "pcm_s16le");
    EXPECT_EQ(output.audioPackets, input.audioPackets);
    expectFrames(output, 24, [](int k) { return colourOf(k); });
}

// Gray is the luma 0.299 R + 0.587 G + 0.114 B; sepia's red row is
// 0.393 R + 0.769 G + 0.189 B, green 0.349 R + 0.686 G + 0.168 B, blue
// 0.272 R + 0.534 G + 0.131 B, each clamped to 1.
Rgb switched(int k) {
    Rgb c = colourOf(k);
    auto clamp = [](double v) { return int(lround(std::min(v, 255.0))); };
    switch ((k / 4) % 3) {
        case 0: return c;
        case 1: {
            int y = clamp(0.299 * c.r + 0.587 * c.g + 0.114 * c.b);
            return {y, y, y};
        }
        default:
            return {clamp(0.393 * c.r + 0.769 * c.g + 0.189 * c.b), clamp(0.349 * c.r + 0.686 * c.g + 0.168 * c.b),
                    clamp(0.272 * c.r + 0.534 * c.g + 0.131 * c.b)};
    }
}

TEST_F(VideoTest, SwitchedEffectsShowOnTheFramesSelectedForThem) {
    ASSERT_TRUE(writeClip(path("clip.mkv"), 48, 32, 24, 0));
    ToolRun run = tavfx("video --effects normal,gray,sepia --switch-every 4 --input " + path("clip.mkv") +
                        " --output " + path("out.mkv"));
    ASSERT_EQ(run.status, 0) << run.output;
    expectFrames(readClip(path("out.mkv")), 24, switched);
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

TEST_F(VideoTest, ACorruptClipIsOneLineAndNoFile) {
    std::ofstream(path("clip.mkv"), std::ios::binary) << "\x1a\x45\xdf\xa3 not really a clip";
    ToolRun run = tavfx("video --input " + path("clip.mkv") + " --output " + path("out.mkv"));
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    EXPECT_NE(run.output.find("cannot read video"), std::string::npos) << run.output;
    EXPECT_EQ(entries(mDir), 1);  // the clip alone
}

TEST_F(VideoTest, AnInterruptedRunLeavesNoPartialFile) {
    ASSERT_TRUE(writeClip(path("clip.mkv"), 320, 240, 400, 0));
    pid_t child = fork();
    if (child == 0) {
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execl(TAVFX_PATH, "tavfx", "video", "--effect", "comic", "--input", path("clip.mkv").c_str(), "--output",
              path("out.mp4").c_str(), nullptr);
        _exit(127);
    }
    usleep(700 * 1000);
    kill(child, SIGINT);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "it finished before the interrupt";
    EXPECT_EQ(entries(mDir), 1);  // no out.mp4, no temporary beside it
}

}  // namespace
