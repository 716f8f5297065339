// What the stages of tavfx video share: frames and their pools, the queues
// between them, the one failure a run ends with, and the clip's geometry
// and colour.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/buffer.h>
#include <libavutil/pixfmt.h>
}

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string avError(int code);
std::string sizeText(int width, int height);

struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// Frames of one format and size from recycled buffers: a fresh 8 MB buffer a
// frame costs its page faults every time.
class FramePool {
public:
    ~FramePool() { av_buffer_pool_uninit(&mPool); }
    // Rows are rounded to rowAlign bytes (4 keeps RGBA rows tight for GL).
    bool init(AVPixelFormat format, int width, int height, int rowAlign);
    FramePtr get();  // null when out of memory
    AVPixelFormat format() const { return mFormat; }
    int width() const { return mWidth; }
    int height() const { return mHeight; }

private:
    AVBufferPool* mPool = nullptr;
    AVPixelFormat mFormat = AV_PIX_FMT_NONE;
    int mWidth = 0, mHeight = 0;
    int mLinesize[4] = {};
    size_t mOffset[4] = {};
};

// A bounded queue; abort() wakes and stops both sides.
template <typename T>
class Channel {
public:
    explicit Channel(size_t capacity) : mCapacity(capacity) {}
    bool push(T item) {
        std::unique_lock<std::mutex> lock(mMutex);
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
        if (mAborted || mItems.empty()) return false;
        *item = std::move(mItems.front());
        mItems.pop_front();
        mChanged.notify_all();
        return true;
    }
    void setCapacity(size_t capacity) {
        std::lock_guard<std::mutex> lock(mMutex);
        mCapacity = capacity;
    }
    void close() {
        std::lock_guard<std::mutex> lock(mMutex);
        mClosed = true;
        mChanged.notify_all();
    }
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

// The first failure of a run; every stage stops at it.
struct Failure {
    std::mutex mutex;
    std::atomic<bool> failed{false};
    std::string message;

    bool set(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failed.exchange(true)) message = text;
        return false;
    }
};

// How the source is shown: display = M * source in centred coordinates with
// y down, M = [a c; b d], each entry -1, 0 or 1 (quarter turns and mirrors).
struct Orientation {
    int a = 1, b = 0, c = 0, d = 1;
};

inline bool swapsAxes(const Orientation& o) { return o.a == 0; }
inline bool isUpright(const Orientation& o) { return o.a == 1 && o.d == 1; }

struct Colour {
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
};

// The video as the stages see it, set once the input is open.
struct VideoShape {
    int sourceWidth = 0, sourceHeight = 0;    // the first frames' size
    int uprightWidth = 0, uprightHeight = 0;  // as shown
    int outWidth = 0, outHeight = 0;          // as encoded (even for 4:2:0)
    Orientation orientation;
    Colour source;  // the stream's, unset ones guessed
    Colour out;
};
