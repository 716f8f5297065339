#include "tests/support/alloc_counter.h"

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "tests/support/gl_trace.h"

extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* pointer, size_t size);
extern "C" void __libc_free(void* pointer);

namespace {
bool gCounting = false;
pthread_t gThread;  // only this thread's allocations count: a JVM has many
long gAllocations = 0;
std::atomic<long> gFrees{0};

bool counts() {
    return gCounting && pthread_equal(pthread_self(), gThread) && !gltrace::insideGl();
}

// The blocks counted and not yet freed, so that a free counts only for a
// block counted here, on whatever thread it happens (a thread's memory is
// freed by the thread that joins it; a block of ours may be freed on another).
// Linear probing with backward-shift deletion, under a spin lock: no
// allocation inside the allocator.
constexpr size_t TABLE_SIZE = 1 << 16;
void* gBlocks[TABLE_SIZE];
size_t gBlockCount = 0;
long gUntracked = 0;  // counted blocks the full table could not keep
std::atomic_flag gTableLock = ATOMIC_FLAG_INIT;

struct TableLock {
    TableLock() {
        while (gTableLock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~TableLock() { gTableLock.clear(std::memory_order_release); }
};

size_t slotOf(const void* pointer) {
    return size_t((reinterpret_cast<uintptr_t>(pointer) >> 4) * 2654435761u) % TABLE_SIZE;
}

void track(void* pointer) {
    TableLock lock;
    if (gBlockCount + 1 >= TABLE_SIZE) {
        ++gUntracked;
        return;
    }
    size_t i = slotOf(pointer);
    while (gBlocks[i] != nullptr) i = (i + 1) % TABLE_SIZE;
    gBlocks[i] = pointer;
    ++gBlockCount;
}

void note(void* pointer) {
    if (pointer == nullptr || !counts()) return;
    ++gAllocations;
    track(pointer);
}

// True when pointer was a counted block (now forgotten).
bool forget(void* pointer) {
    if (pointer == nullptr || !gCounting) return false;
    TableLock lock;
    size_t i = slotOf(pointer);
    while (gBlocks[i] != nullptr && gBlocks[i] != pointer) i = (i + 1) % TABLE_SIZE;
    if (gBlocks[i] == nullptr) {
        if (gUntracked > 0 && counts()) {
            --gUntracked;
            return true;
        }
        return false;
    }
    // Shift later entries of the run back so that no lookup stops short.
    gBlocks[i] = nullptr;
    --gBlockCount;
    for (size_t j = (i + 1) % TABLE_SIZE; gBlocks[j] != nullptr; j = (j + 1) % TABLE_SIZE) {
        const size_t home = slotOf(gBlocks[j]);
        const bool movable = i <= j ? (home <= i || home > j) : (home <= i && home > j);
        if (movable) {
            gBlocks[i] = gBlocks[j];
            gBlocks[j] = nullptr;
            i = j;
        }
    }
    return true;
}
}  // namespace

namespace alloccount {
void start() {
    {
        TableLock lock;
        for (void*& block : gBlocks) block = nullptr;
        gBlockCount = 0;
        gUntracked = 0;
    }
    gAllocations = 0;
    gFrees = 0;
    gThread = pthread_self();
    gCounting = true;
}
long stop() {
    gCounting = false;
    return gAllocations;
}
long freesSinceStart() {
    return gFrees;
}
}  // namespace alloccount

extern "C" {
// For a process that has this preloaded (the JVM tests).
__attribute__((visibility("default"))) void tavAllocationCountStart() { alloccount::start(); }
__attribute__((visibility("default"))) long tavAllocationCountStop() { return alloccount::stop(); }

void* malloc(size_t size) {
    void* block = __libc_malloc(size);
    note(block);
    return block;
}
void* calloc(size_t count, size_t size) {
    void* block = __libc_calloc(count, size);
    note(block);
    return block;
}
// Moving a block is neither a new one nor a freed one.
void* realloc(void* pointer, size_t size) {
    if (pointer == nullptr) {
        void* block = __libc_realloc(pointer, size);
        note(block);
        return block;
    }
    const bool counted = forget(pointer);
    void* block = __libc_realloc(pointer, size);
    if (counted && size == 0) {
        ++gFrees;
    } else if (counted && block != nullptr) {
        track(block);  // the same block, moved
    }
    return block;
}
void free(void* pointer) {
    if (forget(pointer)) ++gFrees;
    __libc_free(pointer);
}
}
