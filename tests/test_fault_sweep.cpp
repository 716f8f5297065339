// Every GL object that start-up and the loaders create, failed in turn (its
// creation, its compile or its link): the failure is logged once, only the
// affected effect (or, without its context sentinel, the family's start-up)
// is missing, every other effect still draws, and nothing leaks.
#include <android/log.h>

#include <set>
#include <vector>

#include "effects/builtin/builtin_effect.h"
#include "effects/internal/internal_effect.h"
#include "effects/plugin/plugin_effect.h"
#include "jni/effect_library.h"
#include "render/gl/log.h"
#include "tests/support/gl_test.h"
#include "tests/support/gl_trace.h"
#include "tests/support/internal_builds.h"
#include "tests/support/log_capture.h"
#include "tests/support/plugin_fixture.h"

namespace {

using gltrace::Fault;

const char BUILTIN_NAME[] = "com.kelvora.android.provider.filterprovider.libdahlia.so";
const char BUILTIN_PACKAGE[] = "com.kelvora.android.provider.filterprovider";


enum Phase { INTERNAL, BUILTIN, PLUGIN, OLD_TIME_PHOTO, PHASES };

// One whole start as the camera app makes it, phase by phase.
void startPhase(Phase phase) {
    switch (phase) {
        case INTERNAL:
            initEffectLibrary(false);
            break;
        case BUILTIN:
            initExternalEffectResources(2);
            initExternalEffects(0, BUILTIN_NAME, BUILTIN_PACKAGE);
            break;
        case PLUGIN:
            initExternalEffects(1, "libprobe.so", "org.example.filters");
            break;
        case OLD_TIME_PHOTO:
            addOverlayImage(TEXTURE_OLD_TIME_PHOTO, flatImage(2, 2, {1, 1, 1, 1}));
            break;
        default:
            break;
    }
}

const char* const FAULT_NAMES[] = {"CreateShader", "CreateProgram", "CompileStatus", "LinkStatus"};
const char* const FAULT_CALLS[] = {"glCreateShader", "glCreateProgram", "glGetShaderiv", "glLinkProgram"};
constexpr int FAULTS = int(Fault::COUNT);
const char* const PHASE_NAMES[] = {"Internal", "BuiltIn", "Plugin", "OldTimePhoto"};

struct FaultPoint {
    Phase phase;
    Fault fault;
    int occurrence;  // counted from the start of the whole start-up
    int indexInPhase;  // among the phase's calls of its kind, context sentinels left out
    bool sentinel;     // the shader that tells the family's context: the family builds nothing without it
};

class FaultSweepTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        plugins::resetDeviceTree();
        plugins::install("probe", DOWNLOAD_LIBRARY_DIRECTORY, "libprobe.so");
    }
};

// Counts, phase by phase, the operations a clean start-up makes.
std::vector<FaultPoint> sweepPoints() {
    std::vector<FaultPoint> points;
    int before[FAULTS] = {};
    for (int phase = 0; phase < PHASES; ++phase) {
        gltrace::start();
        startPhase(Phase(phase));
        gltrace::stop();
        const std::set<GLuint> sentinels = gltrace::liveSentinels();
        const std::set<GLuint> holders = gltrace::liveSentinelHolders();  // the sentinel's own failure stands for them
        for (int fault = 0; fault < FAULTS; ++fault) {
            int index = 0;
            for (const auto& call : gltrace::calls()) {
                bool counts = std::string(call.name) == FAULT_CALLS[fault] &&
                              (fault != int(Fault::CompileStatus) || call.args[1] == GL_COMPILE_STATUS);
                if (!counts || (fault == int(Fault::CreateProgram) && holders.count(call.names[0]) != 0)) continue;
                bool sentinel = fault == int(Fault::CreateShader) && sentinels.count(call.names[0]) != 0;
                points.push_back({Phase(phase), Fault(fault), before[fault]++, sentinel ? -1 : index, sentinel});
                index += sentinel ? 0 : 1;
            }
        }
    }
    deinitEffectLibrary();
    return points;
}

int countErrorLinesStartingWith(const char* tag, const std::string& prefix) {
    int n = 0;
    for (const auto& line : logcapture::lines()) {
        n += line.tag == tag && line.priority == ANDROID_LOG_ERROR && line.text.rfind(prefix, 0) == 0;
    }
    return n;
}

bool draws(int id) {
    Image out = drawAt(id, flatImage(1, 1, {0.5f, 0.5f, 0.5f, 1}), 0.5f, 0.5f);
    return out.rgba[3] != 0;  // the target is cleared to transparent black
}

TEST_F(FaultSweepTest, EachFailureStaysWithItsOwnEffect) {
    std::vector<FaultPoint> points = sweepPoints();
    ASSERT_GT(points.size(), 95u);
    auto textures = gltrace::liveTextures();
    auto programs = gltrace::livePrograms();
    auto shaders = gltrace::liveShaders();
    const std::vector<int> internalIds = {0, 1, 4, 5, 7, 9, 10, 11, 12, 14, 15, 16, 17, 22};
    for (const FaultPoint& point : points) {
        std::string where = std::string(PHASE_NAMES[point.phase]) + " " + FAULT_NAMES[int(point.fault)] + " #" +
                            std::to_string(point.indexInPhase);
        SCOPED_TRACE(where);
        logcapture::clear();
        plugins::clearEvents();
        gltrace::failAt(point.fault, point.occurrence);
        for (int phase = 0; phase < PHASES; ++phase) startPhase(Phase(phase));
        gltrace::clearFaults();

        // The one effect the failure belongs to; without its sentinel, the family's start-up.
        int brokenSlot = -1;
        bool internalBroken = point.phase == INTERNAL && point.sentinel;
        bool builtInBroken = point.phase == BUILTIN;
        bool pluginBroken = point.phase == PLUGIN;
        if (point.sentinel) {
            // Names it could not tell from the app's after a loss would be deleted as its own.
            const char* tag = point.phase == INTERNAL ? TAG_INTERNAL : point.phase == BUILTIN ? TAG_BUILTIN : TAG_EXTERNAL;
            const char* family = point.phase == INTERNAL  ? "internal effects"
                                 : point.phase == BUILTIN ? "built-in filters"
                                                          : "plug-in filters";
            EXPECT_EQ(countErrorLinesStartingWith(tag, std::string(family) + ": no sentinel shader could be made in GL context "),
                      1)
                << logcapture::dump();
            EXPECT_EQ(logcapture::countContaining("Could not"), 0) << logcapture::dump();
        } else if (point.phase == INTERNAL) {
            // Each internal program: two shaders (created and compiled), one program, one link.
            int program = (point.fault == Fault::CreateShader || point.fault == Fault::CompileStatus)
                              ? point.indexInPhase / 2
                              : point.indexInPhase;
            brokenSlot = INTERNAL_BUILD_ORDER[program].slot;
            EXPECT_EQ(logcapture::count(TAG_INTERNAL, INTERNAL_BUILD_ORDER[program].message, ANDROID_LOG_ERROR), 1);
        } else if (point.phase == OLD_TIME_PHOTO) {
            brokenSlot = EFFECT_OLD_TIME_PHOTO;
            EXPECT_EQ(logcapture::count(TAG_INTERNAL, INTERNAL_BUILD_ORDER[STARTUP_BUILDS].message, ANDROID_LOG_ERROR), 1);
        } else {
            const char* tag = builtInBroken ? TAG_BUILTIN : TAG_EXTERNAL;
            // The plug-in's own shader comes first: without it the plug-in is refused.
            bool pluginShaderFails = pluginBroken && point.indexInPhase == 0 &&
                                     (point.fault == Fault::CreateShader || point.fault == Fault::CompileStatus);
            std::string line = point.fault == Fault::CreateProgram ? "Could not create a new program"
                               : pluginShaderFails ? "Filter " + std::string(DOWNLOAD_LIBRARY_DIRECTORY) +
                                                         "libprobe.so refused: getFragmentShader gave "
                                                   : "GL Error: Program failed to link: ";
            EXPECT_EQ(countErrorLinesStartingWith(tag, line), 1) << logcapture::dump();
        }
        for (int id : internalIds) {
            // Old-time photo is built by addTexture, which makes the sentinel again.
            const bool broken = id == brokenSlot || (internalBroken && id != EFFECT_OLD_TIME_PHOTO);
            EXPECT_EQ(draws(id), !broken) << "effect " << id;
        }
        EXPECT_EQ(draws(8000), !builtInBroken);
        EXPECT_EQ(draws(8001), !pluginBroken);

        deinitEffectLibrary();
        EXPECT_EQ(gltrace::liveTextures(), textures);
        EXPECT_EQ(gltrace::livePrograms(), programs);
        EXPECT_EQ(gltrace::liveShaders(), shaders);
        EXPECT_TRUE(gltrace::liveFramebuffers().empty());
    }
    EXPECT_EQ(gltrace::foreignDeletes(), 0);
    printf("fault sweep: %zu fault points\n", points.size());
}

}  // namespace
