#include "tests/support/alloc_counter.h"

#include <pthread.h>
#include <stddef.h>

#include "tests/support/gl_trace.h"

extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* pointer, size_t size);
extern "C" void __libc_free(void* pointer);

namespace {
bool gCounting = false;
pthread_t gThread;  // only this thread's allocations count: a JVM has many
long gAllocations = 0;
long gFrees = 0;

bool counts() {
    return gCounting && pthread_equal(pthread_self(), gThread) && !gltrace::insideGl();
}

void note() {
    if (counts()) ++gAllocations;
}
}  // namespace

namespace alloccount {
void start() {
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
    note();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    note();
    return __libc_calloc(count, size);
}
// Moving a block is neither a new one nor a freed one.
void* realloc(void* pointer, size_t size) {
    if (pointer == nullptr) {
        note();
    } else if (size == 0 && counts()) {
        ++gFrees;
    }
    return __libc_realloc(pointer, size);
}
void free(void* pointer) {
    if (pointer != nullptr && counts()) ++gFrees;
    __libc_free(pointer);
}
}
