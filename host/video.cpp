/*
 * Draws an effect over each frame of a video and writes the result as a new video, with sound and
 * subtitles copied or re-encoded beside it. processVideo takes a Run through openInput, openOutput
 * and stream, in that order, as each step uses what the one before opened. In stream a reader
 * thread demuxes and decodes, the calling thread does the GL work and a writer thread encodes,
 * linked by two bounded Channels. The reader and writer share the muxer under a mutex. The first
 * error is kept in Failure and ends all three stages, and the temporary output file is handed to
 * finishOutput after the trailer is written.
 */
#include "host/video.h"

#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <GLES3/gl3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "host/effect_render.h"
#include "host/egl_context.h"
#include "effects/internal/internal_effect.h"
#include "render/gl_context.h"
#include "host/image_io.h"
#include "render/frame.h"

namespace {

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time can't make a span negative.
// Fractions of a millisecond are kept because the stats add up many short spans.
double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

std::string sizeText(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// av_frame_free also drops the frame's references to its buffers, so letting go of a FramePtr
// returns pooled memory to its pool. It sets the pointer it is given to null, which here is just
// the local copy.
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// --- Orientation

// How the source is shown: display = M * source in centred coordinates with
// y down, M = [a c; b d], each entry -1, 0 or 1 (quarter turns and mirrors).
struct Orientation {
    int a = 1, b = 0, c = 0, d = 1;
};

// In an Orientation either a and d are set and b and c are zero, or the other way round, so
// looking at a alone is enough.
bool swapsAxes(const Orientation& o) { return o.a == 0; }

// The display matrix (or an older demuxer's rotate tag, clockwise degrees),
// to the nearest quarter turn.
Orientation orientationOf(const AVStream* stream) {
    // The identity stays in place when the stream has neither a display matrix nor a rotate tag,
    // so the picture is taken as already upright.
    double m[4] = {1, 0, 0, 1};  // a b c d
    size_t size = 0;
    const uint8_t* side = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // Side data too short for nine 32-bit entries is not read; the rotate tag is then tried as if
    // there were no matrix.
    if (side != nullptr && size >= 9 * sizeof(int32_t)) {
        int32_t matrix[9];
        // Copied out, as a byte pointer promises no alignment for 32-bit reads.
        memcpy(matrix, side, sizeof matrix);
        // The matrix is 3x3, row after row, and the four entries that turn and mirror sit at 0, 1,
        // 3 and 4. They are 16.16 fixed point, so 65536 stands for 1.0.
        const int index[4] = {0, 1, 3, 4};
        for (int i = 0; i < 4; ++i) m[i] = matrix[index[i]] / 65536.0;
    } else if (const AVDictionaryEntry* tag = av_dict_get(stream->metadata, "rotate", nullptr, 0)) {
        // A tag of 90 gives a cosine near 0 and a sine of 1, so m becomes about {0, 1, -1, 0} and
        // the result is b = 1, c = -1. Text that is not a number reads as 0 degrees, which is
        // upright.
        double radians = atof(tag->value) * M_PI / 180.0;
        m[0] = m[3] = cos(radians);
        m[1] = sin(radians);
        m[2] = -sin(radians);
    }
    // Zero counts as positive, so the two entries chosen below come out as 1 or -1 and the
    // Orientation can't degenerate.
    auto sign = [](double v) { return v < 0 ? -1 : 1; };
    Orientation o;
    // The larger of the first two entries decides between upright or half turn and quarter turn.
    // At 80 degrees they are about 0.17 and 0.98, so it becomes a quarter turn; at exactly equal
    // sizes the upright side wins.
    if (fabs(m[0]) >= fabs(m[1])) {
        o = Orientation{sign(m[0]), 0, 0, sign(m[3])};
    } else {
        o = Orientation{0, sign(m[1]), sign(m[2]), 0};
    }
    return o;
}

std::string describe(const Orientation& o) {
    // M is a clockwise turn, mirrored left to right afterwards when its
    // determinant is -1.
    bool mirrored = o.a * o.d - o.b * o.c < 0;
    // A left-to-right mirror flips the sign of a but leaves b alone, so a is flipped back to find
    // the turn beneath it, while b can be read as it is. For a = 1, d = -1 the determinant is -1
    // and the cosine -1, which gives a turn of 180 degrees and a mirror, in other words a picture
    // upside down. An upright picture gives an empty text, which readVideoProperties takes as
    // nothing to report.
    int cosine = mirrored ? -o.a : o.a;
    int degrees = cosine == 1 ? 0 : cosine == -1 ? 180 : o.b == 1 ? 90 : 270;
    std::string text = degrees == 0 ? "" : "turned " + std::to_string(degrees) + " degrees clockwise";
    if (mirrored) text += std::string(text.empty() ? "" : " and ") + "mirrored";
    return text;
}

// --- Colour

struct Colour {
    // Unspecified stands for "the stream does not say" and is what resolveColour looks for when it
    // fills the gaps.
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
};

// Either side is enough: 720x576 is not HD, 1280x536 is by its width and 1024x600 by its height.
bool isHd(int width, int height) { return width >= 1280 || height > 576; }

// Unset properties as FFmpeg guesses them: BT.709 at HD sizes, BT.601 below,
// limited range.
Colour resolveColour(Colour colour, int width, int height) {
    // The order below matters: the matrix is settled first, the primaries are derived from the
    // matrix and the transfer from the primaries. A 1920x1080 stream with no tags ends as BT.709
    // in all three, a 720x576 one as SMPTE 170M in all three.
    bool hd = isHd(width, height);
    // An RGB "matrix" can't describe YCbCr planes, so it is replaced just like a missing one.
    if (colour.matrix == AVCOL_SPC_UNSPECIFIED || colour.matrix == AVCOL_SPC_RGB ||
        colour.matrix == AVCOL_SPC_RESERVED) {
        colour.matrix = hd ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    }
    if (colour.range == AVCOL_RANGE_UNSPECIFIED) colour.range = AVCOL_RANGE_MPEG;
    if (colour.primaries == AVCOL_PRI_UNSPECIFIED) {
        // A known matrix says more than the frame size: a small clip tagged with the BT.709 matrix
        // gets BT.709 primaries although isHd is false.
        colour.primaries = colour.matrix == AVCOL_SPC_BT709        ? AVCOL_PRI_BT709
                           : colour.matrix == AVCOL_SPC_BT470BG    ? AVCOL_PRI_BT470BG
                           : colour.matrix == AVCOL_SPC_BT2020_NCL ? AVCOL_PRI_BT2020
                                                                   : AVCOL_PRI_SMPTE170M;
    }
    // With BT.2020 primaries and no transfer given, the ordinary BT.709 curve is assumed and not
    // an HDR one.
    if (colour.transfer == AVCOL_TRC_UNSPECIFIED) {
        colour.transfer = colour.primaries == AVCOL_PRI_BT709    ? AVCOL_TRC_BT709
                          : colour.primaries == AVCOL_PRI_BT2020 ? AVCOL_TRC_BT709
                                                                 : AVCOL_TRC_SMPTE170M;
    }
    return colour;
}

// Kr and Kb of a YCbCr matrix.
void lumaWeights(AVColorSpace matrix, double* kr, double* kb) {
    // Kg is not returned: callers take it as 1 - Kr - Kb, so that the three weights add up to 1
    // and grey stays grey.
    switch (matrix) {
        case AVCOL_SPC_BT709: *kr = 0.2126; *kb = 0.0722; return;
        case AVCOL_SPC_FCC: *kr = 0.30; *kb = 0.11; return;
        case AVCOL_SPC_SMPTE240M: *kr = 0.212; *kb = 0.087; return;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL: *kr = 0.2627; *kb = 0.0593; return;
        default: *kr = 0.299; *kb = 0.114; return;  // BT.601 (BT470BG, SMPTE170M)
    }
}

// YCbCr codes (as 0 to 1 texel values) to R'G'B': rgb = toRgb * (yuv - offset),
// toRgb column-major for glUniformMatrix3fv.
void yuvToRgb(const Colour& colour, float toRgb[9], float offset[3]) {
    // The inverse of rgbToPlane for the same Colour. The two have to change together, or a frame
    // that passes through unaltered would come out in other colours.
    double kr, kb;
    lumaWeights(colour.matrix, &kr, &kb);
    double kg = 1 - kr - kb;
    bool full = colour.range == AVCOL_RANGE_JPEG;
    // Limited range puts luma in codes 16 to 235 and chroma in 16 to 240, spans of 219 and 224 out
    // of 255. White at code 235 becomes (235 - 16) / 255 * 255 / 219 = 1. For BT.709 the red
    // weight of Cr is 2 * (1 - 0.2126) = 1.5748, times 255 / 224, about 1.793.
    double ys = full ? 1.0 : 255.0 / 219.0, cs = full ? 1.0 : 255.0 / 224.0;
    const double m[9] = {
        ys, ys, ys,                                                     // column Y
        0, -cs * 2 * kb * (1 - kb) / kg, cs * 2 * (1 - kb),           // column Cb
        cs * 2 * (1 - kr), -cs * 2 * kr * (1 - kr) / kg, 0,           // column Cr
    };
    for (int i = 0; i < 9; ++i) toRgb[i] = static_cast<float>(m[i]);
    offset[0] = full ? 0.0f : 16.0f / 255.0f;
    // Chroma is centred on code 128 in both ranges; the range moves just the zero point of luma.
    offset[1] = offset[2] = 128.0f / 255.0f;
}

// R'G'B' to the codes of one plane: code = dot(weights, rgb) + offset.
void rgbToPlane(const Colour& colour, int plane, float weights[3], float* offset) {
    // The plane numbers are those of the encoder's frame: 0 is luma, 1 is Cb and 2 is Cr.
    double kr, kb;
    lumaWeights(colour.matrix, &kr, &kb);
    double kg = 1 - kr - kb;
    bool full = colour.range == AVCOL_RANGE_JPEG;
    // These are the reciprocals of the scales in yuvToRgb. White in limited range comes to 219 /
    // 255 + 16 / 255, which is code 235.
    double ys = full ? 1.0 : 219.0 / 255.0, cs = full ? 1.0 : 224.0 / 255.0;
    double w[3];
    if (plane == 0) {
        w[0] = ys * kr, w[1] = ys * kg, w[2] = ys * kb;
        *offset = full ? 0.0f : 16.0f / 255.0f;
    } else {
        // Cb is (B - Y) / (2 * (1 - Kb)) and Cr the same with R and Kr. The luma part is laid down
        // first as three negative weights.
        double k = plane == 1 ? kb : kr;
        double scale = cs / (2 * (1 - k));
        w[0] = -scale * kr, w[1] = -scale * kg, w[2] = -scale * kb;
        // Adds the plane's own channel, blue for Cb and red for Cr. The weights then sum to zero,
        // so any grey lands on code 128, and the own channel's weight comes to exactly half of cs:
        // for BT.601 blue in full range, 0.5643 * (1 - 0.114) = 0.5.
        w[plane == 1 ? 2 : 0] += scale;
        *offset = 128.0f / 255.0f;
    }
    for (int i = 0; i < 3; ++i) weights[i] = static_cast<float>(w[i]);
}

// Frames the GL stage takes as they are: planar 8-bit YCbCr, three planes.
bool planarYuv8(AVPixelFormat format) {
    // Whatever passes here is uploaded without conversion, so the test covers all that
    // uploadPlanes and interleaveChroma rely on. Formats with alpha fail on their four components,
    // planar RGB on its flag.
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (desc == nullptr || desc->nb_components != 3 || !(desc->flags & AV_PIX_FMT_FLAG_PLANAR) ||
        (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BE))) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        // Component i must be plane i, one byte a sample. NV12 fails as its Cr shares plane 1 with
        // Cb, and 10-bit formats fail on the depth.
        if (desc->comp[i].depth != 8 || desc->comp[i].plane != i || desc->comp[i].step != 1) return false;
    }
    return true;
}

// What another format is turned into first: the same chroma layout in 8 bits.
AVPixelFormat planarTarget(AVPixelFormat format) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    // RGB has colour at every pixel and grey has no chroma to lose, so both go to the layout
    // without subsampling.
    if (desc == nullptr || (desc->flags & AV_PIX_FMT_FLAG_RGB) || desc->nb_components < 3) return AV_PIX_FMT_YUV444P;
    // NV12 and 10-bit 4:2:0 end here. A layout that is neither 4:2:0 nor 4:2:2 falls through to
    // 4:4:4, so that no chroma sample is averaged away at this step.
    if (desc->log2_chroma_w == 1 && desc->log2_chroma_h == 1) return AV_PIX_FMT_YUV420P;
    if (desc->log2_chroma_w == 1 && desc->log2_chroma_h == 0) return AV_PIX_FMT_YUV422P;
    return AV_PIX_FMT_YUV444P;
}

// Formats whose samples are not YCbCr with a matrix of their own: RGB, palettes, and grey with or
// without alpha. planar converts these with the output's matrix, and readColour marks the output
// as limited range to match.
bool isRgbLike(AVPixelFormat format) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    return desc != nullptr && ((desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) || desc->nb_components < 3);
}

// --- Shaders

// Pass in: the source planes to upright RGB, scaled to the output size.
const char PLANES_VERTEX_SHADER[] = R"(
attribute vec2 a_position;
attribute vec2 a_coord;
varying highp vec2 v_coord;
void main() {
    v_coord = a_coord;
    gl_Position = vec4(a_position, 0.0, 1.0);
}
)";

// One fetch for luma and one for both chroma samples. In at(), the position is scaled to samples,
// held between the centres of the first and last real one, then divided by the texture size. With
// 1918 samples in a texture 1920 wide, the right edge gives 1918, is clamped to 1917.5 and reads
// the last true sample, not the padding.
const char YUV_TO_RGB_SHADER[] = R"(
precision highp float;
varying highp vec2 v_coord;   // source position, 0 to 1 each way
uniform sampler2D u_y;
uniform sampler2D u_chroma;   // Cb as luminance, Cr as alpha; nearest, so a sample covers its block
uniform vec4 u_lumaSize;      // xy: samples in the plane, zw: one over the texture size (rows may be padded)
uniform vec4 u_chromaSize;
uniform mat3 u_toRgb;
uniform vec3 u_offset;

// Clamped to the plane's own samples so that row padding never bleeds in.
highp vec2 at(vec4 size) {
    return clamp(v_coord * size.xy, vec2(0.5), size.xy - 0.5) * size.zw;
}

void main() {
    vec3 yuv = vec3(texture2D(u_y, at(u_lumaSize)).r, texture2D(u_chroma, at(u_chromaSize)).ra);
    gl_FragColor = vec4(u_toRgb * (yuv - u_offset), 1.0);  // an RGBA8 target clamps, a half-float one keeps it
}
)";

// Pass out: the effect's RGB to one plane's codes, four samples a texel, so
// that the read-back is the encoder's planes as they are. A chroma sample is
// the mean of the block it covers, which gives the source's back exactly.
const char RGB_TO_PLANE_SHADER[] = R"(
precision highp float;
varying highp vec2 v_coord;   // texel position in the packed plane
uniform sampler2D u_image;    // the effect's output, linear filtering
uniform vec2 u_step;          // one plane sample in image coordinates; two pixels average through the filter
uniform vec3 u_weights;
uniform float u_offset;

float code(float column, float row) {
    return dot(texture2D(u_image, vec2((column + 0.5) * u_step.x, row)).rgb, u_weights) + u_offset;
}

void main() {
    float first = floor(v_coord.x) * 4.0;
    float row = (floor(v_coord.y) + 0.5) * u_step.y;
    gl_FragColor = vec4(code(first, row), code(first + 1.0, row), code(first + 2.0, row), code(first + 3.0, row));
}
)";

// Gives 0 on failure with the shader already deleted, so linkProgram has nothing to clean up for a
// shader that did not compile.
GLuint compileShader(GLenum type, const char* source) {
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// Both conversion programs share the one vertex shader and differ in the fragment source. The
// result is 0 when a compile or the link fails, and no GL object is left over then.
GLuint linkProgram(const char* fragmentSource) {
    GLuint vertex = compileShader(GL_VERTEX_SHADER, PLANES_VERTEX_SHADER);
    GLuint fragment = compileShader(GL_FRAGMENT_SHADER, fragmentSource);
    GLuint program = 0;
    if (vertex != 0 && fragment != 0) {
        program = glCreateProgram();
        glAttachShader(program, vertex);
        glAttachShader(program, fragment);
        // drawQuad feeds attributes 0 and 1 by number, so the names are tied to these numbers.
        // Such a binding takes effect at the next link and has to come before glLinkProgram.
        glBindAttribLocation(program, 0, "a_position");
        glBindAttribLocation(program, 1, "a_coord");
        glLinkProgram(program);
        GLint ok = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (!ok) {
            glDeleteProgram(program);
            program = 0;
        }
    }
    // A linked program keeps its attached shaders alive; deleting them here just means that they
    // go when the program does.
    if (vertex != 0) glDeleteShader(vertex);
    if (fragment != 0) glDeleteShader(fragment);
    return program;
}

// Leaves the texture bound, which the setFilter calls right after it in openGl depend on. Neither
// filter uses mipmaps, as no mipmap levels are made for these textures and one that asked for them
// would sample as black.
void useLinearClamped(GLuint texture) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// Of the bound texture. Nearest where every sample falls on a texel centre:
// the same values, and llvmpipe fetches one texel instead of four.
void setFilter(GLint filter) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
}

// ES 3 filters half-float textures; rendering to them takes an extension.
bool rendersToHalfFloat() {
    // Either extension will do, as both allow drawing to GL_RGBA16F. Whether a target of this size
    // really works is still tested in createHalfFloatTarget.
    return currentContextIsEs3() &&
           (hasGlExtension("GL_EXT_color_buffer_half_float") || hasGlExtension("GL_EXT_color_buffer_float"));
}

// Makes an ordinary target first and then swaps the storage of its texture for half float. On
// failure the target is destroyed here, so the caller has nothing to give back for it.
bool createHalfFloatTarget(RenderTarget* target, int width, int height) {
    if (!createRenderTarget(target, width, height)) return false;
    glBindTexture(GL_TEXTURE_2D, target->texture);
    // Redefining the image keeps the texture object, and with it its attachment to the
    // framebuffer.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, width, height, 0, GL_RGBA, GL_HALF_FLOAT, nullptr);
    // This asks about whichever framebuffer is bound now, so it needs the new target's to be still
    // bound at this point.
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        destroyRenderTarget(target);
        return false;
    }
    return true;
}

// A quad over the viewport: clip position and one coordinate per corner,
// corners in the order (0,0), (1,0), (0,1), (1,1) of the viewport.
void drawQuad(const float coords[8]) {
    // The corners are in strip order, so four vertices make the two triangles of the quad. Callers
    // set the program, viewport and framebuffer beforehand.
    const float positions[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
    // With a buffer bound, the pointers below would be taken as offsets into it instead of
    // addresses in memory.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, positions);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, coords);
    // The arrays are read during this call, which is why they can live on the stack of drawQuad
    // and its callers.
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableVertexAttribArray(1);
    glDisableVertexAttribArray(0);
}

// --- Hand-over between the threads

// A bounded queue; abort() wakes and stops both sides.
template <typename T>
class Channel {
public:
    // Once this many items wait, push blocks. That keeps a fast stage from filling memory with
    // decoded frames.
    explicit Channel(size_t capacity) : mCapacity(capacity) {}
    // Waits while the queue is full. False means that the channel was aborted and the item is
    // dropped, so the producer should stop; it is no error of its own and sets no message.
    bool push(T item) {
        std::unique_lock<std::mutex> lock(mMutex);
        // Both sides wait on the same condition variable for different things, so each change
        // wakes all waiters and they test again.
        mChanged.wait(lock, [&] { return mItems.size() < mCapacity || mAborted; });
        if (mAborted) return false;
        mItems.push_back(std::move(item));
        mChanged.notify_all();
        return true;
    }
    // False at the end or on abort.
    bool pop(T* item) {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait(lock, [&] { return !mItems.empty() || mClosed || mAborted; });
        // After close() the items still queued are handed out first, and false comes once the
        // queue is empty. After abort() it comes at once.
        if (mAborted || mItems.empty()) return false;
        *item = std::move(mItems.front());
        mItems.pop_front();
        mChanged.notify_all();
        return true;
    }
    // For the producer, after its last push: push does not look at mClosed, so an item pushed
    // later would still be queued.
    void close() {
        std::lock_guard<std::mutex> lock(mMutex);
        mClosed = true;
        mChanged.notify_all();
    }
    // Final, as nothing resets the flag. The queued items are dropped here, which frees their
    // frames without waiting for the channel to be destroyed. Calling it more than once does no
    // harm, and several stages may do so.
    void abort() {
        std::lock_guard<std::mutex> lock(mMutex);
        mAborted = true;
        mItems.clear();
        mChanged.notify_all();
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::deque<T> mItems;
    size_t mCapacity;
    bool mClosed = false;
    bool mAborted = false;
};

// Frames in flight between two stages: enough that a slow frame in one stage
// does not stall the others (6 ran about 8 % faster than 3 at 1080p).
constexpr size_t STAGE_DEPTH = 6;

// --- Streams other than the video

// An audio or subtitle stream: copied, or re-encoded to the container's
// own codec (audio, text subtitles).
struct SideStream {
    // The streams belong to the input and output contexts and are not freed here. With no encoder
    // set, the packets of this stream are copied as they are.
    AVStream* in = nullptr;
    AVStream* out = nullptr;
    AVCodecContext* decoder = nullptr;  // set when re-encoding
    AVCodecContext* encoder = nullptr;
    SwrContext* resampler = nullptr;    // audio only
    AVAudioFifo* fifo = nullptr;
    int64_t nextPts = AV_NOPTS_VALUE;  // of the next encoded frame, in the encoder's time base

    // A copied stream has none of these objects; the FFmpeg calls accept null for that case.
    ~SideStream() {
        avcodec_free_context(&decoder);
        avcodec_free_context(&encoder);
        swr_free(&resampler);
        if (fifo != nullptr) av_audio_fifo_free(fifo);
    }
};

// Codecs an MPEG-TS can carry; its muxer lists none to ask.
bool transportStreamHolds(AVCodecID id) {
    // A fixed list, consulted by containerHolds in place of the muxer. A codec added here is then
    // copied into a transport stream instead of being re-encoded or left out.
    static const AVCodecID HELD[] = {
        AV_CODEC_ID_H264, AV_CODEC_ID_HEVC, AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MPEG4,
        AV_CODEC_ID_AAC, AV_CODEC_ID_AAC_LATM, AV_CODEC_ID_MP2, AV_CODEC_ID_MP3, AV_CODEC_ID_AC3, AV_CODEC_ID_EAC3,
        AV_CODEC_ID_DTS, AV_CODEC_ID_TRUEHD, AV_CODEC_ID_OPUS, AV_CODEC_ID_DVB_SUBTITLE, AV_CODEC_ID_DVB_TELETEXT,
    };
    for (AVCodecID held : HELD) {
        if (held == id) return true;
    }
    return false;
}

bool containerHolds(const AVOutputFormat* format, AVCodecID id) {
    if (strcmp(format->name, "mpegts") == 0) return transportStreamHolds(id);
    // The answer is 1 for yes, 0 for no and negative when the muxer can't tell.
    int answer = avformat_query_codec(format, id, FF_COMPLIANCE_NORMAL);
    return answer == 1 || (answer < 0 && id != AV_CODEC_ID_NONE);  // a muxer without a list takes what it is given
}

// The container's text subtitle codec; MP4 and MOV name none but take mov_text.
const AVCodec* subtitleEncoderFor(const AVOutputFormat* format) {
    // Null means that there is no text subtitle codec to convert to, and openSubtitleEncoder then
    // gives up without a failure.
    AVCodecID id = format->subtitle_codec;
    if (id == AV_CODEC_ID_NONE && avformat_query_codec(format, AV_CODEC_ID_MOV_TEXT, FF_COMPLIANCE_NORMAL) == 1) {
        id = AV_CODEC_ID_MOV_TEXT;
    }
    // Only a text codec will do, since the text is what is carried over from the old subtitle. A
    // container whose own subtitle codec is a bitmap one gives null.
    const AVCodecDescriptor* desc = avcodec_descriptor_get(id);
    return desc != nullptr && (desc->props & AV_CODEC_PROP_TEXT_SUB) ? avcodec_find_encoder(id) : nullptr;
}

// The container's audio codec, through the external encoders FFmpeg prefers.
const AVCodec* audioEncoderFor(const AVOutputFormat* format) {
    // Where the FFmpeg in use was built without the external library, the lookup by name gives
    // null and the search by id at the end takes over.
    AVCodecID id = format->audio_codec;
    if (id == AV_CODEC_ID_OPUS) {
        if (const AVCodec* opus = avcodec_find_encoder_by_name("libopus")) return opus;
    }
    if (id == AV_CODEC_ID_VORBIS) {
        if (const AVCodec* vorbis = avcodec_find_encoder_by_name("libvorbis")) return vorbis;
    }
    return id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_encoder(id);
}

// --- The run

struct Failure {
    std::mutex mutex;
    // Atomic, so the loops of the three stages can poll it without taking the mutex. The message
    // itself is read after the threads have been joined.
    std::atomic<bool> failed{false};
    std::string message;

    // The exchange lets the first caller win: errors that follow from the first, in other stages,
    // do not replace its message. The result is false in both cases, so a method can record the
    // error and return in one statement.
    bool set(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failed.exchange(true)) message = text;
        return false;
    }
};

// GL objects of the conversion passes.
struct GlStage {
    GLuint toRgb = 0;        // program of pass in
    GLint lumaSize = -1, chromaSize = -1, toRgbMatrix = -1, toRgbOffset = -1;  // its uniforms
    GLuint toPlanes = 0;     // program of pass out
    GLint step = -1, weights = -1, planeOffset = -1;                           // its uniforms
    GLuint planes[2] = {};   // the source's Y, and Cb with Cr
    // Zero at the start, which no frame's size matches, so the first upload allocates the
    // textures.
    int planeWidth[2] = {};  // texture size of each plane (its row length)
    int planeHeight[2] = {};
    // Starts as false to match the nearest filter that openGl sets; uploadPlanes changes the
    // filter and this flag together.
    bool lumaScaled = false;  // luma filters linearly, for frames of another size
    // The upright RGB image (the effect's camera texture) and the effect's
    // output: RGBA8 for every effect, as on a phone; half float for the
    // normal effect where the context renders to it, so that colours outside
    // the RGB cube pass through it as they are.
    struct Images {
        RenderTarget camera, drawn;
    };
    // Either pair may be missing: a camera framebuffer of 0 says that the pair was not created,
    // and imagesFor goes by that.
    Images narrow, wide;
    RenderTarget packed;     // the output planes, four samples a texel

    // Needs the GL context to be current on the calling thread. It copes with a set-up that
    // stopped halfway, since objects still at 0 are skipped.
    void release() {
        if (toRgb != 0) glDeleteProgram(toRgb);
        if (toPlanes != 0) glDeleteProgram(toPlanes);
        for (GLuint& texture : planes) {
            if (texture != 0) glDeleteTextures(1, &texture);
            texture = 0;
        }
        for (RenderTarget* target : {&narrow.camera, &narrow.drawn, &wide.camera, &wide.drawn, &packed}) {
            if (target->framebuffer != 0) destroyRenderTarget(target);
        }
        toRgb = toPlanes = 0;
    }
};

// All the state of one conversion. Its steps return false once an error is recorded through fail,
// or when a channel was aborted because another stage had stopped. While the threads run, each
// member has one owner or a lock: the timers in stats are written by one stage each, the notes and
// the frame count by the calling thread, durations by the writer, and the decoder and the side
// streams by the reader.
struct Run {
    const VideoOptions& options;
    VideoStats* stats;
    Failure failure;

    int inputFd = -1;
    AVIOContext* inputIo = nullptr;
    AVFormatContext* input = nullptr;
    AVFormatContext* output = nullptr;
    AVCodecContext* decoder = nullptr;
    AVCodecContext* encoder = nullptr;
    PendingOutput pending{"", "", -1};
    // True while the temporary file is this object's to remove: set right after beginOutput
    // succeeds and cleared just before finishOutput is called. The destructor abandons the file
    // while it is set.
    bool pendingOpen = false;
    std::mutex muxing;  // the muxer is written from the reading and the encoding thread
    // An entry that is null makes readAll drop the packets of that stream.
    std::vector<std::unique_ptr<SideStream>> sides;  // by input stream index, null when skipped

    AVStream* videoIn = nullptr;
    AVStream* videoOut = nullptr;
    Orientation orientation;
    int sourceWidth = 0, sourceHeight = 0;    // the first frames' size
    int uprightWidth = 0, uprightHeight = 0;  // as shown
    int outWidth = 0, outHeight = 0;          // as encoded (even for 4:2:0)
    int chromaShiftW = 0, chromaShiftH = 0;   // of the encoder's pixel format
    Colour sourceColour;                      // the stream's, unset ones guessed
    Colour outColour;
    // The fallback for streams that give no usable rate. Timestamps come from the frames, so a
    // wrong rate does not shift them.
    AVRational rate{25, 1};
    // Zero when unknown. It serves the progress line and nothing else, so an estimate is good
    // enough.
    long expectedFrames = 0;

    GlStage gl;
    AVBufferPool* packedPool = nullptr;
    size_t packedBytes = 0;
    // All three planes share this row length, also the chroma planes that are narrower than it.
    int packedStride = 0;  // bytes a row of the read-back

    Channel<FramePtr> decoded{STAGE_DEPTH};
    Channel<FramePtr> drawnFrames{STAGE_DEPTH};
    // Filled by encodeAll before a frame is sent and emptied by drainEncoder as its packet comes
    // out, both on the writer thread.
    std::map<int64_t, int64_t> durations;  // pts to duration of frames inside the encoder
    Clock::time_point started = Clock::now();

    Run(const VideoOptions& options_, VideoStats* stats_) : options(options_), stats(stats_) {}

    // Cleans up after success and after a stop at any step, so each member may still be unset. The
    // order is deliberate: the output file is closed before it is abandoned, the side streams go
    // before the input whose streams they point to, and the descriptor goes last of the input's
    // parts, as reading works through it.
    ~Run() {
        decoded.abort();
        drawnFrames.abort();
        if (output != nullptr) {
            // After a successful run stream has closed this already, which leaves pb null.
            if (output->pb != nullptr && !(output->oformat->flags & AVFMT_NOFILE)) avio_closep(&output->pb);
            avformat_free_context(output);
        }
        if (pendingOpen) abandonOutput(&pending);
        sides.clear();
        avformat_close_input(&input);
        if (inputIo != nullptr) {
            // The buffer is freed through the context and not through the pointer from openInput,
            // because FFmpeg may have replaced it with another one meanwhile.
            av_freep(&inputIo->buffer);
            avio_context_free(&inputIo);
        }
        if (inputFd >= 0) close(inputFd);
        avcodec_free_context(&decoder);
        avcodec_free_context(&encoder);
        // Deletes GL objects, so a Run has to be destroyed on the thread that holds the context
        // and while it is current.
        gl.release();
        av_buffer_pool_uninit(&packedPool);
    }

    bool fail(const std::string& message) { return failure.set(message); }

    // The packet must already carry the output stream's index and timestamps in that stream's time
    // base. The muxer takes over the packet's data and leaves it blank, on failure too, so callers
    // can reuse the same packet at once.
    bool writePacket(AVPacket* packet) {
        // Packets arrive from the reader, for sound and subtitles, and from the writer, for the
        // picture. The muxer is not made for two threads at a time, and its interleaving queue
        // would be corrupted without the lock.
        std::lock_guard<std::mutex> lock(muxing);
        int result = av_interleaved_write_frame(output, packet);
        return result >= 0 || fail("cannot write " + options.output + ": " + avError(result));
    }

    // --- Opening

    static int readInput(void* opaque, uint8_t* buffer, int size) {
        // The opaque pointer is the address of inputFd. A read of 0 bytes is the end of the file,
        // which FFmpeg wants to hear as AVERROR_EOF and not as 0.
        ssize_t got = read(*static_cast<int*>(opaque), buffer, static_cast<size_t>(size));
        return got > 0 ? static_cast<int>(got) : got == 0 ? AVERROR_EOF : AVERROR(errno);
    }

    static int64_t seekInput(void* opaque, int64_t offset, int whence) {
        int fd = *static_cast<int*>(opaque);
        // A question about the file size, not a move: the read position must stay where it is.
        if (whence == AVSEEK_SIZE) {
            struct stat info;
            return fstat(fd, &info) == 0 ? int64_t(info.st_size) : AVERROR(errno);
        }
        // AVSEEK_FORCE is an FFmpeg hint mixed into whence, and lseek would refuse the value with
        // that bit in it.
        off_t at = lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(errno) : int64_t(at);
    }

    // The input is opened here and checked to be a regular file before FFmpeg
    // reads it: a FIFO or a device would block or never end.
    bool openInput() {
        const std::string& path = options.input;
        // O_NONBLOCK is for the open itself: on a FIFO without a writer, a plain open for reading
        // would hang before fstat could tell what it is.
        inputFd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat info;
        if (inputFd < 0) return fail("cannot read video " + path + ": " + strerror(errno));
        if (fstat(inputFd, &info) != 0 || !S_ISREG(info.st_mode)) {
            return fail("cannot read video " + path + ": not a regular file");
        }
        // The file is known to be a regular one now, and the flag is taken off again for ordinary
        // blocking reads.
        fcntl(inputFd, F_SETFL, fcntl(inputFd, F_GETFL) & ~O_NONBLOCK);
        constexpr int IO_BUFFER = 1 << 16;
        auto* buffer = static_cast<uint8_t*>(av_malloc(IO_BUFFER));
        inputIo = buffer == nullptr ? nullptr
                                    : avio_alloc_context(buffer, IO_BUFFER, 0, &inputFd, readInput, nullptr, seekInput);
        input = avformat_alloc_context();
        if (inputIo == nullptr || input == nullptr) {
            // A context that was not created has not taken over the buffer, so the buffer is freed
            // here. In the other cases the destructor sees to both.
            if (inputIo == nullptr) av_free(buffer);
            return fail("out of memory for " + path);
        }
        input->pb = inputIo;
        // Tells FFmpeg that the I/O context is the caller's, so closing the input leaves it alone
        // and the destructor can free it.
        input->flags |= AVFMT_FLAG_CUSTOM_IO;
        // On failure FFmpeg frees the format context and sets input to null, so the destructor
        // does not free it a second time.
        int result = avformat_open_input(&input, path.c_str(), nullptr, nullptr);
        if (result < 0) return fail("cannot read video " + path + ": " + avError(result));
        // Reads some packets ahead to learn what the container's header leaves out, such as the
        // frame size in a transport stream. The packets are kept and handed out again by
        // av_read_frame.
        result = avformat_find_stream_info(input, nullptr);
        if (result < 0) return fail("cannot read video " + path + ": " + avError(result));
        return openDecoder() && readVideoProperties();
    }

    bool openDecoder() {
        const std::string& path = options.input;
        const AVCodec* codec = nullptr;
        // Picks one video stream and a decoder for it. Further video streams are not converted,
        // and openSideStreams passes them over.
        int video = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (video < 0 || codec == nullptr) {
            return fail("cannot read video " + path + ": no video stream it can decode");
        }
        videoIn = input->streams[video];
        decoder = avcodec_alloc_context3(codec);
        if (decoder == nullptr || avcodec_parameters_to_context(decoder, videoIn->codecpar) < 0) {
            return fail("cannot decode " + path + ": its " + codec->name + " video");
        }
        // Gives the decoder the unit of the packets' timestamps.
        decoder->pkt_timebase = videoIn->time_base;
        decoder->thread_count = 0;  // one per core
        // With frame threads the decoder hands out a frame several packets after the one that held
        // it, so readAll has to flush it at the end or the last frames would be lost.
        decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        if (avcodec_open2(decoder, codec, nullptr) < 0) {
            return fail("cannot decode " + path + ": its " + codec->name + " video");
        }
        return true;
    }

    // Size, orientation, colour and frame rate of the video stream.
    bool readVideoProperties() {
        const std::string& path = options.input;
        sourceWidth = decoder->width;
        sourceHeight = decoder->height;
        GLint maxSize = 0;
        // This asks the current GL context, so one must be current as early as openInput.
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
        // Source frames become textures and the upright image a render target, so neither side may
        // exceed what GL takes. The check covers both orientations, as a turn just swaps the
        // sides.
        int limit = std::min(MAX_IMAGE_SIZE, int(maxSize));
        if (sourceWidth < 1 || sourceHeight < 1 || sourceWidth > limit || sourceHeight > limit) {
            return fail("cannot read video " + path + ": frames of " + sizeText(sourceWidth, sourceHeight) +
                        " are outside 1x1 to " + sizeText(limit, limit));
        }
        orientation = orientationOf(videoIn);
        // A 1920x1080 stream that is shown after a quarter turn gives an upright image of
        // 1080x1920.
        uprightWidth = swapsAxes(orientation) ? sourceHeight : sourceWidth;
        uprightHeight = swapsAxes(orientation) ? sourceWidth : sourceHeight;
        std::string turn = describe(orientation);
        if (!turn.empty()) stats->notes.push_back("the picture is " + turn + " to stand upright");
        readColour();
        rate = av_guess_frame_rate(input, videoIn, nullptr);
        if (rate.num <= 0 || rate.den <= 0) rate = AVRational{25, 1};
        // The container's own count is preferred. Otherwise the duration, in microseconds, is
        // multiplied by the rate: 10 000 000 at 25 frames a second gives 250. With neither the
        // count stays 0.
        expectedFrames = videoIn->nb_frames > 0 ? long(videoIn->nb_frames)
                         : input->duration > 0  ? long(double(input->duration) / AV_TIME_BASE * av_q2d(rate))
                                                : 0;
        return true;
    }

    void readColour() {
        const AVCodecParameters* par = videoIn->codecpar;
        sourceColour.matrix = par->color_space;
        sourceColour.range = par->color_range;
        sourceColour.primaries = par->color_primaries;
        sourceColour.transfer = par->color_trc;
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(decoder->pix_fmt);
        // For RGB pixels the tag names no YCbCr matrix that could be used for the output, so
        // resolveColour picks one by the frame size.
        if (desc != nullptr && (desc->flags & AV_PIX_FMT_FLAG_RGB)) sourceColour.matrix = AVCOL_SPC_UNSPECIFIED;
        // These pixel formats mean full range by definition, whatever the stream's tag says.
        if (decoder->pix_fmt == AV_PIX_FMT_YUVJ420P || decoder->pix_fmt == AV_PIX_FMT_YUVJ422P ||
            decoder->pix_fmt == AV_PIX_FMT_YUVJ444P) {
            sourceColour.range = AVCOL_RANGE_JPEG;
        }
        sourceColour = resolveColour(sourceColour, sourceWidth, sourceHeight);
        // The output takes over the source's colour description, so a frame that an effect leaves
        // alone returns to the codes it came with. RGB-like sources are the exception, since
        // planar writes them as limited range.
        outColour = sourceColour;
        if (isRgbLike(decoder->pix_fmt)) outColour.range = AVCOL_RANGE_MPEG;
    }

    // The encoder's pixel format: the source's chroma layout where the codec
    // takes it, else 4:2:0, which needs even sizes; the output size follows.
    bool choosePixelFormat(const AVCodec* codec, AVPixelFormat* chosen, AVPixelFormat* source) {
        *source = planarYuv8(decoder->pix_fmt) ? decoder->pix_fmt : planarTarget(decoder->pix_fmt);
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(*source);
        // Chosen by the chroma shifts and not copied from the source format. Full-range YUVJ420P
        // becomes plain YUV420P that way, with the range carried in the encoder's color_range.
        // Layouts such as 4:1:1 or 4:4:0 go to 4:2:0.
        AVPixelFormat wanted = desc->log2_chroma_w == 0 && desc->log2_chroma_h == 0   ? AV_PIX_FMT_YUV444P
                               : desc->log2_chroma_w == 1 && desc->log2_chroma_h == 0 ? AV_PIX_FMT_YUV422P
                                                                                        : AV_PIX_FMT_YUV420P;
        *chosen = AV_PIX_FMT_NONE;
        // A codec without a list does not say what it takes; it is then given the wanted format
        // and may still refuse it when it is opened.
        bool has420 = codec->pix_fmts == nullptr;
        for (const AVPixelFormat* f = codec->pix_fmts; f != nullptr && *f != AV_PIX_FMT_NONE; ++f) {
            if (*f == wanted) *chosen = wanted;
            has420 |= *f == AV_PIX_FMT_YUV420P;
        }
        if (*chosen == AV_PIX_FMT_NONE && codec->pix_fmts == nullptr) *chosen = wanted;
        if (*chosen == AV_PIX_FMT_NONE) {
            if (!has420) return fail("cannot encode " + options.output + ": " + codec->name + " takes no planar YUV");
            *chosen = AV_PIX_FMT_YUV420P;
        }
        const AVPixFmtDescriptor* out = av_pix_fmt_desc_get(*chosen);
        chromaShiftW = out->log2_chroma_w;
        chromaShiftH = out->log2_chroma_h;
        // Clears the low bits to round down to whole chroma blocks. With a shift of 1 a width of
        // 1919 becomes 1918; with a shift of 0 the mask changes nothing. A picture one pixel wide
        // comes to 0 in 4:2:0, which the next test catches.
        outWidth = uprightWidth & ~((1 << chromaShiftW) - 1);
        outHeight = uprightHeight & ~((1 << chromaShiftH) - 1);
        if (outWidth < 1 || outHeight < 1) {
            return fail("cannot encode " + options.output + ": frames of " + sizeText(uprightWidth, uprightHeight) +
                        " are too small for " + av_get_pix_fmt_name(*chosen));
        }
        if (*chosen != wanted) {
            stats->notes.push_back(std::string(codec->name) + " cannot hold " + av_get_pix_fmt_name(wanted) +
                                   ": the frames are encoded as " + av_get_pix_fmt_name(*chosen));
        }
        if (outWidth != uprightWidth || outHeight != uprightHeight) {
            stats->notes.push_back("frames of " + sizeText(uprightWidth, uprightHeight) + " are cropped to " +
                                   sizeText(outWidth, outHeight) + " for " + av_get_pix_fmt_name(*chosen));
        }
        return true;
    }

    // Size, timing, colour tags and the codec's own settings.
    void configureEncoder(const AVOutputFormat* format, AVCodecID id, AVPixelFormat chosen, AVPixelFormat source) {
        encoder->width = outWidth;
        encoder->height = outHeight;
        encoder->pix_fmt = chosen;
        encoder->time_base = videoIn->time_base;  // every frame keeps its own timestamp
        // Advice for the codec's rate control; the time base above is what the timestamps are
        // counted in.
        encoder->framerate = rate;
        AVRational aspect = videoIn->codecpar->sample_aspect_ratio;
        if (aspect.num > 0 && aspect.den > 0) {
            // A quarter turn swaps the sides of a pixel too: 4:3 pixels become 3:4.
            encoder->sample_aspect_ratio = swapsAxes(orientation) ? av_inv_q(aspect) : aspect;
        }
        encoder->colorspace = outColour.matrix;
        encoder->color_range = outColour.range;
        encoder->color_primaries = outColour.primaries;
        encoder->color_trc = outColour.transfer;
        // Chroma goes through as the source's samples when the layout stays;
        // a block mean is centred.
        encoder->chroma_sample_location = chosen == source ? videoIn->codecpar->chroma_location : AVCHROMA_LOC_CENTER;
        // Such containers keep the codec's headers once in the file's own header, so the encoder
        // has to hand them out as extradata instead of repeating them in the stream. The flag must
        // be set before the codec is opened.
        if (format->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (id == AV_CODEC_ID_H264) {
            av_opt_set(encoder->priv_data, "crf", "18", 0);  // visually lossless
            av_opt_set(encoder->priv_data, "preset", "fast", 0);
        } else if (id == AV_CODEC_ID_VP9 || id == AV_CODEC_ID_VP8) {
            // For VP9 in libvpx a bit rate of 0 together with a crf asks for constant quality. The
            // results of the option calls are not looked at, so an encoder that lacks one of these
            // options just keeps its own defaults.
            encoder->bit_rate = 0;
            av_opt_set(encoder->priv_data, "crf", "24", 0);
            av_opt_set(encoder->priv_data, "deadline", "good", 0);
            av_opt_set(encoder->priv_data, "cpu-used", "4", 0);
            av_opt_set(encoder->priv_data, "row-mt", "1", 0);
        }
    }

    // H.264 where the container takes it, else the container's own codec.
    bool openVideoEncoder(const AVOutputFormat* format) {
        // The container is asked and not the file name, so H.264 is used wherever the muxer
        // reports that it fits. In other containers, such as WebM, the muxer's default video codec
        // is used.
        bool h264 = containerHolds(format, AV_CODEC_ID_H264);
        AVCodecID id = h264 ? AV_CODEC_ID_H264 : format->video_codec;
        const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_encoder(id);
        if (codec == nullptr) {
            return fail("cannot write " + options.output + ": no video encoder for its container");
        }
        AVPixelFormat chosen, source;
        if (!choosePixelFormat(codec, &chosen, &source)) return false;
        encoder = avcodec_alloc_context3(codec);
        if (encoder == nullptr) return fail("out of memory for " + options.output);
        configureEncoder(format, id, chosen, source);
        int result = avcodec_open2(encoder, codec, nullptr);
        if (result < 0) return fail("cannot encode " + options.output + ": " + avError(result));
        // The first stream made in the output, as openOutput calls this before openSideStreams, so
        // the picture is stream 0.
        videoOut = avformat_new_stream(output, nullptr);
        if (videoOut == nullptr) return fail("out of memory for " + options.output);
        // Has to follow avcodec_open2, which is where the encoder fills in its extradata and final
        // settings.
        avcodec_parameters_from_context(videoOut->codecpar, encoder);
        // A wish and not a promise: the muxer may pick another time base when the header is
        // written, so drainEncoder converts to whatever stands here by then.
        videoOut->time_base = videoIn->time_base;
        videoOut->avg_frame_rate = videoIn->avg_frame_rate;
        videoOut->disposition = videoIn->disposition;
        av_dict_copy(&videoOut->metadata, videoIn->metadata, 0);
        // Kept in the copied metadata, the tag would make a player turn the upright picture once
        // more.
        av_dict_set(&videoOut->metadata, "rotate", nullptr, 0);  // the pixels are turned instead
        return true;
    }

    // The source's channels where the encoder takes them, else as many in its
    // own order, else stereo, said in a line.
    void chooseChannels(SideStream* side, const AVCodec* codec) {
        AVCodecContext* enc = side->encoder;
        const AVChannelLayout* source = &side->decoder->ch_layout;
        // A codec that lists no layouts is given the source's as it is. The two loops below run
        // just as long as no layout has been found.
        const AVChannelLayout* layout = codec->ch_layouts == nullptr ? source : nullptr;
        for (const AVChannelLayout* l = codec->ch_layouts; layout == nullptr && l->nb_channels != 0; ++l) {
            if (av_channel_layout_compare(l, source) == 0) layout = l;
        }
        // Same number of channels, other positions: 5.1 with side speakers may become 5.1 with
        // back speakers. No channel is dropped for it, and the resampler does the mapping.
        for (const AVChannelLayout* l = codec->ch_layouts; layout == nullptr && l->nb_channels != 0; ++l) {
            if (l->nb_channels == source->nb_channels) layout = l;
        }
        // Such a layout knows its channel count but not which speaker is which. The usual one for
        // the count is taken, so 2 channels become stereo.
        if (layout != nullptr && layout->order == AV_CHANNEL_ORDER_UNSPEC) {
            av_channel_layout_default(&enc->ch_layout, layout->nb_channels);  // encoders want an order
        } else if (layout != nullptr) {
            av_channel_layout_copy(&enc->ch_layout, layout);
        } else {
            av_channel_layout_default(&enc->ch_layout, 2);
            stats->notes.push_back("the " + std::to_string(source->nb_channels) + " channels of audio stream " +
                                   std::to_string(side->in->index) + " are mixed down to stereo for " + codec->name);
        }
    }

    // Builds the chain that reencode runs: decoder, resampler, FIFO, encoder. The caller has set
    // side->in and side->out beforehand, and what is built here is freed by the SideStream if a
    // later step fails.
    bool openAudioEncoder(SideStream* side, const AVOutputFormat* format) {
        const AVCodecParameters* par = side->in->codecpar;
        const AVCodec* decoderCodec = avcodec_find_decoder(par->codec_id);
        const AVCodec* codec = audioEncoderFor(format);
        std::string name = avcodec_get_name(par->codec_id);
        if (decoderCodec == nullptr || codec == nullptr) {
            return fail("cannot write " + options.output + ": its container cannot hold the " + name + " audio of " +
                        options.input + " and it cannot be re-encoded (or use --no-audio)");
        }
        side->decoder = avcodec_alloc_context3(decoderCodec);
        if (side->decoder == nullptr || avcodec_parameters_to_context(side->decoder, par) < 0 ||
            avcodec_open2(side->decoder, decoderCodec, nullptr) < 0) {
            return fail("cannot decode " + options.input + ": its " + name + " audio");
        }
        side->decoder->pkt_timebase = side->in->time_base;
        AVCodecContext* enc = side->encoder = avcodec_alloc_context3(codec);
        if (enc == nullptr) return fail("out of memory for " + options.output);
        enc->sample_rate = side->decoder->sample_rate;
        if (codec->supported_samplerates != nullptr) {
            // Looks for the nearest rate on offer. With 48000 first and 24000 next, 44100 goes to
            // 48000, which is 3900 away against 20100. On a tie the earlier entry stays.
            int best = codec->supported_samplerates[0];
            for (const int* r = codec->supported_samplerates; *r != 0; ++r) {
                if (abs(*r - enc->sample_rate) < abs(best - enc->sample_rate)) best = *r;
            }
            enc->sample_rate = best;
        }
        chooseChannels(side, codec);
        // Any format the encoder lists will do, as the resampler converts to it; planar float is
        // the guess for a codec without a list.
        enc->sample_fmt = codec->sample_fmts != nullptr ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
        // One tick a sample, so feedAudio can move the timestamp on by simply adding the number of
        // samples.
        enc->time_base = AVRational{1, enc->sample_rate};
        if (format->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        int result = avcodec_open2(enc, codec, nullptr);
        if (result < 0) return fail("cannot encode the audio of " + options.output + ": " + avError(result));
        // One object changes layout, sample format and rate together. It is set up for what the
        // decoder reported when it was opened.
        result = swr_alloc_set_opts2(&side->resampler, &enc->ch_layout, enc->sample_fmt, enc->sample_rate,
                                     &side->decoder->ch_layout, side->decoder->sample_fmt,
                                     side->decoder->sample_rate, 0, nullptr);
        if (result < 0 || swr_init(side->resampler) < 0) {
            return fail("cannot re-encode the " + name + " audio of " + options.input);
        }
        // A starting size; writing more than fits makes the FIFO grow.
        side->fifo = av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, 1024);
        if (side->fifo == nullptr) return fail("out of memory for " + options.output);
        avcodec_parameters_from_context(side->out->codecpar, enc);
        side->out->time_base = enc->time_base;
        stats->notes.push_back("audio stream " + std::to_string(side->in->index) + " (" + name + ") is re-encoded as " +
                               codec->name + ": " + options.output + " cannot hold " + name);
        return true;
    }

    // Text subtitles the container cannot hold, re-encoded as its own; false
    // (and no failure) when there is nothing to turn them into.
    bool openSubtitleEncoder(SideStream* side, const AVOutputFormat* format) {
        const AVCodecParameters* par = side->in->codecpar;
        const AVCodecDescriptor* desc = avcodec_descriptor_get(par->codec_id);
        const AVCodec* decoderCodec = avcodec_find_decoder(par->codec_id);
        const AVCodec* codec = subtitleEncoderFor(format);
        // Bitmap subtitles end here, as do containers without a text codec. The caller tells this
        // case from a real error by failure.failed, so nothing may be recorded here.
        if (desc == nullptr || !(desc->props & AV_CODEC_PROP_TEXT_SUB) || decoderCodec == nullptr || codec == nullptr) {
            return false;
        }
        std::string name = avcodec_get_name(par->codec_id);
        side->decoder = avcodec_alloc_context3(decoderCodec);
        if (side->decoder == nullptr || avcodec_parameters_to_context(side->decoder, par) < 0) {
            return fail("out of memory for " + options.output);
        }
        side->decoder->pkt_timebase = side->in->time_base;
        if (avcodec_open2(side->decoder, decoderCodec, nullptr) < 0) {
            return fail("cannot decode " + options.input + ": its " + name + " subtitles");
        }
        AVCodecContext* enc = side->encoder = avcodec_alloc_context3(codec);
        if (enc == nullptr) return fail("out of memory for " + options.output);
        enc->time_base = side->in->time_base;
        // The encoder reads the header while it is being opened, so it must be in place before
        // avcodec_open2.
        if (side->decoder->subtitle_header != nullptr) {
            // The styles the text refers to, as the decoder wrote them.
            enc->subtitle_header = static_cast<uint8_t*>(av_mallocz(size_t(side->decoder->subtitle_header_size) + 1));
            if (enc->subtitle_header == nullptr) return fail("out of memory for " + options.output);
            // The block is one byte longer and zeroed, so the text ends in a zero that
            // subtitle_header_size does not count.
            memcpy(enc->subtitle_header, side->decoder->subtitle_header, size_t(side->decoder->subtitle_header_size));
            enc->subtitle_header_size = side->decoder->subtitle_header_size;
        }
        int result = avcodec_open2(enc, codec, nullptr);
        if (result < 0) return fail("cannot encode the subtitles of " + options.output + ": " + avError(result));
        // Created after the encoder has opened, so that a subtitle stream that is left out does
        // not leave an empty stream behind in the output.
        side->out = avformat_new_stream(output, nullptr);
        if (side->out == nullptr) return fail("out of memory for " + options.output);
        avcodec_parameters_from_context(side->out->codecpar, enc);
        side->out->time_base = enc->time_base;
        stats->notes.push_back("subtitle stream " + std::to_string(side->in->index) + " (" + name +
                               ") is re-encoded as " + codec->name + ": " + options.output + " cannot hold " + name);
        return true;
    }

    // Every audio and subtitle stream the container can hold is copied;
    // audio and text subtitles it cannot hold are re-encoded.
    bool openSideStreams(const AVOutputFormat* format) {
        // One entry for each stream known now, all null at first. readAll uses a packet's stream
        // index to look them up.
        sides.resize(input->nb_streams);
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            AVStream* in = input->streams[i];
            AVMediaType type = in->codecpar->codec_type;
            if (in == videoIn || (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE)) continue;
            if (type == AVMEDIA_TYPE_AUDIO && options.noAudio) continue;
            std::string name = avcodec_get_name(in->codecpar->codec_id);
            bool holds = containerHolds(format, in->codecpar->codec_id);
            auto side = std::make_unique<SideStream>();
            side->in = in;
            // A subtitle stream to be converted makes its own output stream inside
            // openSubtitleEncoder. The others get theirs in the next branch, before it is known
            // whether the audio can be converted, because a failure there ends the run anyway.
            if (!holds && type == AVMEDIA_TYPE_SUBTITLE) {
                if (!openSubtitleEncoder(side.get(), format)) {
                    if (failure.failed) return false;
                    stats->notes.push_back("subtitle stream " + std::to_string(i) + " (" + name + ") is left out: " +
                                           options.output + " cannot hold it");
                    continue;
                }
            } else if ((side->out = avformat_new_stream(output, nullptr)) == nullptr) {
                return fail("out of memory for " + options.output);
            }
            if (holds) {
                avcodec_parameters_copy(side->out->codecpar, in->codecpar);
                // The tag is a code from the input's container and may mean nothing in the
                // output's; with 0 the muxer chooses its own.
                side->out->codecpar->codec_tag = 0;
                side->out->time_base = in->time_base;
            } else if (type == AVMEDIA_TYPE_AUDIO && !openAudioEncoder(side.get(), format)) {
                return false;
            }
            side->out->disposition = in->disposition;
            av_dict_copy(&side->out->metadata, in->metadata, 0);
            // Reached when the stream is completely set up, so readAll finds either a working
            // entry or null.
            sides[i] = std::move(side);
        }
        return true;
    }

    bool openOutput() {
        // Guessed from the real output name and passed on explicitly, so the name of the temporary
        // file has no say in the container.
        const AVOutputFormat* format = av_guess_format(nullptr, options.output.c_str(), nullptr);
        if (format == nullptr) {
            return fail("cannot write " + options.output + ": no container known by that name");
        }
        std::string error;
        if (!beginOutput(options.output, &pending, &error)) return fail(error);
        // From here on any failure makes the destructor abandon the temporary file.
        pendingOpen = true;
        close(pending.fd);  // FFmpeg opens the file by its name
        pending.fd = -1;
        int result = avformat_alloc_output_context2(&output, format, nullptr, pending.temporary.c_str());
        if (result < 0) return fail("cannot write " + options.output + ": " + avError(result));
        // All the streams have to exist before the header is written, and most containers take
        // none afterwards. The video comes first, which also sets the output sizes that openGl
        // needs.
        if (!openVideoEncoder(format) || !openSideStreams(format)) return false;
        av_dict_copy(&output->metadata, input->metadata, 0);
        // Formats with this flag do their own input and output and must not be given a file.
        if (!(format->flags & AVFMT_NOFILE)) {
            result = avio_open(&output->pb, pending.temporary.c_str(), AVIO_FLAG_WRITE);
            if (result < 0) return fail("cannot write " + options.output + ": " + avError(result));
        }
        // The muxer may change the streams' time bases here. The code that writes packets
        // therefore reads them from the output stream each time instead of keeping a copy.
        result = avformat_write_header(output, nullptr);
        if (result < 0) return fail("cannot write " + options.output + ": " + avError(result));
        return openGl();
    }

    bool openGl() {
        gl.toRgb = linkProgram(YUV_TO_RGB_SHADER);
        gl.toPlanes = linkProgram(RGB_TO_PLANE_SHADER);
        if (gl.toRgb == 0 || gl.toPlanes == 0) return fail("cannot build the video conversion shaders");
        // glUniform calls act on the program in use, so each program is made current before its
        // samplers are set.
        glUseProgram(gl.toRgb);
        // Units 1 and 2 hold the source planes, as uploadPlanes binds them with GL_TEXTURE1 + p.
        // Unit 0 is used for the image that drawPlanes reads.
        glUniform1i(glGetUniformLocation(gl.toRgb, "u_y"), 1);
        glUniform1i(glGetUniformLocation(gl.toRgb, "u_chroma"), 2);
        gl.lumaSize = glGetUniformLocation(gl.toRgb, "u_lumaSize");
        gl.chromaSize = glGetUniformLocation(gl.toRgb, "u_chromaSize");
        gl.toRgbMatrix = glGetUniformLocation(gl.toRgb, "u_toRgb");
        gl.toRgbOffset = glGetUniformLocation(gl.toRgb, "u_offset");
        glUseProgram(gl.toPlanes);
        glUniform1i(glGetUniformLocation(gl.toPlanes, "u_image"), 0);
        gl.step = glGetUniformLocation(gl.toPlanes, "u_step");
        gl.weights = glGetUniformLocation(gl.toPlanes, "u_weights");
        gl.planeOffset = glGetUniformLocation(gl.toPlanes, "u_offset");
        glUseProgram(0);
        // Names only; the storage comes with the first frame, when the decoder's row length is
        // known.
        glGenTextures(2, gl.planes);
        useLinearClamped(gl.planes[0]);
        setFilter(GL_NEAREST);  // frames of the first size sample luma at texel centres
        useLinearClamped(gl.planes[1]);
        setFilter(GL_NEAREST);  // a chroma sample covers its block

        if (!openImages()) return fail("cannot create a " + sizeText(uprightWidth, uprightHeight) + " render target");
        // Four samples go into one RGBA texel, rounded up: a width of 1918 needs 480 texels, which
        // makes rows of 1920 bytes.
        int packedWidth = (outWidth + 3) / 4;
        // The three planes are stacked: for 1080 rows of 4:2:0 that is 1080 + 540 + 540 = 2160.
        // Rounding down is exact here, as choosePixelFormat has made the height a multiple of the
        // block.
        int packedHeight = outHeight + 2 * (outHeight >> chromaShiftH);
        if (!createRenderTarget(&gl.packed, packedWidth, packedHeight)) {
            return fail("cannot create a " + sizeText(packedWidth, packedHeight) + " render target");
        }
        packedStride = packedWidth * 4;
        packedBytes = size_t(packedStride) * size_t(packedHeight);
        // Read-back buffers are all of this one size, so they are reused as soon as the encoder
        // lets go of them.
        packedPool = av_buffer_pool_init(packedBytes, nullptr);
        if (packedPool == nullptr) return fail("out of memory for a frame");
        // Errors from the set-up calls above surface here, before the threads are started.
        return glGetError() == GL_NO_ERROR || fail("cannot set up the GL conversion of " + options.input);
    }

    // The image pairs the clip's effects draw with; RGBA8 for the normal
    // effect too where half float cannot be rendered to.
    bool openImages() {
        bool normal = false, others = false;
        // The conditional picks which of the two flags is set, so an effect list may set both, and
        // one without entries sets neither.
        for (int effect : options.effects) (effect == EFFECT_NORMAL ? normal : others) = true;
        bool wide = normal && rendersToHalfFloat() &&
                    createHalfFloatTarget(&gl.wide.camera, uprightWidth, uprightHeight) &&
                    createHalfFloatTarget(&gl.wide.drawn, uprightWidth, uprightHeight);
        if (!wide) {
            // The second target may have failed after the first worked. imagesFor takes a camera
            // framebuffer as a sign that the whole pair is there, so a lone one is given back.
            if (gl.wide.camera.framebuffer != 0) destroyRenderTarget(&gl.wide.camera);
            // What a refused half-float texture left behind.
            while (glGetError() != GL_NO_ERROR) {
            }
        }
        // The narrow pair is needed for the other effects and as the fallback. A clip with just
        // the normal effect and a working wide pair does without it and saves the memory.
        if ((others || !wide) && (!createRenderTarget(&gl.narrow.camera, uprightWidth, uprightHeight) ||
                                  !createRenderTarget(&gl.narrow.drawn, uprightWidth, uprightHeight))) {
            return false;
        }
        for (GlStage::Images* images : {&gl.narrow, &gl.wide}) {
            if (images->camera.framebuffer == 0) continue;
            useLinearClamped(images->camera.texture);  // as the camera app hands its image in
            useLinearClamped(images->drawn.texture);   // two pixels average into one chroma sample
        }
        return true;
    }

    const GlStage::Images& imagesFor(int effect) const {
        return effect == EFFECT_NORMAL && gl.wide.camera.framebuffer != 0 ? gl.wide : gl.narrow;
    }

    // --- Reading and decoding (a thread of its own)

    SwsContext* toPlanar = nullptr;
    // This and the members below belong to the reader thread, and readAll releases them when it
    // ends.
    AVBufferPool* chromaPool = nullptr;  // interleaved chroma, for frames of one size
    size_t chromaBytes = 0;
    FramePtr held;        // the latest frame, sent on when the next one gives its duration
    int64_t lastPts = AV_NOPTS_VALUE;
    int64_t lastDuration = 0;

    // The planes of a frame in a layout the GL stage takes.
    FramePtr planar(AVFrame* frame) {
        FramePtr result(av_frame_alloc());
        if (result == nullptr) return nullptr;
        AVPixelFormat format = static_cast<AVPixelFormat>(frame->format);
        if (planarYuv8(format)) {
            // Takes a new reference to the decoder's buffers instead of copying the pixels, so the
            // caller can unref its own frame straight away.
            if (av_frame_ref(result.get(), frame) < 0) return nullptr;
            return result;
        }
        AVPixelFormat target = planarTarget(format);
        // Reuses the context while size and formats stay the same and replaces it when they
        // change. Point sampling is enough, as the picture keeps its size.
        toPlanar = sws_getCachedContext(toPlanar, frame->width, frame->height, format, frame->width, frame->height,
                                        target, SWS_POINT, nullptr, nullptr, nullptr);
        if (toPlanar == nullptr) return nullptr;
        if (isRgbLike(format)) {
            // RGB is turned into YCbCr with the matrix the output is tagged with.
            const int* coefficients = sws_getCoefficients(int(outColour.matrix));
            // The 1 marks the source as full range and the 0 the result as limited, which agrees
            // with the range that readColour set for the output. Brightness is 0 and 1 << 16 is
            // 1.0 for contrast and saturation, so the tones are left alone.
            sws_setColorspaceDetails(toPlanar, coefficients, 1, coefficients, 0, 0, 1 << 16, 1 << 16);
        }
        result->format = target;
        result->width = frame->width;
        result->height = frame->height;
        if (av_frame_get_buffer(result.get(), 0) < 0) return nullptr;
        sws_scale(toPlanar, frame->data, frame->linesize, 0, frame->height, result->data, result->linesize);
        // Brings the timestamps along, which passOn needs, but the source's colour tags as well.
        // For RGB-like sources those no longer fit the new samples, so they are replaced below.
        av_frame_copy_props(result.get(), frame);
        if (isRgbLike(format)) {
            result->colorspace = outColour.matrix;
            result->color_range = AVCOL_RANGE_MPEG;
        }
        return result;
    }

    // Cb and Cr side by side in frame->opaque_ref, as one two-channel texture
    // takes them: one fetch a pixel for both.
    bool interleaveChroma(AVFrame* frame) {
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
        // Rounded up, since an odd last column still has its chroma sample: 1919 pixels with a
        // shift of 1 have 960. uploadPlanes computes the same size and has to stay in step with
        // this.
        int width = AV_CEIL_RSHIFT(frame->width, desc->log2_chroma_w);
        int height = AV_CEIL_RSHIFT(frame->height, desc->log2_chroma_h);
        size_t bytes = size_t(width) * size_t(height) * 2;
        // Frames of one size share a pool; a new size replaces it.
        if (chromaPool == nullptr || chromaBytes != bytes) {
            av_buffer_pool_uninit(&chromaPool);  // its buffers still out are freed on return
            chromaPool = av_buffer_pool_init(bytes, nullptr);
            chromaBytes = bytes;
        }
        AVBufferRef* buffer = chromaPool != nullptr ? av_buffer_pool_get(chromaPool) : nullptr;
        if (buffer == nullptr) return false;
        for (int y = 0; y < height; ++y) {
            // The source rows are linesize bytes apart, which may include padding, while the
            // output rows follow each other without a gap.
            const uint8_t* cb = frame->data[1] + ptrdiff_t(y) * frame->linesize[1];
            const uint8_t* cr = frame->data[2] + ptrdiff_t(y) * frame->linesize[2];
            uint8_t* out = buffer->data + size_t(y) * size_t(width) * 2;
            for (int x = 0; x < width; ++x) {
                // Cb samples 10, 20 and Cr samples 30, 40 are stored as 10, 30, 20, 40. The
                // shader's .ra then reads Cb and Cr in this order.
                out[2 * x] = cb[x];
                out[2 * x + 1] = cr[x];
            }
        }
        // Whatever the decoder may have hung here is dropped first. From then on the frame owns
        // the buffer, and it returns to the pool when the frame is freed in the GL stage.
        av_buffer_unref(&frame->opaque_ref);
        frame->opaque_ref = buffer;
        return true;
    }

    // Frames go on one behind, so that each has its duration: the time to
    // the next, and for the last its own or the one before's.
    bool passOn(FramePtr frame) {
        // A null frame marks the end and sends the held one on. With frames at 0, 40 and 80, the
        // arrival of 40 releases frame 0 with a duration of 40, and the final call releases frame
        // 80 with its own duration or, without one, the 40 measured last.
        if (frame != nullptr) {
            int64_t pts = frame->best_effort_timestamp;
            if (pts == AV_NOPTS_VALUE) pts = frame->pts;
            // Timestamps have to rise strictly for the muxer, and durations keys its entries by
            // them. With the last frame at 1000 and a last duration of 40, another frame at 1000
            // is moved to 1040. A first frame without a time starts at 0.
            if (pts == AV_NOPTS_VALUE || (lastPts != AV_NOPTS_VALUE && pts <= lastPts)) {
                pts = lastPts == AV_NOPTS_VALUE ? 0 : lastPts + std::max<int64_t>(lastDuration, 1);
            }
            frame->pts = pts;
        }
        if (held != nullptr) {
            // One frame at the nominal rate, in stream ticks: 25 frames a second with a base of
            // 1/12800 gives 512. It remains in use just for a clip of a single frame that has no
            // duration of its own. The lower bound of 1 covers time bases coarser than a frame.
            int64_t duration = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), videoIn->time_base));
            if (frame != nullptr) {
                duration = frame->pts - held->pts;
            } else if (held->pkt_duration > 0) {
                duration = held->pkt_duration;
            } else if (lastDuration > 0) {
                duration = lastDuration;
            }
            held->pkt_duration = duration;
            lastDuration = duration;
            // Blocks while the GL stage is behind. False means that another stage has stopped and
            // has already given the reason.
            if (!decoded.push(std::move(held))) return false;
        }
        if (frame != nullptr) lastPts = frame->pts;
        held = std::move(frame);
        return true;
    }

    // Takes all the frames the decoder can give now. EAGAIN means it needs another packet and EOF
    // that it has been flushed; both are a normal end here.
    bool drainDecoder(AVFrame* frame) {
        for (;;) {
            auto at = Clock::now();
            int result = avcodec_receive_frame(decoder, frame);
            stats->decodeMs += msSince(at);
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
            if (result < 0) return fail("cannot decode " + options.input + ": " + avError(result));
            // Decoding and conversion are timed, but not passOn, whose wait for a free place in
            // the channel would otherwise count as decoding.
            at = Clock::now();
            FramePtr ready = planar(frame);
            // The result of planar has its own reference or its own copy, so the shared frame can
            // be emptied for the next round, also when the conversion failed.
            av_frame_unref(frame);
            bool interleaved = ready != nullptr && interleaveChroma(ready.get());
            stats->decodeMs += msSince(at);
            if (!interleaved) return fail("cannot convert the frames of " + options.input);
            if (!passOn(std::move(ready))) return false;
        }
    }

    // A null frame tells the encoder that no more will come, and the loop then collects the
    // packets it still held.
    bool encodeAudio(SideStream* side, AVFrame* frame, AVPacket* packet) {
        int result = avcodec_send_frame(side->encoder, frame);
        if (result < 0) return fail("cannot encode the audio of " + options.output + ": " + avError(result));
        for (;;) {
            result = avcodec_receive_packet(side->encoder, packet);
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
            if (result < 0) return fail("cannot encode the audio of " + options.output + ": " + avError(result));
            av_packet_rescale_ts(packet, side->encoder->time_base, side->out->time_base);
            packet->stream_index = side->out->index;
            if (!writePacket(packet)) return false;
        }
    }

    // Encoder frames from the FIFO: whole ones, and at the end the rest.
    bool feedAudio(SideStream* side, AVPacket* packet, bool last) {
        AVCodecContext* enc = side->encoder;
        // A frame size of 0 means that the codec takes any number of samples; 1024 is then used.
        int size = enc->frame_size > 0 ? enc->frame_size : 1024;
        // With a size of 1024 and 2500 samples waiting, two frames go out and 452 samples stay for
        // the next call. On the last call these 452 go out as well.
        while (av_audio_fifo_size(side->fifo) >= size || (last && av_audio_fifo_size(side->fifo) > 0)) {
            int count = std::min(size, av_audio_fifo_size(side->fifo));
            FramePtr frame(av_frame_alloc());
            if (frame == nullptr) return fail("out of memory for the audio");
            // Some encoders accept a short final frame. The others get a full one: 452 samples of
            // sound followed by 572 of silence.
            bool smallLast =
                (enc->codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) ||
                enc->frame_size == 0;
            frame->nb_samples = smallLast ? count : size;
            frame->format = enc->sample_fmt;
            frame->sample_rate = enc->sample_rate;
            av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
            if (av_frame_get_buffer(frame.get(), 0) < 0) return fail("out of memory for the audio");
            // Written before the samples, so whatever part of the frame the FIFO does not fill
            // stays silent.
            av_samples_set_silence(frame->data, 0, frame->nb_samples, enc->ch_layout.nb_channels, enc->sample_fmt);
            av_audio_fifo_read(side->fifo, reinterpret_cast<void**>(frame->data), count);
            // Counted on from the first frame in samples: 0, 1024, 2048 and so on.
            frame->pts = side->nextPts;
            side->nextPts += frame->nb_samples;
            if (!encodeAudio(side, frame.get(), packet)) return false;
        }
        return true;
    }

    // A null frame asks the resampler for the samples it still holds back from earlier ones.
    bool resample(SideStream* side, const AVFrame* frame) {
        AVCodecContext* enc = side->encoder;
        // An upper bound for what can come out, including samples held back; swr_convert returns
        // the true number.
        int room = swr_get_out_samples(side->resampler, frame != nullptr ? frame->nb_samples : 0);
        if (room <= 0) return true;
        uint8_t** samples = nullptr;
        if (av_samples_alloc_array_and_samples(&samples, nullptr, enc->ch_layout.nb_channels, room, enc->sample_fmt,
                                               0) < 0) {
            return fail("out of memory for the audio");
        }
        int got = swr_convert(side->resampler, samples, room,
                              frame != nullptr ? const_cast<const uint8_t**>(frame->extended_data) : nullptr,
                              frame != nullptr ? frame->nb_samples : 0);
        bool ok = got >= 0 && av_audio_fifo_write(side->fifo, reinterpret_cast<void**>(samples), got) >= 0;
        // The samples of all the channels lie in one block that the first pointer starts, so this
        // frees them all. The array of pointers is freed after it, as it is needed to find the
        // block.
        av_freep(&samples[0]);
        av_freep(&samples);
        return ok || fail("cannot re-encode the audio of " + options.input);
    }

    // Decodes an audio packet (null: the end) and encodes what it gives.
    bool reencode(SideStream* side, AVPacket* in, AVPacket* scratch) {
        int result = avcodec_send_packet(side->decoder, in);
        // A damaged packet is passed over and the sound goes on with the next one. Other errors
        // end the run.
        if (result < 0 && result != AVERROR_INVALIDDATA) {
            return fail("cannot decode the audio of " + options.input + ": " + avError(result));
        }
        FramePtr frame(av_frame_alloc());
        if (frame == nullptr) return fail("out of memory for the audio");
        for (;;) {
            result = avcodec_receive_frame(side->decoder, frame.get());
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) break;
            if (result < 0) return fail("cannot decode the audio of " + options.input + ": " + avError(result));
            // The first decoded frame sets the start, and later times follow from the number of
            // samples. A start of 90000 in 1/90000 becomes 48000 in 1/48000.
            if (side->nextPts == AV_NOPTS_VALUE) {
                int64_t pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : 0;
                side->nextPts = av_rescale_q(pts, side->in->time_base, side->encoder->time_base);
            }
            bool ok = resample(side, frame.get());
            av_frame_unref(frame.get());
            if (!ok || !feedAudio(side, scratch, false)) return false;
        }
        if (in != nullptr) return true;
        // No frame was ever decoded. The flush below adds to this value, so it has to be a real
        // number.
        if (side->nextPts == AV_NOPTS_VALUE) side->nextPts = 0;
        // The order follows the path of the samples: first the resampler's rest goes into the
        // FIFO, then the FIFO's rest into the encoder, then the encoder is flushed. Any other
        // order would lose the end of the sound.
        return resample(side, nullptr) && feedAudio(side, scratch, true) && encodeAudio(side, nullptr, scratch);
    }

    // One subtitle, decoded and encoded again; its time as FFmpeg's own tool
    // gives it.
    bool reencodeSubtitle(SideStream* side, const AVPacket* in, AVPacket* scratch) {
        AVSubtitle subtitle = {};
        int got = 0;
        int result = avcodec_decode_subtitle2(side->decoder, &subtitle, &got, const_cast<AVPacket*>(in));
        if (result < 0 || !got) return true;  // a broken subtitle is skipped, as players do
        if (subtitle.pts == AV_NOPTS_VALUE) subtitle.pts = av_rescale_q(in->pts, side->in->time_base, AV_TIME_BASE_Q);
        // The display times are milliseconds after pts, but a packet carries one time and a
        // duration. With pts at 2 000 000, start 500 and end 3000, the subtitle moves to 2 500 000
        // and lasts 2500 ms.
        subtitle.pts += av_rescale_q(subtitle.start_display_time, AVRational{1, 1000}, AV_TIME_BASE_Q);
        subtitle.end_display_time -= subtitle.start_display_time;
        subtitle.start_display_time = 0;
        constexpr int SUBTITLE_BYTES = 1 << 16;
        // The encoder writes into memory of a fixed size and reports how much it used. The packet
        // is cut to that afterwards.
        bool ok = av_new_packet(scratch, SUBTITLE_BYTES) >= 0;
        int size = ok ? avcodec_encode_subtitle(side->encoder, scratch->data, SUBTITLE_BYTES, &subtitle) : -1;
        if (size >= 0) {
            av_shrink_packet(scratch, size);
            scratch->pts = scratch->dts = av_rescale_q(subtitle.pts, AV_TIME_BASE_Q, side->out->time_base);
            scratch->duration = av_rescale_q(subtitle.end_display_time, AVRational{1, 1000}, side->out->time_base);
            scratch->stream_index = side->out->index;
            ok = writePacket(scratch);
        } else {
            ok = fail("cannot encode the subtitles of " + options.output);
        }
        // Frees the buffer when encoding failed. After writePacket the packet is already blank and
        // this does nothing.
        av_packet_unref(scratch);
        avsubtitle_free(&subtitle);
        return ok;
    }

    // Sends a packet down one of three ways: subtitles to convert, audio to convert, or a plain
    // copy.
    bool sideStream(SideStream* side, AVPacket* packet, AVPacket* scratch) {
        if (side->encoder != nullptr && side->encoder->codec_type == AVMEDIA_TYPE_SUBTITLE) {
            return reencodeSubtitle(side, packet, scratch);
        }
        if (side->encoder != nullptr) return reencode(side, packet, scratch);
        // A copied packet keeps its data and just changes its time unit, stream number and file
        // position, which described the input and would mean nothing in the output.
        av_packet_rescale_ts(packet, side->in->time_base, side->out->time_base);
        packet->stream_index = side->out->index;
        packet->pos = -1;
        return writePacket(packet);
    }

    // Runs on the reader thread. It hands video packets to the decoder and the rest to their side
    // streams, which write to the muxer directly without passing through the channels.
    bool readAll() {
        AVPacket* packet = av_packet_alloc();
        AVPacket* scratch = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        bool ok = (packet != nullptr && scratch != nullptr && frame != nullptr) || fail("out of memory for a frame");
        // The flag is looked at on every turn, since a stretch of copied packets never touches a
        // channel and would not notice an abort.
        while (ok && !failure.failed) {
            auto at = Clock::now();
            int result = av_read_frame(input, packet);
            stats->decodeMs += msSince(at);
            if (result == AVERROR_EOF) break;
            if (result < 0) {
                ok = fail("cannot read video " + options.input + ": " + avError(result));
                break;
            }
            // Packets that are neither video nor of a stream with an entry in sides are dropped.
            // The size test covers streams that show up in the file after openSideStreams has run.
            if (packet->stream_index == videoIn->index) {
                at = Clock::now();
                // drainDecoder empties the decoder after each packet, so it is ready to accept the
                // next one here.
                result = avcodec_send_packet(decoder, packet);
                stats->decodeMs += msSince(at);
                ok = result >= 0 ? drainDecoder(frame)
                                 : fail("cannot decode " + options.input + ": " + avError(result));
            } else if (unsigned(packet->stream_index) < sides.size() &&
                       sides[size_t(packet->stream_index)] != nullptr) {
                ok = sideStream(sides[size_t(packet->stream_index)].get(), packet, scratch);
            }
            av_packet_unref(packet);
        }
        if (ok && !failure.failed) {
            // The null packet makes the decoder give up the frames it kept for reordering and
            // threading. The call with null to passOn then sends the last held frame.
            avcodec_send_packet(decoder, nullptr);
            ok = drainDecoder(frame) && passOn(nullptr);
            // Re-encoded audio still has samples in the resampler, the FIFO and the encoder.
            // Copied streams and subtitles hold nothing back.
            for (auto& side : sides) {
                if (ok && side != nullptr && side->encoder != nullptr &&
                    side->encoder->codec_type == AVMEDIA_TYPE_AUDIO) {
                    ok = reencode(side.get(), nullptr, scratch);
                }
            }
        }
        av_packet_free(&packet);
        av_packet_free(&scratch);
        av_frame_free(&frame);
        sws_freeContext(toPlanar);
        toPlanar = nullptr;
        av_buffer_pool_uninit(&chromaPool);
        held.reset();
        // Comes after the last push, so drawAll still gets all the queued frames before its loop
        // ends. After a failure the caller also aborts both channels.
        decoded.close();
        return ok;
    }

    // --- GL work (the calling thread, which holds the context)

    bool sizeNoted = false;

    // Luma goes up with its row padding and the interleaved chroma tight, one texture each.
    // Expects a frame that has been through interleaveChroma, as the chroma is read from
    // opaque_ref.
    void uploadPlanes(const AVFrame* frame) {
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
        // Rows may have any length in bytes, while GL by default assumes that each starts at a
        // multiple of four.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        for (int p = 0; p < 2; ++p) {
            GLenum format = p == 0 ? GL_LUMINANCE : GL_LUMINANCE_ALPHA;
            // The luma texture is as wide as the decoder's rows, padding included, so a single
            // call uploads it. drawUpright gives the shader the true width to keep the padding
            // out.
            int width = p == 0 ? frame->linesize[0] : AV_CEIL_RSHIFT(frame->width, desc->log2_chroma_w);
            int height = p == 0 ? frame->height : AV_CEIL_RSHIFT(frame->height, desc->log2_chroma_h);
            const uint8_t* data = p == 0 ? frame->data[0] : frame->opaque_ref->data;
            glActiveTexture(GL_TEXTURE1 + p);
            glBindTexture(GL_TEXTURE_2D, gl.planes[p]);
            bool scaled = frame->width != sourceWidth || frame->height != sourceHeight;
            // The filter is changed just when the state flips, and for luma alone; chroma stays on
            // nearest.
            if (p == 0 && scaled != gl.lumaScaled) {
                setFilter(scaled ? GL_LINEAR : GL_NEAREST);  // a frame of another size scales smoothly
                gl.lumaScaled = scaled;
            }
            // Storage is allocated when the size changes; otherwise the texels are replaced in
            // place.
            if (width != gl.planeWidth[p] || height != gl.planeHeight[p]) {
                glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), width, height, 0, format, GL_UNSIGNED_BYTE, data);
                gl.planeWidth[p] = width;
                gl.planeHeight[p] = height;
            } else {
                glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_BYTE, data);
            }
        }
        // Later code binds its textures without choosing a unit, so unit 0 is made active again.
        glActiveTexture(GL_TEXTURE0);
    }

    // Pass in: source planes to the upright camera image, scaled when a
    // frame's size differs from the first.
    void drawUpright(const AVFrame* frame, const RenderTarget& camera) {
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
        int chromaWidth = AV_CEIL_RSHIFT(frame->width, desc->log2_chroma_w);
        int chromaHeight = AV_CEIL_RSHIFT(frame->height, desc->log2_chroma_h);
        // What the frame itself says about matrix and range goes before the stream's values, so a
        // change in the middle of the stream is followed. The output's description stays fixed.
        Colour colour = sourceColour;
        if (frame->colorspace != AVCOL_SPC_UNSPECIFIED && frame->colorspace != AVCOL_SPC_RGB) {
            colour.matrix = frame->colorspace;
        }
        if (frame->color_range != AVCOL_RANGE_UNSPECIFIED) colour.range = frame->color_range;
        float toRgb[9], offset[3];
        yuvToRgb(colour, toRgb, offset);

        glBindFramebuffer(GL_FRAMEBUFFER, camera.framebuffer);
        glViewport(0, 0, uprightWidth, uprightHeight);
        glUseProgram(gl.toRgb);
        // The size in samples comes from the frame, the scale from the texture. They differ by the
        // padding, and the shader's at() needs both. uploadPlanes must have run first, as it sets
        // planeWidth and planeHeight.
        glUniform4f(gl.lumaSize, float(frame->width), float(frame->height),
                    1.0f / float(gl.planeWidth[0]), 1.0f / float(gl.planeHeight[0]));
        glUniform4f(gl.chromaSize, float(chromaWidth), float(chromaHeight),
                    1.0f / float(gl.planeWidth[1]), 1.0f / float(gl.planeHeight[1]));
        glUniformMatrix3fv(gl.toRgbMatrix, 1, GL_FALSE, toRgb);
        glUniform3fv(gl.toRgbOffset, 1, offset);
        // Viewport corner (u', v') shows source position 0.5 + M^T (u' - 0.5, v' - 0.5);
        // the viewport's row 0 is the picture's top row.
        const Orientation& o = orientation;
        float coords[8];
        const float corners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        // For a quarter turn clockwise a = 0, b = 1, c = -1, d = 0. The corner (0, 0) has x = y =
        // -0.5 and gets (0.5 - 0.5, 0.5 + 0.5) = (0, 1), so the top left of the upright picture
        // shows the bottom left of the source.
        for (int i = 0; i < 4; ++i) {
            float x = corners[i][0] - 0.5f, y = corners[i][1] - 0.5f;
            coords[2 * i] = 0.5f + float(o.a) * x + float(o.b) * y;
            coords[2 * i + 1] = 0.5f + float(o.c) * x + float(o.d) * y;
        }
        drawQuad(coords);
    }

    // Pass out: the effect's output to the encoder's planes, packed.
    void drawPlanes(const RenderTarget& drawn) {
        glBindFramebuffer(GL_FRAMEBUFFER, gl.packed.framebuffer);
        glUseProgram(gl.toPlanes);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, drawn.texture);
        int chromaWidth = outWidth >> chromaShiftW, chromaHeight = outHeight >> chromaShiftH;
        int row = 0;
        // Each plane gets its own strip of rows. For 1920x1080 in 4:2:0 the strips start at rows
        // 0, 1080 and 1620 and are 480, 240 and 240 texels wide. packedFrame points into the same
        // layout.
        for (int p = 0; p < 3; ++p) {
            int width = p == 0 ? outWidth : chromaWidth, height = p == 0 ? outHeight : chromaHeight;
            int packedWidth = (width + 3) / 4;
            // Divided by the upright size and not the output's, so a cropped column is left out
            // instead of the picture being squeezed. With 4:2:0 and 1920 pixels the step is 2 /
            // 1920: sample 0 lies at 0.5 * 2 = 1 pixel, the border between pixels 0 and 1, where
            // the linear filter gives their mean.
            float step[2] = {float(p == 0 ? 1 : 1 << chromaShiftW) / float(uprightWidth),
                             float(p == 0 ? 1 : 1 << chromaShiftH) / float(uprightHeight)};
            float weights[3], offset;
            rgbToPlane(outColour, p, weights, &offset);
            // Luma, and chroma that is not subsampled, takes one pixel a sample;
            // a subsampled one averages its block through the filter.
            if (p < 2) setFilter(p == 0 || (chromaShiftW == 0 && chromaShiftH == 0) ? GL_NEAREST : GL_LINEAR);
            glUniform2fv(gl.step, 1, step);
            glUniform3fv(gl.weights, 1, weights);
            glUniform1f(gl.planeOffset, offset);
            glViewport(0, row, packedWidth, height);
            // The coordinates run in texels from the strip's own corner, so at a pixel's centre
            // the shader's floor() yields the texel's column and the row within the plane.
            const float coords[8] = {0, 0, float(packedWidth), 0, 0, float(height), float(packedWidth), float(height)};
            drawQuad(coords);
            row += height;
        }
        glUseProgram(0);
    }

    // A frame of the packed planes as the encoder takes it.
    FramePtr packedFrame(AVBufferRef* buffer, const AVFrame* source) {
        // Takes over the buffer reference: it goes into the frame on success and is released on
        // failure, so the caller must not touch it afterwards.
        FramePtr frame(av_frame_alloc());
        if (frame == nullptr) {
            av_buffer_unref(&buffer);
            return nullptr;
        }
        frame->buf[0] = buffer;
        frame->format = encoder->pix_fmt;
        frame->width = outWidth;
        frame->height = outHeight;
        int chromaHeight = outHeight >> chromaShiftH;
        // Chroma rows are as far apart as luma rows even where they fill just the first half,
        // because all the planes came from one image.
        for (int p = 0; p < 3; ++p) frame->linesize[p] = packedStride;
        frame->data[0] = buffer->data;
        // Follows the order of the strips in drawPlanes. For 1920x1080 in 4:2:0 the planes start
        // at bytes 0, 2073600 and 3110400.
        frame->data[1] = buffer->data + size_t(packedStride) * size_t(outHeight);
        frame->data[2] = frame->data[1] + size_t(packedStride) * size_t(chromaHeight);
        frame->pts = source->pts;
        frame->pkt_duration = source->pkt_duration;
        frame->colorspace = outColour.matrix;
        frame->color_range = outColour.range;
        frame->color_primaries = outColour.primaries;
        frame->color_trc = outColour.transfer;
        frame->sample_aspect_ratio = encoder->sample_aspect_ratio;
        return frame;
    }

    // The packed planes, read back into a buffer of the pool that goes on
    // to the encoder while the next frame draws. (Pixel buffers were slower
    // here: llvmpipe reads back at once either way, and they add a copy.)
    bool readBack(const AVFrame* source) {
        auto at = Clock::now();
        AVBufferRef* buffer = av_buffer_pool_get(packedPool);
        if (buffer == nullptr) return fail("out of memory for a frame");
        // Pixels can't be read before they are drawn, so GL work still pending at this point
        // counts as read-back and not as drawing.
        readRenderTarget(gl.packed, buffer->data);
        stats->readbackMs += msSince(at);
        FramePtr frame = packedFrame(buffer, source);
        if (frame == nullptr) return fail("out of memory for a frame");
        // Waits when the encoder is behind. It stands after the timer, so the wait is not counted
        // as read-back.
        return drawnFrames.push(std::move(frame));
    }

    // For each decoded frame: upload, turn upright into the camera image, draw the effect into the
    // second image, convert to planes and read back. Runs on the calling thread, as all of it
    // needs the GL context.
    bool drawAll() {
        FramePtr frame;
        while (!failure.failed && decoded.pop(&frame)) {
            auto at = Clock::now();
            // Noted once, at the first frame of another size. stats->frames is raised at the end
            // of the loop, so up to then it is the index of the current frame, counted from 0.
            if ((frame->width != sourceWidth || frame->height != sourceHeight) && !sizeNoted) {
                sizeNoted = true;
                stats->notes.push_back("the frames change from " + sizeText(sourceWidth, sourceHeight) + " to " +
                                       sizeText(frame->width, frame->height) + " at frame " +
                                       std::to_string(stats->frames) + ": they are scaled to " +
                                       sizeText(uprightWidth, uprightHeight));
            }
            int effect = effectOfFrame(options, stats->frames);
            const GlStage::Images& images = imagesFor(effect);
            uploadPlanes(frame.get());
            drawUpright(frame.get(), images.camera);
            // The conversion pass has just bound the camera image as its target. The effect reads
            // that image as a texture, so the target must change before it draws.
            glBindFramebuffer(GL_FRAMEBUFFER, images.drawn.framebuffer);
            glViewport(0, 0, uprightWidth, uprightHeight);
            setCurrEffect(effect);
            setSize(float(uprightWidth), float(uprightHeight));
            float matrix[16];
            orthographicMatrix(float(uprightWidth), float(uprightHeight), matrix);
            const float rect[4] = {0, 0, float(uprightWidth), float(uprightHeight)};
            const float texCoords[8] = {1, 0, 0, 0, 0, 1, 1, 1};
            renderFrame(matrix, int(images.camera.texture), rect, texCoords, 0.0f);
            drawPlanes(images.drawn);
            stats->drawMs += msSince(at);
            if (!readBack(frame.get())) return false;
            // One look after the whole frame covers upload, effect and conversion. The frame may
            // already be in the channel, but the failure ends the run and the output is abandoned.
            GLenum glError = glGetError();
            if (glError != GL_NO_ERROR) {
                char code[16];
                snprintf(code, sizeof code, "0x%x", glError);
                return fail("GL error " + std::string(code) + " drawing frame " + std::to_string(stats->frames));
            }
            ++stats->frames;
            if (options.progress) showProgress();
            // Called on the GL thread after the frame has been counted, so the first call gets 1.
            // Time spent in it holds up the drawing.
            if (options.afterFrame) options.afterFrame(stats->frames);
        }
        // Lets the encoder work off what is queued and then finish.
        drawnFrames.close();
        // A pop that ended because of an abort looks like the normal end, so the flag decides
        // whether the drawing is complete.
        return !failure.failed;
    }

    void showProgress() {
        // With 100 frames after 4 seconds the speed is 25 a second, and of 250 expected frames 150
        // are left, which makes 6 s. The line starts with a carriage return and ends in spaces to
        // cover a longer one before it.
        double seconds = msSince(started) / 1000.0;
        double fps = seconds > 0 ? double(stats->frames) / seconds : 0;
        if (expectedFrames > 0 && fps > 0) {
            // The expected number may be an estimate that is too low; the remainder then stays at
            // 0 instead of going negative.
            long left = expectedFrames > stats->frames ? expectedFrames - stats->frames : 0;
            fprintf(stderr, "\r%ld/%ld frames, %.1f fps, %.0f s left   ", stats->frames, expectedFrames, fps,
                    double(left) / fps);
        } else {
            fprintf(stderr, "\r%ld frames, %.1f fps   ", stats->frames, fps);
        }
    }

    // --- Encoding (a thread of its own)

    bool drainEncoder(AVPacket* packet) {
        for (;;) {
            int result = avcodec_receive_packet(encoder, packet);
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
            if (result < 0) return fail("cannot encode " + options.output + ": " + avError(result));
            // Encoders may give out packets in another order than the frames went in, so the
            // duration is found by timestamp and not by position. The search has to come before
            // the rescaling, as the keys are in the encoder's time base.
            auto known = durations.find(packet->pts);
            if (known != durations.end()) {
                packet->duration = known->second;
                durations.erase(known);
            }
            av_packet_rescale_ts(packet, encoder->time_base, videoOut->time_base);
            packet->stream_index = videoOut->index;
            if (!writePacket(packet)) return false;
        }
    }

    // Runs on the writer thread until drawnFrames is closed and empty, or aborted.
    bool encodeAll() {
        AVPacket* packet = av_packet_alloc();
        if (packet == nullptr) return fail("out of memory for a frame");
        FramePtr frame;
        bool ok = true;
        long sent = 0;
        while (ok && !failure.failed && drawnFrames.pop(&frame)) {
            auto at = Clock::now();
            // Entered before the frame is sent, as its packet may come out in the same round.
            durations[frame->pts] = frame->pkt_duration;
            int result = avcodec_send_frame(encoder, frame.get());
            // The encoder keeps its own reference for as long as it needs the picture. Letting go
            // here allows the read-back buffer to return to the pool as early as possible.
            frame.reset();
            ok = result >= 0 ? drainEncoder(packet) : fail("cannot encode " + options.output + ": " + avError(result));
            ++sent;
            stats->encodeMs += msSince(at);
        }
        // With no frame sent there is nothing to flush, and stream reports the missing frames
        // after the threads have ended.
        if (ok && !failure.failed && sent > 0) {
            auto at = Clock::now();
            avcodec_send_frame(encoder, nullptr);
            ok = drainEncoder(packet);
            stats->encodeMs += msSince(at);
        }
        av_packet_free(&packet);
        return ok && !failure.failed;
    }

    // Decode, GL work and encode run side by side, a few frames apart, so a
    // frame costs its slowest stage.
    bool stream() {
        std::thread reader([this] {
            if (!readAll()) {
                // A stage that gives up aborts both channels, since the other two may be waiting
                // in a push or a pop and would otherwise sleep forever, and the joins below with
                // them.
                decoded.abort();
                drawnFrames.abort();
            }
        });
        std::thread writer([this] {
            if (!encodeAll()) {
                decoded.abort();
                drawnFrames.abort();
            }
        });
        bool drew = drawAll();
        if (!drew) {
            decoded.abort();
            drawnFrames.abort();
        }
        // Both joins come before anything is judged. Afterwards no other thread touches the
        // failure message, the stats or the muxer.
        reader.join();
        writer.join();
        if (failure.failed) return false;
        if (stats->frames == 0) return fail("cannot decode " + options.input + ": no frame in it");
        // The trailer completes the file, for example with an MP4's index, and must follow the
        // last packet of both writing threads.
        int result = av_write_trailer(output);
        if (result < 0) return fail("cannot write " + options.output + ": " + avError(result));
        // Writes out what is still buffered, so the file is complete before finishOutput gets it.
        // It also sets pb to null, which keeps the destructor from closing it again.
        if (!(output->oformat->flags & AVFMT_NOFILE)) avio_closep(&output->pb);
        if (options.progress) fprintf(stderr, "\n");
        // The pending file is finishOutput's business from here, whatever it returns, and the
        // destructor no longer abandons it.
        pendingOpen = false;
        std::string error;
        return finishOutput(&pending, &error) || fail(error);
    }
};

}  // namespace

// Call it on a thread with a current GL context: the size check, the set-up, the drawing and the
// clean-up all use it. On success the error text is left as it was.
bool processVideo(const VideoOptions& options, VideoStats* stats, std::string* error) {
    *stats = VideoStats{};
    // This level is global to FFmpeg and stays set after the call.
    av_log_set_level(options.verbose ? AV_LOG_INFO : AV_LOG_QUIET);
    auto started = Clock::now();
    bool ok;
    {
        // The inner block ends the Run before the total time is taken, so closing files and
        // freeing codecs count towards it.
        Run run(options, stats);
        ok = run.openInput() && run.openOutput() && run.stream();
        // Copied while the Run still exists, as the message goes away with it.
        if (!ok) *error = run.failure.message;
    }
    stats->totalMs = msSince(started);
    return ok;
}
