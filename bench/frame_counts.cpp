// What one frame of each effect costs besides time: GL calls and heap
// allocations, through renderFrame and through the JNI drawTexture. Built
// with the GL tracing layer, which the timing binary leaves out; writes one
// line per effect ("id calls allocations jni-allocations-per-100") and the
// start-up's fragment shaders for frame_bench to read. Preloaded with the
// census, it also writes what each effect's frame calls, per entry point,
// to bench-calls.txt.
#include <android/log.h>
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <sys/stat.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_setup.h"
#include "jni/jni_entry.h"
#include "render/frame.h"
#include "tests/support/alloc_counter.h"
#include "tests/support/gl_trace.h"

namespace {

struct FloatArray {
    std::vector<jfloat> values;
};

jsize JNICALL arrayLength(JNIEnv*, jarray array) {
    return static_cast<jsize>(reinterpret_cast<FloatArray*>(array)->values.size());
}

void JNICALL floatRegion(JNIEnv*, jfloatArray array, jsize start, jsize length, jfloat* buffer) {
    memcpy(buffer, reinterpret_cast<FloatArray*>(array)->values.data() + start, size_t(length) * sizeof(jfloat));
}

void writeCensusLine(const char* name, long calls, void* file) {
    fprintf(static_cast<FILE*>(file), "  %s %.1f\n", name, double(calls) / 10);
}

// Allocations in 100 frames through the JNI entry point, with a JNIEnv that serves the arrays.
long jniAllocations(const BenchFrame& frame) {
    JNINativeInterface_ functions = {};
    functions.GetArrayLength = arrayLength;
    functions.GetFloatArrayRegion = floatRegion;
    JNIEnv_ env;
    env.functions = &functions;
    FloatArray matrix{std::vector<jfloat>(frame.matrix, frame.matrix + 16)};
    FloatArray rect{std::vector<jfloat>(frame.rect, frame.rect + 4)};
    FloatArray coords{std::vector<jfloat>(BENCH_TEX_COORDS, BENCH_TEX_COORDS + 8)};
    auto draw = [&]() {
        Java_com_tav_android_app_camera_plugin_TavCameraEffectLib_drawTexture(
            &env, nullptr, reinterpret_cast<jfloatArray>(&matrix), static_cast<jint>(frame.camera),
            reinterpret_cast<jfloatArray>(&rect), reinterpret_cast<jfloatArray>(&coords), 0);
    };
    draw();
    alloccount::start();
    for (int i = 0; i < 100; ++i) draw();
    return alloccount::stop();
}

}  // namespace

int main(int argc, char** argv) {
    const char* output = argc > 1 ? argv[1] : "bench-counts.txt";
    const std::string shaderDirectory = argc > 2 ? argv[2] : "bench-shaders";
    BenchSession session;
    std::string error;
    gltrace::start();
    if (!session.start(&error)) {
        fprintf(stderr, "bench: %s\n", error.c_str());
        return 1;
    }
    gltrace::stop();
    mkdir(shaderDirectory.c_str(), 0755);
    int written = 0;
    std::set<std::string> seen;
    for (const auto& source : gltrace::shaderSources()) {
        if (source.type == GL_FRAGMENT_SHADER && seen.insert(source.text).second) {
            std::ofstream(shaderDirectory + "/" + std::to_string(written++) + ".frag") << source.text;
        }
    }
    FILE* file = fopen(output, "w");
    if (file == nullptr) {
        fprintf(stderr, "bench: cannot write %s\n", output);
        return 1;
    }
    // Preloaded, bench/gl_census counts every GL entry point: the frame's own calls, glFinish left out.
    auto censusStart = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "tavGlCensusStart"));
    auto censusStop = reinterpret_cast<void (*)(long*, long*)>(dlsym(RTLD_DEFAULT, "tavGlCensusStop"));
    auto censusEach = reinterpret_cast<void (*)(void (*)(const char*, long, void*), void*)>(
        dlsym(RTLD_DEFAULT, "tavGlCensusEach"));
    FILE* perCall = censusEach != nullptr ? fopen("bench-calls.txt", "w") : nullptr;
    BenchFrame frame;
    beginBenchFrame(&frame, 64, 64);
    // A running preview: the deferred warm-up is over, and every frame below is steady.
    selectBenchEffect(frame, 0);
    for (int i = 0; i < 60; ++i) drawBenchFrame(frame);
    for (const BenchEffect& effect : BENCH_EFFECTS) {
        selectBenchEffect(frame, effect.id);
        drawBenchFrame(frame);
        gltrace::start();
        alloccount::start();
        if (censusStart != nullptr) censusStart();
        for (int i = 0; i < 10; ++i) renderBenchFrame(frame);
        long calls = 0, queries = 0;
        if (censusStop != nullptr) censusStop(&calls, &queries);
        long allocations = alloccount::stop();
        gltrace::stop();
        glFinish();
        if (censusStop == nullptr) calls = long(gltrace::calls().size());  // what the tracing layer saw
        fprintf(file, "%d %.1f %.1f %.1f %ld\n", effect.id, double(calls) / 10, double(queries) / 10,
                double(allocations) / 10, jniAllocations(frame));
        if (perCall != nullptr) {
            fprintf(perCall, "effect %d: %.1f calls a frame\n", effect.id, double(calls) / 10);
            censusEach(writeCensusLine, perCall);
        }
    }
    if (perCall != nullptr) fclose(perCall);
    endBenchFrame(&frame);
    fclose(file);
    return 0;
}
