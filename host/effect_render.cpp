#include "host/effect_render.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "effects/builtin/builtin_effect.h"
#include "effects/internal/internal_effect.h"
#include "effects/plugin/plugin_effect.h"
#include "host/egl_context.h"
#include "jni/effect_library.h"
#include "host/scene.h"
#include "render/frame.h"

static const char* const BUILTIN_SHORT_NAMES[8] = {"aster", "birch", "cedar", "dahlia",
                                                    "elmwood", "fernleaf", "ginkgo", "hazel"};
static const char BUILTIN_PREFIX[] = "com.kelvora.android.provider.filterprovider.lib";
static const char BUILTIN_PACKAGE[] = "com.kelvora.android.provider.filterprovider";

PluginSpec parsePluginSpec(const std::string& text) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        return PluginSpec{text, DEFAULT_PLUGIN_PACKAGE};
    }
    return PluginSpec{text.substr(0, colon), text.substr(colon + 1)};
}

static std::string baseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "libduotone.so" -> "duotone"
static std::string pluginShortName(const std::string& file) {
    std::string name = baseName(file);
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) name.resize(name.size() - 3);
    if (name.compare(0, 3, "lib") == 0) name.erase(0, 3);
    return name;
}

std::vector<EffectInfo> effectCatalog(const std::vector<PluginSpec>& plugins) {
    std::vector<EffectInfo> catalog = {
        {EFFECT_NORMAL, "normal", "internal", "-"},
        {EFFECT_SEPIA, "sepia", "internal", "-"},
        {EFFECT_VINTAGE, "vintage", "internal", "-"},
        {EFFECT_OLD_TIME_PHOTO, "old-time-photo", "internal", "overlay (type 5)"},
        {EFFECT_GRAY, "gray", "internal", "-"},
        {EFFECT_COLOR_FADE, "color-fade", "internal", "-"},
        {EFFECT_COMIC, "comic", "internal", "-"},
        {EFFECT_PASTEL_SKETCH, "pastel-sketch", "internal", "overlay atlas (type 11)"},
        {EFFECT_GOTHIC_NOIR, "gothic-noir", "internal", "-"},
        {EFFECT_SAND_STONE, "sandstone", "internal", "grain overlay (type 14)"},
        {EFFECT_RAINBOW, "rainbow", "internal", "-"},
        {EFFECT_NASHVILLE, "nashville", "internal", "-"},
        {EFFECT_FISHEYE, "fisheye", "internal", "preview size"},
        {EFFECT_VIGNETTE, "vignette", "internal", "-"},
    };
    for (int row = 0; row < 8; ++row) {
        catalog.push_back({EXTERNAL_EFFECT_BASE + row, BUILTIN_SHORT_NAMES[row], "built-in", "-"});
    }
    for (size_t i = 0; i < plugins.size(); ++i) {
        catalog.push_back({EXTERNAL_EFFECT_BASE + 8 + static_cast<int>(i), pluginShortName(plugins[i].file),
                           "plug-in", baseName(plugins[i].file)});
    }
    return catalog;
}

const EffectInfo* findEffect(const std::vector<EffectInfo>& catalog, const std::string& idOrName) {
    for (const EffectInfo& effect : catalog) {
        if (idOrName == effect.name || idOrName == std::to_string(effect.id)) {
            return &effect;
        }
    }
    return nullptr;
}

Overlays defaultOverlays() {
    return Overlays{makeOldTimePhotoOverlay(320, 240), makePastelAtlas(512, 512), makeSandGrain(256, 256)};
}

static void addOverlay(int type, const Image& image) {
    std::vector<int32_t> pixels(image.rgba.size() / 4);
    memcpy(pixels.data(), image.rgba.data(), image.rgba.size());
    addTexture(type, 0, image.width, image.height, pixels.data());
}

static bool makeDirectories(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

static std::vector<std::string> mInstalledPlugins;  // files the running start put into the device tree

bool installPlugin(const PluginSpec& plugin, InstalledPlugin* installed, std::string* error) {
    static unsigned serial = 0;
    // Checked before it is opened: opening a FIFO would wait for a writer.
    struct stat info;
    if (stat(plugin.file.c_str(), &info) != 0) {
        *error = "cannot read plug-in " + plugin.file + ": " + strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *error = "cannot read plug-in " + plugin.file + ": not a regular file";
        return false;
    }
    std::ifstream source(plugin.file, std::ios::binary);
    if (!source) {
        *error = "cannot read plug-in " + plugin.file + ": " + strerror(errno);
        return false;
    }
    installed->libraryName = "tavfx-" + std::to_string(getpid()) + "-" + std::to_string(serial++) + "-" +
                             baseName(plugin.file);
    std::string directory = pluginLibraryDirectory(installed->libraryName.c_str(), plugin.package.c_str());
    installed->path = directory + installed->libraryName;
    if (!makeDirectories(directory)) {
        *error = "cannot make " + directory + ": " + strerror(errno);
        return false;
    }
    int fd = open(installed->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
    std::string bytes((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
    bool written = fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                   fchmod(fd, 0755) == 0;
    if (fd >= 0) close(fd);
    if (!written) {
        if (fd >= 0) unlink(installed->path.c_str());
        *error = "cannot install plug-in " + plugin.file + " into " + directory;
        return false;
    }
    return true;
}

const std::vector<std::string>& installedPlugins() {
    return mInstalledPlugins;
}

static void removeInstalledPlugins() {
    for (const std::string& path : mInstalledPlugins) unlink(path.c_str());
    mInstalledPlugins.clear();
}

// The start-up builds of the internal effects, by id; old-time photo is
// built from its overlay.
static const struct {
    int id;
    void (*init)();
} INTERNAL_INITS[] = {
    {EFFECT_NORMAL, initNormal},       {EFFECT_SEPIA, initSepia},
    {EFFECT_GRAY, initGray},           {EFFECT_VINTAGE, initVintage},
    {EFFECT_COLOR_FADE, initColorFade}, {EFFECT_COMIC, initComic},
    {EFFECT_PASTEL_SKETCH, initPastelSketch}, {EFFECT_GOTHIC_NOIR, initGothicNoir},
    {EFFECT_SAND_STONE, initSandStone}, {EFFECT_RAINBOW, initRainbow},
    {EFFECT_NASHVILLE, initInstagramNashville}, {EFFECT_FISHEYE, initFisheye},
    {EFFECT_VIGNETTE, initVignette},
};

// The internal effects: all, or normal (which init always builds) and one.
static void startInternal(int only) {
    if (only == ALL_EFFECTS) {
        initEffectLibrary(false);
        return;
    }
    initEffectLibrary(true);
    for (const auto& entry : INTERNAL_INITS) {
        if (entry.id == only && entry.id != EFFECT_NORMAL) entry.init();
    }
}

static bool addOverlays(const Overlays& overlays, int only, std::string* error) {
    // An overlay the library refused would leave its effect without it.
    const struct {
        int type;
        const Image& image;
        const char* name;
        const GLuint& result;
    } OVERLAYS[] = {
        {TEXTURE_OLD_TIME_PHOTO, overlays.oldTimePhoto, "old-time-photo", mOldTimePhoto_Overlay_Texture},
        {TEXTURE_PASTEL_SKETCH, overlays.pastelSketch, "pastel-sketch", mPastelSketch_Overlay_Texture},
        {TEXTURE_SAND_STONE, overlays.sandStone, "sandstone", mSandStone_Overlay_Texture},
    };
    for (const auto& overlay : OVERLAYS) {
        if (only != ALL_EFFECTS && only != overlay.type) continue;  // the types are their effects' ids
        addOverlay(overlay.type, overlay.image);
        if (overlay.result == 0) {
            *error = std::string("the ") + overlay.name + " overlay of " + std::to_string(overlay.image.width) + "x" +
                     std::to_string(overlay.image.height) + " was refused";
            return false;
        }
    }
    return true;
}

bool startLibrary(const Overlays& overlays, const std::vector<PluginSpec>& plugins, std::string* error, int only) {
    removeInstalledPlugins();  // started again without stopLibrary, as a resumed app does
    const bool all = only == ALL_EFFECTS;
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
        mInstalledPlugins.push_back(installed.path);
    }
    if (all || internalOnly) startInternal(only);
    if (internalOnly) {
        return addOverlays(overlays, only, error);
    }
    initExternalEffectResources(8 + static_cast<int32_t>(plugins.size()));
    for (int row = 0; row < 8; ++row) {
        if (!wanted(row)) continue;
        std::string name = std::string(BUILTIN_PREFIX) + BUILTIN_SHORT_NAMES[row] + ".so";
        initExternalEffects(row, name.c_str(), BUILTIN_PACKAGE);
    }
    for (size_t i = 0; i < plugins.size(); ++i) {
        int32_t slot = 8 + static_cast<int32_t>(i);
        if (!wanted(slot)) continue;
        initExternalEffects(slot, libraryNames[i].c_str(), plugins[i].package.c_str());
        if (mExternalShaderInfo[slot].program == 0) {
            *error = "plug-in " + plugins[i].file + " did not load";
            return false;
        }
    }
    return !all || addOverlays(overlays, only, error);
}

bool effectIsReady(int effectId, std::string* why) {
    bool ready = true;
    if (effectId >= 0 && effectId < INTERNAL_EFFECT_SLOTS) {
        ready = mInternalShaderInfo[effectId].program != 0;
    } else if (effectId >= EXTERNAL_EFFECT_BASE && effectId - EXTERNAL_EFFECT_BASE < getExternalEffectCount()) {
        int32_t slot = effectId - EXTERNAL_EFFECT_BASE;
        bool builtIn = builtInEffectTable != nullptr && builtInEffectTable[slot] != 0;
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
}

GLuint createCameraTexture(const Image& image) {
    return createCameraTexture(image.width, image.height, image.rgba.data());
}

void orthographicMatrix(float width, float height, float matrix[16]) {
    memset(matrix, 0, 16 * sizeof(float));
    matrix[0] = 2.0f / width;
    matrix[5] = 2.0f / height;
    matrix[10] = -1.0f;
    matrix[12] = -1.0f;
    matrix[13] = -1.0f;
    matrix[15] = 1.0f;
}

bool renderEffect(int effectId, GLuint cameraTexture, int width, int height, Image* output) {
    RenderTarget target;
    if (!createRenderTarget(&target, width, height)) {
        return false;
    }
    float matrix[16];
    orthographicMatrix(static_cast<float>(width), static_cast<float>(height), matrix);
    const float rect[4] = {0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)};
    const float texCoords[8] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f};
    setCurrEffect(effectId);
    setSize(static_cast<float>(width), static_cast<float>(height));
    renderFrame(matrix, static_cast<int>(cameraTexture), rect, texCoords, 0.0f);
    *output = makeImage(width, height);
    readRenderTarget(target, output->rgba.data());
    destroyRenderTarget(&target);
    return true;
}
