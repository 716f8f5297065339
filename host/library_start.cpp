/*
 * Starts the effect library for all effects or for a single one, and shuts it down again.
 * startLibrary installs the plug-ins first, then builds the internal effects and fills the
 * external slots that are wanted, hands in the overlays last, and stops at the first step that
 * reports an error. Two statics remember what the running start installed and handed in, and the
 * accessors return references to them, so what a caller sees through these changes with the next
 * start or stop. effectIsReady reads the library's own tables and so answers for the start in
 * progress.
 */
#include "host/library_start.h"

#include <string.h>
#include <unistd.h>

#include "effects/builtin/builtin_effect.h"
#include "effects/internal/internal_effect.h"
#include "effects/plugin/plugin_effect.h"
#include "host/plugin_install.h"
#include "host/scene.h"
#include "jni/effect_library.h"
#include "render/slots.h"
#include "render/frame.h"

Overlays defaultOverlays() {
    return Overlays{makeOldTimePhotoOverlay(320, 240), makePastelAtlas(512, 512), makeSandGrain(256, 256)};
}

// addTexture takes 32-bit pixels, so the bytes are copied over unchanged, four to a pixel: a
// 320x240 image of 307200 bytes becomes 76800 values. The byte count must be a multiple of four,
// since the division rounds down while memcpy copies every byte.
static void addOverlay(int type, const Image& image) {
    std::vector<int32_t> pixels(image.rgba.size() / 4);
    memcpy(pixels.data(), image.rgba.data(), image.rgba.size());
    addTexture(type, 0, image.width, image.height, pixels.data());
}

static std::vector<std::string> mInstalledPlugins;  // files the running start put into the device tree
static Overlays mStartedOverlays;

const Overlays& startedOverlays() {
    return mStartedOverlays;
}

const std::vector<std::string>& installedPlugins() {
    return mInstalledPlugins;
}

// The result of unlink is ignored, so a file that is already gone does no harm, and the cleared
// list makes a second call do nothing.
static void removeInstalledPlugins() {
    for (const std::string& path : mInstalledPlugins) unlink(path.c_str());
    mInstalledPlugins.clear();
}

// The internal effects: all, or normal (which init always builds) and one.
static void startInternal(int only) {
    if (only == ALL_EFFECTS) {
        initEffectLibrary(false);
        return;
    }
    initEffectLibrary(true);
    buildStartupEffect(only);
}

static bool addOverlays(const Overlays& overlays, int only, std::string* error) {
    // An overlay the library refused would leave its effect without it.
    const struct {
        int type;
        const Image& image;
        const char* name;
        // A reference, so that it is read after addTexture has run; a copy would keep the value
        // from before the upload.
        const GLuint& result;
        Image& started;
    } OVERLAYS[] = {
        {TEXTURE_OLD_TIME_PHOTO, overlays.oldTimePhoto, "old-time-photo", mOldTimePhoto_Overlay_Texture,
         mStartedOverlays.oldTimePhoto},
        {TEXTURE_PASTEL_SKETCH, overlays.pastelSketch, "pastel-sketch", mPastelSketch_Overlay_Texture,
         mStartedOverlays.pastelSketch},
        {TEXTURE_SAND_STONE, overlays.sandStone, "sandstone", mSandStone_Overlay_Texture, mStartedOverlays.sandStone},
    };
    for (const auto& overlay : OVERLAYS) {
        if (only != ALL_EFFECTS && only != overlay.type) continue;  // the types are their effects' ids
        addOverlay(overlay.type, overlay.image);
        if (overlay.result == 0) {
            *error = std::string("the ") + overlay.name + " overlay of " + std::to_string(overlay.image.width) + "x" +
                     std::to_string(overlay.image.height) + " was refused";
            return false;
        }
        // Recorded only once accepted: a refused overlay stays empty here, while those accepted
        // before it remain.
        overlay.started = overlay.image;
    }
    // Also reached when only names an effect without an overlay: nothing is uploaded, and that
    // counts as success.
    return true;
}

bool startLibrary(const Overlays& overlays, const std::vector<PluginSpec>& plugins, std::string* error, int only) {
    removeInstalledPlugins();  // started again without stopLibrary, as a resumed app does
    mStartedOverlays = Overlays{};
    const bool all = only == ALL_EFFECTS;
    // ALL_EFFECTS is -1 and would pass as an id below the base, hence the test of all.
    const bool internalOnly = !all && only < EXTERNAL_EFFECT_BASE;
    auto wanted = [&](int32_t slot) { return all || only == EXTERNAL_EFFECT_BASE + slot; };
    // Every plug-in given is installed, so that a file that cannot be read
    // fails the command; only those drawn are loaded.
    std::vector<std::string> libraryNames(plugins.size());
    for (size_t i = 0; i < plugins.size(); ++i) {
        InstalledPlugin installed;
        if (!installPlugin(plugins[i], &installed, error)) {
            return false;
        }
        libraryNames[i] = installed.libraryName;
        // Recorded at once, so that when a later plug-in fails, stopLibrary or the next start
        // still removes this one.
        mInstalledPlugins.push_back(installed.path);
    }
    if (all || internalOnly) startInternal(only);
    if (internalOnly) {
        return addOverlays(overlays, only, error);
    }
    // Sized for every plug-in even when one effect is wanted, so a plug-in keeps its slot number
    // in both modes: with two plug-ins there are 10 slots, and the second is slot 9.
    initExternalEffectResources(8 + static_cast<int32_t>(plugins.size()));
    for (int row = 0; row < BUILTIN_TABLE_ROWS; ++row) {
        if (wanted(row)) initExternalEffects(row, BUILTIN_FILTER_NAMES[row], BUILTIN_FILTER_PACKAGE);
    }
    for (size_t i = 0; i < plugins.size(); ++i) {
        int32_t slot = 8 + static_cast<int32_t>(i);
        if (!wanted(slot)) continue;
        initExternalEffects(slot, libraryNames[i].c_str(), plugins[i].package.c_str());
        // GL never names a program 0, so 0 means the load failed. The built-in rows are not
        // checked here; effectIsReady reports on them.
        if (mExternalShaderInfo[slot].program == 0) {
            *error = "plug-in " + plugins[i].file + " did not load";
            return false;
        }
    }
    // The overlays belong to internal effects, so a start for one external effect succeeds without
    // them.
    return !all || addOverlays(overlays, only, error);
}

// Negative ids, ids between the two ranges and ids past the last external slot are all not ready.
// why is written only when the answer is false.
bool effectIsReady(int effectId, std::string* why) {
    bool ready = true;
    if (effectId >= 0 && effectId < INTERNAL_EFFECT_SLOTS) {
        ready = mInternalShaderInfo[effectId].program != 0;
    } else if (effectId >= EXTERNAL_EFFECT_BASE && effectId - EXTERNAL_EFFECT_BASE < getExternalEffectCount()) {
        int32_t slot = effectId - EXTERNAL_EFFECT_BASE;
        bool builtIn = builtInEffectTable != nullptr && builtInEffectTable[slot] != 0;
        // Built-in filters share mProgram and each needs its own texture, while a plug-in brings
        // its own program.
        ready = builtIn ? mProgram != 0 && mBuiltInExternalShaderInfo[slot].texture != 0
                        : mExternalShaderInfo != nullptr && mExternalShaderInfo[slot].program != 0;
    } else {
        ready = false;
    }
    if (!ready) {
        *why = "effect " + std::to_string(effectId) + " did not build or load";
    }
    return ready;
}

void stopLibrary() {
    deinitEffectLibrary();
    removeInstalledPlugins();
    mStartedOverlays = Overlays{};
}

