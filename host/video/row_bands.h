// A picture's rows shared among threads started once: a CPU kernel that
// takes longer than the encoder's share of a frame holds the whole run up.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class RowBands {
public:
    using Work = void (*)(const void* job, int band, int firstRow, int endRow);

    RowBands() = default;
    RowBands(const RowBands&) = delete;
    RowBands& operator=(const RowBands&) = delete;
    ~RowBands();

    // Threads beside the caller's; none runs every band on the caller.
    void start(int helpers);
    int bands() const { return int(mHelpers.size()) + 1; }
    // work over rows 0 to rows in bands, the caller taking the first (band
    // 0); returns when every band is done. Allocates nothing.
    void run(Work work, const void* job, int rows);

private:
    std::mutex mLock;
    std::condition_variable mWake, mDone;
    std::vector<std::thread> mHelpers;
    Work mWork = nullptr;
    const void* mJob = nullptr;
    int mRows = 0;
    unsigned mRound = 0;  // bumped for each run, so a helper takes each once
    int mBusy = 0;
    bool mStopping = false;

    void band(int index, int* first, int* end) const;
    void help(int index);
};
