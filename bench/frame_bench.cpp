// Frame cost per effect, per-frame overhead, allocations, start-up and
// scaling, measured on Mesa's llvmpipe. Absolute times drift on a shared
// machine with software rendering; ratios to the normal effect measured in
// the same run hold. Prints one table and writes it to bench.md.
#include <android/log.h>
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "effects/builtin/builtin_effect.h"
#include "effects/internal/internal_effect.h"
#include "effects/plugin/plugin_effect.h"
#include "host/effect_render.h"
#include "host/egl_context.h"
#include "host/scene.h"
#include "jni/effect_library.h"
#include "jni/jni_entry.h"
#include "render/frame.h"
#include "render/gl_program.h"
#include "tests/support/alloc_counter.h"
#include "tests/support/gl_trace.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Size {
    const char* name;
    int width, height;
    int frames;  // per measurement: keeps the whole run to minutes on two cores
};
const Size SIZES[] = {{"1280x720", 1280, 720, 20}, {"1920x1080", 1920, 1080, 10}, {"3840x2160", 3840, 2160, 4}};

struct Effect {
    int id;
    const char* name;
};
const Effect EFFECTS[] = {
    {0, "normal"},        {1, "sepia"},          {4, "vintage"},      {5, "old-time-photo"}, {7, "gray"},
    {9, "color-fade"},    {10, "comic"},         {11, "pastel-sketch"}, {12, "gothic-noir"}, {14, "sandstone"},
    {15, "rainbow"},      {16, "nashville"},     {17, "fisheye"},     {22, "vignette"},      {8003, "built-in dahlia"},
    {8008, "plug-in duotone"},
};

struct Row {
    double frameMs = 0;
    double callsPerFrame = 0;
    double allocationsPerFrame = 0;
};
std::map<std::pair<int, std::string>, Row> gRows;
std::vector<std::string> gNotes;

EglContext gEgl;
GLuint gCamera = 0;

void quiet(const struct __android_logger_data*, const char*) {}

float gMatrix[16];
float gRect[4];
const float TEX_COORDS[8] = {1, 0, 0, 0, 0, 1, 1, 1};

void prepareFrame(int id, int width, int height) {
    orthographicMatrix(static_cast<float>(width), static_cast<float>(height), gMatrix);
    gRect[0] = 0;
    gRect[1] = 0;
    gRect[2] = static_cast<float>(width);
    gRect[3] = static_cast<float>(height);
    setCurrEffect(id);
    setSize(static_cast<float>(width), static_cast<float>(height));
}

// --- Frame cost: each frame finished so the rasterising is counted.

void frameCost(benchmark::State& state, Effect effect, Size size) {
    RenderTarget target;
    createRenderTarget(&target, size.width, size.height);
    prepareFrame(effect.id, size.width, size.height);
    renderFrame(gMatrix, static_cast<int>(gCamera), gRect, TEX_COORDS, 0);
    glFinish();
    auto start = Clock::now();
    long frames = 0;
    for (auto _ : state) {
        renderFrame(gMatrix, static_cast<int>(gCamera), gRect, TEX_COORDS, 0);
        glFinish();
        ++frames;
    }
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / static_cast<double>(frames);
    gRows[{effect.id, size.name}].frameMs = ms;

    // GL calls and allocations of one frame, outside the timing.
    gltrace::start();
    alloccount::start();
    for (int i = 0; i < 10; ++i) renderFrame(gMatrix, static_cast<int>(gCamera), gRect, TEX_COORDS, 0);
    long allocations = alloccount::stop();
    gltrace::stop();
    gRows[{effect.id, size.name}].callsPerFrame = static_cast<double>(gltrace::calls().size()) / 10;
    gRows[{effect.id, size.name}].allocationsPerFrame = static_cast<double>(allocations) / 10;
    destroyRenderTarget(&target);
}

// --- Per-frame CPU overhead on a 1 x 1 target: renderFrame against the
// fewest calls a hand-written draw of the normal program needs.

void overheadRenderFrame(benchmark::State& state) {
    RenderTarget target;
    createRenderTarget(&target, 1, 1);
    prepareFrame(0, 1, 1);
    for (auto _ : state) renderFrame(gMatrix, static_cast<int>(gCamera), gRect, TEX_COORDS, 0);
    glFinish();
    destroyRenderTarget(&target);
}

float gVertices[12];

void handWrittenDraw() {
    const InternalShaderInfo& info = mInternalShaderInfo[0];
    glUseProgram(info.program);
    glBindTexture(GL_TEXTURE_2D, gCamera);
    glUniformMatrix4fv(info.mvpMatrixLocation, 1, GL_FALSE, gMatrix);
    glVertexAttribPointer(static_cast<GLuint>(info.positionLocation), 3, GL_FLOAT, GL_FALSE, 0, gVertices);
    glVertexAttribPointer(static_cast<GLuint>(info.texcoordLocation), 2, GL_FLOAT, GL_FALSE, 0, TEX_COORDS);
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, QUAD_INDICES);
}

void overheadHandWritten(benchmark::State& state) {
    RenderTarget target;
    createRenderTarget(&target, 1, 1);
    prepareFrame(0, 1, 1);
    const InternalShaderInfo& info = mInternalShaderInfo[0];
    // State a hand-written renderer would set once.
    glUseProgram(info.program);
    glActiveTexture(GL_TEXTURE0);
    glUniform1i(info.texSamplerLocation, 0);
    glEnableVertexAttribArray(static_cast<GLuint>(info.positionLocation));
    glEnableVertexAttribArray(static_cast<GLuint>(info.texcoordLocation));
    for (auto _ : state) handWrittenDraw();
    glFinish();
    glDisableVertexAttribArray(static_cast<GLuint>(info.positionLocation));
    glDisableVertexAttribArray(static_cast<GLuint>(info.texcoordLocation));
    glUseProgram(0);
    destroyRenderTarget(&target);
}

// --- Allocations through the JNI path, with a JNIEnv that serves arrays.

struct FloatArray {
    std::vector<jfloat> values;
};

jsize JNICALL arrayLength(JNIEnv*, jarray array) {
    return static_cast<jsize>(reinterpret_cast<FloatArray*>(array)->values.size());
}

void JNICALL floatRegion(JNIEnv*, jfloatArray array, jsize start, jsize length, jfloat* buffer) {
    memcpy(buffer, reinterpret_cast<FloatArray*>(array)->values.data() + start, size_t(length) * sizeof(jfloat));
}

long jniAllocationsPerFrame(int id) {
    JNINativeInterface_ functions = {};
    functions.GetArrayLength = arrayLength;
    functions.GetFloatArrayRegion = floatRegion;
    JNIEnv_ env;
    env.functions = &functions;
    RenderTarget target;
    createRenderTarget(&target, 8, 8);
    prepareFrame(id, 8, 8);
    FloatArray matrix{std::vector<jfloat>(gMatrix, gMatrix + 16)};
    FloatArray rect{std::vector<jfloat>(gRect, gRect + 4)};
    FloatArray coords{std::vector<jfloat>(TEX_COORDS, TEX_COORDS + 8)};
    auto draw = [&]() {
        Java_com_tav_android_app_camera_plugin_TavCameraEffectLib_drawTexture(
            &env, nullptr, reinterpret_cast<jfloatArray>(&matrix), static_cast<jint>(gCamera),
            reinterpret_cast<jfloatArray>(&rect), reinterpret_cast<jfloatArray>(&coords), 0);
    };
    draw();
    alloccount::start();
    for (int i = 0; i < 100; ++i) draw();
    long allocations = alloccount::stop();
    destroyRenderTarget(&target);
    return allocations;
}

// --- Start-up

std::vector<gltrace::ShaderSource> gStartupShaders;

void startupInternal(benchmark::State& state) {
    for (auto _ : state) {
        initializeInternalEffect(false);
        glFinish();
        state.PauseTiming();
        releaseInternalEffect();
        state.ResumeTiming();
    }
}

// The same programs compiled and linked with nothing else around them.
void startupBareShaders(benchmark::State& state) {
    for (auto _ : state) {
        GLuint vertex = 0;
        std::vector<GLuint> programs;
        for (const auto& source : gStartupShaders) {
            if (source.type == GL_VERTEX_SHADER) continue;
            const char* vertexText = SHARED_VERTEX_SHADER;
            const char* text = source.text.c_str();
            vertex = glCreateShader(GL_VERTEX_SHADER);
            glShaderSource(vertex, 1, &vertexText, nullptr);
            glCompileShader(vertex);
            GLuint fragment = glCreateShader(GL_FRAGMENT_SHADER);
            glShaderSource(fragment, 1, &text, nullptr);
            glCompileShader(fragment);
            GLuint program = glCreateProgram();
            glAttachShader(program, vertex);
            glAttachShader(program, fragment);
            glLinkProgram(program);
            glDeleteShader(vertex);
            glDeleteShader(fragment);
            programs.push_back(program);
        }
        glFinish();
        state.PauseTiming();
        for (GLuint program : programs) glDeleteProgram(program);
        state.ResumeTiming();
    }
}

void startupExternal(benchmark::State& state) {
    static const char* const NAMES[8] = {"aster", "birch", "cedar", "dahlia", "elmwood", "fernleaf", "ginkgo", "hazel"};
    for (auto _ : state) {
        initExternalEffectResources(8);
        for (int row = 0; row < 8; ++row) {
            std::string name = std::string("com.kelvora.android.provider.filterprovider.lib") + NAMES[row] + ".so";
            initExternalEffects(row, name.c_str(), "com.kelvora.android.provider.filterprovider");
        }
        glFinish();
        state.PauseTiming();
        releaseExternalEffect();
        releaseBuiltInExternalEffect();
        state.ResumeTiming();
    }
}

std::string table() {
    std::string text = "| effect | size | ms per frame | ratio to normal | GL calls per frame | allocations per frame |\n"
                       "|---|---|---|---|---|---|\n";
    char line[256];
    for (const Size& size : SIZES) {
        double normal = gRows[{0, size.name}].frameMs;
        for (const Effect& effect : EFFECTS) {
            const Row& row = gRows[{effect.id, size.name}];
            snprintf(line, sizeof line, "| %d %s | %s | %.2f | %.2f | %.0f | %.0f |\n", effect.id, effect.name, size.name,
                     row.frameMs, normal > 0 ? row.frameMs / normal : 0, row.callsPerFrame, row.allocationsPerFrame);
            text += line;
        }
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    __android_log_set_logger(quiet);
    std::string error;
    if (!createEglContext(&gEgl, &error)) {
        fprintf(stderr, "bench: %s\n", error.c_str());
        return 1;
    }
    gCamera = createCameraTexture(makeTestScene(1920, 1080));

    // The camera app's start, with the example plug-in in slot 8.
    std::vector<PluginSpec> plugins = {{std::string(TAV_PLUGIN_DIR) + "/duotone.so", "org.example.filters"}};
    gltrace::start();
    if (!startLibrary(defaultOverlays(), plugins, &error)) {
        fprintf(stderr, "bench: %s\n", error.c_str());
        return 1;
    }
    gltrace::stop();
    gStartupShaders = gltrace::shaderSources();

    for (const Size& size : SIZES) {
        for (const Effect& effect : EFFECTS) {
            benchmark::RegisterBenchmark((std::string("frame/") + effect.name + "/" + size.name).c_str(), frameCost,
                                         effect, size)
                ->Iterations(size.frames)
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RegisterBenchmark("overhead/renderFrame-1x1", overheadRenderFrame)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("overhead/hand-written-1x1", overheadHandWritten)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("startup/bare-compile-and-link", startupBareShaders)->Iterations(5)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("startup/initializeInternalEffect", startupInternal)->Iterations(5)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("startup/initExternalEffectResources-8-built-in", startupExternal)->Iterations(5)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

    // Calls of one frame beside the hand-written minimum, and the JNI path's allocations.
    gltrace::start();
    handWrittenDraw();
    gltrace::stop();
    size_t minimum = gltrace::calls().size();
    std::string report = "# Frame benchmarks (Mesa llvmpipe)\n\n" + table();
    char line[256];
    snprintf(line, sizeof line,
             "\nA hand-written draw of the normal program needs %zu GL calls a frame with its state kept between "
             "frames; renderFrame makes %.0f, as it leaves no state behind.\n",
             minimum, gRows[{0, SIZES[0].name}].callsPerFrame);
    report += line;
    snprintf(line, sizeof line, "\nAllocations per 100 frames through JNI drawTexture: normal %ld, vintage %ld, built-in %ld, plug-in %ld.\n",
             jniAllocationsPerFrame(0), jniAllocationsPerFrame(4), jniAllocationsPerFrame(8003), jniAllocationsPerFrame(8008));
    report += line;
    double p720 = gRows[{0, SIZES[0].name}].frameMs;
    double p2160 = gRows[{0, SIZES[2].name}].frameMs;
    snprintf(line, sizeof line,
             "\nScaling of the normal effect from 1280x720 to 3840x2160 (9 times the pixels): %.2f times the time.\n",
             p720 > 0 ? p2160 / p720 : 0);
    report += line;
    printf("\n%s", report.c_str());
    std::ofstream("bench.md") << report;
    stopLibrary();
    glDeleteTextures(1, &gCamera);
    destroyEglContext(&gEgl);
    return 0;
}
