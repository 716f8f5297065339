/*
 * Splits one job over a picture's rows between the caller and its helper threads. run() publishes
 * the job and a new round under the lock, each help() loop works its band unlocked, and the last
 * helper to finish wakes the caller. Call start() before run(), as the band count follows from the
 * helpers.
 */
#include "host/video/row_bands.h"

RowBands::~RowBands() {
    {
        std::lock_guard<std::mutex> hold(mLock);
        mStopping = true;
    }
    mWake.notify_all();
    for (std::thread& helper : mHelpers) helper.join();
}

void RowBands::start(int helpers) {
    for (int i = 0; i < helpers; ++i) mHelpers.emplace_back(&RowBands::help, this, i + 1);
}

// Each band ends where the next begins, so rows are neither missed nor shared: 10 rows in 3 bands
// give 0-3, 3-6, 6-10.
void RowBands::band(int index, int* first, int* end) const {
    *first = int(long(mRows) * index / bands());
    *end = int(long(mRows) * (index + 1) / bands());
}

void RowBands::run(Work work, const void* job, int rows) {
    {
        std::lock_guard<std::mutex> hold(mLock);
        mWork = work;
        mJob = job;
        mRows = rows;
        mBusy = int(mHelpers.size());
        ++mRound;
    }
    mWake.notify_all();
    int first = 0, end = 0;
    band(0, &first, &end);
    work(job, 0, first, end);
    std::unique_lock<std::mutex> hold(mLock);
    mDone.wait(hold, [&] { return mBusy == 0; });
}

void RowBands::help(int index) {
    unsigned done = 0;
    std::unique_lock<std::mutex> hold(mLock);
    for (;;) {
        mWake.wait(hold, [&] { return mStopping || mRound != done; });
        if (mStopping) return;
        done = mRound;
        int first = 0, end = 0;
        band(index, &first, &end);
        Work work = mWork;
        const void* job = mJob;
        hold.unlock();
        work(job, index, first, end);
        hold.lock();
        if (--mBusy == 0) mDone.notify_one();
    }
}
