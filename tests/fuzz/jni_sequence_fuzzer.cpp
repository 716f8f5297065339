// libFuzzer: the input is a sequence of the eight JNI entry points with their
// arguments, run against the real functions through a JNIEnv of our own that
// serves strings and arrays from the input (null ones, short ones, strings
// the VM cannot give), on a tiny offscreen target with real plug-ins.
#include <android/log.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <math.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "effects/plugin/plugin_effect.h"
#include "host/egl_context.h"
#include "jni/jni_entry.h"
#include "tests/support/misbehaving_plugins.h"

namespace {

// --- A JNIEnv that serves what the input decides

struct FuzzString {
    // May hold zero bytes from the input. It is handed out through c_str, so the library sees only
    // what stands before the first one.
    std::string text;
    bool unavailable;  // the VM cannot give its characters (out of memory)
};
// One kind for both array types: GetArrayLength serves either.
struct FuzzArray {
    std::vector<jint> ints;
    std::vector<jfloat> floats;
    // pixels() fills only ints and floats() fills only floats, so the sum is the length of
    // whichever is in use.
    size_t length() const { return ints.size() + floats.size(); }
};

// Set when a string cannot be given and cleared only by exceptionClear, so a call that forgets to
// clear it is caught in the main loop.
bool gPendingException = false;
int gOutstandingStrings = 0;   // got and not released
int gOutstandingElements = 0;

const char* JNICALL getStringUTFChars(JNIEnv*, jstring string, jboolean* isCopy) {
    auto* fuzz = reinterpret_cast<FuzzString*>(string);
    // Nothing is counted on this path: a null result leaves the caller nothing to release.
    if (fuzz->unavailable) {
        gPendingException = true;
        return nullptr;
    }
    if (isCopy != nullptr) *isCopy = JNI_TRUE;
    ++gOutstandingStrings;
    // A heap copy, not the string's own buffer, so that a read after the release or past the
    // terminator shows under ASan.
    return strdup(fuzz->text.c_str());
}

void JNICALL releaseStringUTFChars(JNIEnv*, jstring, const char* chars) {
    --gOutstandingStrings;
    free(const_cast<char*>(chars));
}

jsize JNICALL getArrayLength(JNIEnv*, jarray array) {
    return static_cast<jsize>(reinterpret_cast<FuzzArray*>(array)->length());
}

// The one byte added to the allocation keeps an empty array from asking malloc for zero bytes,
// which may return null and look like a failure. It is too small to hide an overrun: three ints
// take 13 bytes, and a read of a fourth needs bytes 12 to 15.
jint* JNICALL getIntArrayElements(JNIEnv*, jintArray array, jboolean* isCopy) {
    auto* fuzz = reinterpret_cast<FuzzArray*>(array);
    if (isCopy != nullptr) *isCopy = JNI_TRUE;
    ++gOutstandingElements;
    // A copy of exactly the array, as HotSpot makes one: reads past its end show under ASan.
    jint* copy = static_cast<jint*>(malloc(fuzz->ints.size() * sizeof(jint) + 1));
    memcpy(copy, fuzz->ints.data(), fuzz->ints.size() * sizeof(jint));
    return copy;
}

void JNICALL releaseIntArrayElements(JNIEnv*, jintArray, jint* elements, jint mode) {
    if (mode != JNI_ABORT) abort();  // the library never writes into a Java array
    --gOutstandingElements;
    free(elements);
}

void JNICALL getFloatArrayRegion(JNIEnv*, jfloatArray array, jsize start, jsize length, jfloat* buffer) {
    auto* fuzz = reinterpret_cast<FuzzArray*>(array);
    // Both are widened before the addition, so that a large start and length cannot overflow jsize
    // and slip under the limit. With four floats, start 0 and length 5 gives 5 > 4 and aborts.
    if (start < 0 || length < 0 || static_cast<size_t>(start) + static_cast<size_t>(length) > fuzz->floats.size()) {
        abort();  // would throw ArrayIndexOutOfBoundsException: the library must check first
    }
    memcpy(buffer, fuzz->floats.data() + start, static_cast<size_t>(length) * sizeof(jfloat));
}

jboolean JNICALL exceptionCheck(JNIEnv*) {
    return gPendingException ? JNI_TRUE : JNI_FALSE;
}

void JNICALL exceptionClear(JNIEnv*) {
    gPendingException = false;
}

JNINativeInterface_ makeInterface() {
    JNINativeInterface_ functions = {};
    functions.GetStringUTFChars = getStringUTFChars;
    functions.ReleaseStringUTFChars = releaseStringUTFChars;
    functions.GetArrayLength = getArrayLength;
    functions.GetIntArrayElements = getIntArrayElements;
    functions.ReleaseIntArrayElements = releaseIntArrayElements;
    functions.GetFloatArrayRegion = getFloatArrayRegion;
    functions.ExceptionCheck = exceptionCheck;
    functions.ExceptionClear = exceptionClear;
    return functions;  // everything else stays null: a call to it crashes
}

const JNINativeInterface_ INTERFACE = makeInterface();

// --- What the input picks from

// The names below, then one per misbehaving plug-in of the tests' table.
std::vector<const char*> gLibraryNames = {
    "com.kelvora.android.provider.filterprovider.libaster.so",
    "com.kelvora.android.provider.filterprovider.libginkgo.so",
    "com.kelvora.android.provider.filterprovider.libhazel.so",
    "com.kelvora.android.provider.filterprovider.libGinkgo.so",
    "libprobe.so", "libduotone.so", "libnocreate.so", "libnullcreate.so", "libbadshader.so",
    "libnodestroy.so", "libzerotextures.so", "com.mirrorbox.fx.libneon.so", "libmissing.so",
    "", ".", "..", "../Lib/libprobe.so", "/proc/self/exe", "sub/libprobe.so",
};
const char* const PACKAGES[] = {
    "org.example.filters", "com.tav.android.filter", "com.kelvora.android.provider.filterprovider",
    "com.tav.android.filterX", "",
};
// The name a plug-in was built under, then the file name it is installed as. Each file name also
// stands in gLibraryNames, so the input can ask for it.
const char* const PLUGINS[][2] = {
    {"probe", "libprobe.so"}, {"duotone", "libduotone.so"}, {"probe_no_create", "libnocreate.so"},
    {"probe_null_create", "libnullcreate.so"}, {"probe_bad_shader", "libbadshader.so"},
    {"probe_no_destroy", "libnodestroy.so"}, {"probe_zero_textures", "libzerotextures.so"},
};

EglContext gEgl;
RenderTarget gTarget;
GLuint gCamera = 0;
JNIEnv_ gEnv;

// Replaces the default logger and prints nothing, so that messages neither slow the runs nor bury
// the fuzzer's own output.
void quiet(const struct __android_logger_data*, const char*) {}

void install(const std::string& plugin, const std::string& name) {
    std::string target = std::string(DOWNLOAD_LIBRARY_DIRECTORY) + name;
    // Removing an old file first gives the copy an inode of its own, so a library still mapped
    // from the old one is not overwritten in place. When there is none, the failure does not
    // matter.
    unlink(target.c_str());
    std::ifstream source(std::string(TAV_PLUGIN_DIR) + "/" + plugin + ".so", std::ios::binary);
    std::ofstream copy(target, std::ios::binary);
    copy << source.rdbuf();
    copy.close();
    chmod(target.c_str(), 0755);
}

template <typename T, size_t N>
const T& pick(FuzzedDataProvider& input, const T (&choices)[N]) {
    // Both bounds are inclusive, hence N - 1: six choices give 0 to 5. Once the input is used up
    // the provider returns the lower bound, so the first choice is taken.
    return choices[input.ConsumeIntegralInRange<size_t>(0, N - 1)];
}

// Mixes two ranges of small ids with the numbers around their lower ends: the third case gives -2
// to 2, or the same shifted by 7999, which is 7997 to 8001. The last case is any jint at all.
jint pickId(FuzzedDataProvider& input) {
    switch (input.ConsumeIntegralInRange(0, 3)) {
        case 0: return input.ConsumeIntegralInRange(0, 23);
        case 1: return input.ConsumeIntegralInRange(8000, 8012);
        case 2: return input.ConsumeIntegralInRange(-2, 2) + (input.ConsumeBool() ? 0 : 7999);
        default: return input.ConsumeIntegral<jint>();
    }
}

jint pickCount(FuzzedDataProvider& input) {
    // Small counts, negative ones among them, come up about half the time; a plain random jint
    // would almost never land there.
    return input.ConsumeBool() ? input.ConsumeIntegralInRange(-2, 12) : input.ConsumeIntegral<jint>();
}

float pickFloat(FuzzedDataProvider& input) {
    // ConsumeFloatingPoint yields finite numbers only, so NAN and the infinities can come only
    // from this table. It also holds values beyond the range of a 32-bit int (3e9 against
    // 2147483647), fractions that a cast would drop, and a subnormal (1e-40).
    static const float SPECIAL[] = {0.0f, -0.5f, 1.0f, 1920.9f, 1080.5f, NAN, INFINITY, -INFINITY, 3e9f, -3e9f, 1e-40f};
    return input.ConsumeBool() ? pick(input, SPECIAL) : input.ConsumeFloatingPoint<float>();
}

// Owns the strings and arrays of one call.
struct Arguments {
    std::vector<FuzzString> strings;
    std::vector<FuzzArray> arrays;

    Arguments() {  // no reallocation: the library holds pointers into these during the call
        // The largest needs of a single call: two strings for initExternalEffects and three float
        // arrays for drawTexture. A call that takes more must raise these, or a push_back could
        // move elements already handed out.
        strings.reserve(2);
        arrays.reserve(3);
    }

    jstring string(FuzzedDataProvider& input, const char* const* names, size_t count) {
        // Of the ten values, 0 gives null, 1 a string that cannot be read, 2 up to 64 bytes of the
        // input, and the other seven a name from the list, which weights the runs towards
        // plausible names.
        switch (input.ConsumeIntegralInRange(0, 9)) {
            case 0: return nullptr;
            case 1: strings.push_back({"", true}); break;
            case 2: strings.push_back({input.ConsumeRandomLengthString(64), false}); break;
            default: strings.push_back({names[input.ConsumeIntegralInRange<size_t>(0, count - 1)], false}); break;
        }
        return reinterpret_cast<jstring>(&strings.back());
    }

    jintArray pixels(FuzzedDataProvider& input) {
        if (input.ConsumeIntegralInRange(0, 7) == 0) return nullptr;
        FuzzArray array;
        // Chosen apart from the width and height of the call, so the two often disagree: 9 by 9
        // makes 81 pixels, while the array holds 64 at most.
        array.ints.resize(input.ConsumeIntegralInRange<size_t>(0, 64));
        for (jint& value : array.ints) value = input.ConsumeIntegral<jint>();
        arrays.push_back(array);
        return reinterpret_cast<jintArray>(&arrays.back());
    }

    jfloatArray floats(FuzzedDataProvider& input, size_t wanted, const float* good) {
        if (input.ConsumeIntegralInRange(0, 7) == 0) return nullptr;
        FuzzArray array;
        // About half the arrays have exactly the wanted length; the others run from empty to four
        // too many, so for a rect 0 to 8.
        size_t length = input.ConsumeBool() ? wanted : input.ConsumeIntegralInRange<size_t>(0, wanted + 4);
        for (size_t i = 0; i < length; ++i) {
            // The test of i comes first because good has only wanted elements. Within them about
            // half are kept, so some arrays stay close to a real draw.
            array.floats.push_back(i < wanted && input.ConsumeBool() ? good[i] : pickFloat(input));
        }
        arrays.push_back(array);
        return reinterpret_cast<jfloatArray>(&arrays.back());
    }
};

// Stored column by column: x and y are halved and then moved by -1, so the edges of GOOD_RECT, 0
// and 4, land on -1 and 1 and the quad fills the 4 by 4 target.
const float GOOD_MATRIX[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1};
const float GOOD_RECT[4] = {0, 0, 4, 4};
const float GOOD_TEXCOORDS[8] = {1, 0, 0, 0, 0, 1, 1, 1};

}  // namespace

#define JNI(name) Java_com_tav_android_app_camera_plugin_TavCameraEffectLib_##name

// Runs once, before the first input. What it makes is shared by every input: the context and
// target, the camera texture, the plug-in files and the function table.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    __android_log_set_logger(quiet);
    std::string error;
    if (!createEglContext(&gEgl, &error) || !createRenderTarget(&gTarget, 4, 4)) {
        fprintf(stderr, "fuzzer: no GL context: %s\n", error.c_str());
        abort();
    }
    const uint8_t texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 0};
    glGenTextures(1, &gCamera);
    glBindTexture(GL_TEXTURE_2D, gCamera);
    // The default minifying filter reads mipmaps. This texture has a single level, so with that
    // filter it would be incomplete and sample as black.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    // A device tree of this process's own, so that -jobs=N runs side by side.
    static char root[] = "/tmp/tav-fuzz-XXXXXX";
    // mkdtemp writes the final name over the X's, so root must be a writable array. It is static
    // so that the exit handler can read it without a capture, which atexit's plain function
    // pointer does not allow.
    if (mkdtemp(root) == nullptr || !setDeviceRoot(root)) {
        fprintf(stderr, "fuzzer: no device tree of its own under /tmp\n");
        abort();
    }
    atexit([] {
        std::string remove = std::string("rm -rf ") + root;
        if (system(remove.c_str()) != 0) fprintf(stderr, "fuzzer: %s is left behind\n", root);
    });
    std::string command = std::string("mkdir -p ") + DOWNLOAD_LIBRARY_DIRECTORY;
    if (system(command.c_str()) != 0) abort();
    for (const auto& plugin : PLUGINS) install(plugin[0], plugin[1]);
    // Filled completely before the next loop takes any c_str: growing the vector moves its
    // strings, and a short one keeps its characters inside itself, so pointers taken earlier would
    // dangle. It is static because gLibraryNames uses those pointers for every later input.
    static std::vector<std::string> misbehaving;
    for (const MisbehavingPlugin& plugin : misbehavingPlugins()) misbehaving.push_back(std::string("libbad") + plugin.name + ".so");
    for (size_t i = 0; i < misbehaving.size(); ++i) {
        makeMisbehavingPlugin(misbehavingPlugins()[i], DOWNLOAD_LIBRARY_DIRECTORY + misbehaving[i]);
        gLibraryNames.push_back(misbehaving[i].c_str());
    }
    gEnv.functions = &INTERFACE;
    return 0;
}

// Turns the input into at most 48 calls. The library's state carries over from one call to the
// next, so draws before init, repeated deinits and slots filled after a deinit can all occur.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    JNIEnv* env = &gEnv;
    jobject self = nullptr;
    // A spent input must end the loop: the provider would go on returning its lowest values, which
    // here means init with 0 over and over.
    for (int call = 0; call < 48 && input.remaining_bytes() > 0; ++call) {
        // Made anew for each call and destroyed after it, so a pointer the library keeps past its
        // call shows under ASan.
        Arguments arguments;
        switch (input.ConsumeIntegralInRange(0, 7)) {
            case 0:
                // Any byte, not just JNI_TRUE and JNI_FALSE.
                JNI(init)(env, self, input.ConsumeIntegral<jboolean>());
                break;
            case 1:
                JNI(initExternalEffectResources)(env, self, pickCount(input));
                break;
            case 2: {
                // pickCount's small counts end at 12, so this range reaches below the first slot
                // and past the last one of even the largest of them.
                jint slot = input.ConsumeBool() ? input.ConsumeIntegralInRange(-2, 13) : input.ConsumeIntegral<jint>();
                jstring library = arguments.string(input, gLibraryNames.data(), gLibraryNames.size());
                jstring package = arguments.string(input, PACKAGES, sizeof PACKAGES / sizeof *PACKAGES);
                JNI(initExternalEffects)(env, self, slot, library, package);
                break;
            }
            case 3:
                JNI(deinit)(env, self);
                break;
            case 4: {
                static const jint TYPES[] = {5, 11, 14, 0, -1, 12};
                jint type = pick(input, TYPES);
                jint width = input.ConsumeBool() ? input.ConsumeIntegralInRange(-1, 9) : input.ConsumeIntegral<jint>();
                jint height = input.ConsumeBool() ? input.ConsumeIntegralInRange(-1, 9) : input.ConsumeIntegral<jint>();
                JNI(addTexture)(env, self, type, input.ConsumeIntegral<jint>(), width, height, arguments.pixels(input));
                break;
            }
            case 5:
                JNI(setCurrentEffect)(env, self, pickId(input));
                break;
            case 6:
                JNI(setSize)(env, self, pickFloat(input), pickFloat(input));
                break;
            default: {
                jfloatArray matrix = arguments.floats(input, 16, GOOD_MATRIX);
                // Either the real texture or any number, which may name no texture at all.
                jint texture = input.ConsumeBool() ? static_cast<jint>(gCamera) : input.ConsumeIntegral<jint>();
                jfloatArray rect = arguments.floats(input, 4, GOOD_RECT);
                jfloatArray texCoords = arguments.floats(input, 8, GOOD_TEXCOORDS);
                JNI(drawTexture)(env, self, matrix, texture, rect, texCoords, pickFloat(input));
                break;
            }
        }
        if (gPendingException || gOutstandingStrings != 0 || gOutstandingElements != 0) {
            abort();  // an exception left pending, or something got and not released
        }
    }
    // The next input starts from a library that was never used.
    JNI(deinit)(env, self);
    // The effect and the size are set back as well, so that an input behaves the same whatever ran
    // before it and a crash can be replayed from its input alone.
    JNI(setCurrentEffect)(env, self, 0);
    JNI(setSize)(env, self, 0, 0);
    // glGetError hands out one recorded error at a time, so it is called until none is left for
    // the next input.
    while (glGetError() != GL_NO_ERROR) {
    }
    return 0;
}
