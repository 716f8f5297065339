/*
 * Builds the list of effects and looks entries up in it. effectCatalog joins a fixed table of
 * internal effects, the built-in filter names and the plug-ins, whose specs parsePluginSpec
 * splits, and shortens library names on the way; findEffect then searches that list. External ids
 * follow the slot, so the order of the plug-in list decides them.
 */
#include "host/effect_catalog.h"

#include <string.h>

#include "effects/builtin/builtin_effect.h"
#include "effects/internal/internal_effect.h"
#include "render/frame.h"

// Splits at the last colon, so "a:b.so:org.x" gives the file "a:b.so" and the package "org.x".
// With no colon, or a single one in front, the whole text is the file and the package is the
// default.
PluginSpec parsePluginSpec(const std::string& text) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        return PluginSpec{text, DEFAULT_PLUGIN_PACKAGE};
    }
    return PluginSpec{text.substr(0, colon), text.substr(colon + 1)};
}

std::string builtInShortName(int row) {
    static const char PREFIX[] = "com.kelvora.android.provider.filterprovider.lib";
    std::string name = BUILTIN_FILTER_NAMES[row];
    if (name.compare(0, strlen(PREFIX), PREFIX) == 0) name.erase(0, strlen(PREFIX));
    // The length test leaves a bare ".so" whole rather than making it empty.
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) name.resize(name.size() - 3);
    return name;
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
    for (int row = 0; row < BUILTIN_TABLE_ROWS; ++row) {
        catalog.push_back({EXTERNAL_EFFECT_BASE + row, builtInShortName(row), "built-in", "-"});
    }
    // Plug-ins start after eight built-in slots: the first gets id 8008, the second 8009.
    for (size_t i = 0; i < plugins.size(); ++i) {
        catalog.push_back({EXTERNAL_EFFECT_BASE + 8 + static_cast<int>(i), pluginShortName(plugins[i].file),
                           "plug-in", baseName(plugins[i].file)});
    }
    return catalog;
}

// The first match in catalog order wins, so a plug-in named "sepia" is hidden by the internal
// effect and has to be asked for by id. The pointer is into catalog and lasts only while that
// vector lives unchanged.
const EffectInfo* findEffect(const std::vector<EffectInfo>& catalog, const std::string& idOrName) {
    for (const EffectInfo& effect : catalog) {
        if (idOrName == effect.name || idOrName == std::to_string(effect.id)) {
            return &effect;
        }
    }
    return nullptr;
}


bool drawsEachPixelAlone(int effectId) {
    // The colour transforms and the built-in filters' colour tables; the
    // others read positions (vignettes, lights, overlays, the fisheye) or
    // neighbours at a distance in texture coordinates, which a tile changes.
    switch (effectId) {
        case EFFECT_NORMAL:
        case EFFECT_SEPIA:
        case EFFECT_GRAY:
        case EFFECT_COLOR_FADE:
        case EFFECT_NASHVILLE: return true;
        // Built-in rows pass and plug-ins do not, as nothing here knows what their shaders read:
        // 8007 gives true, 8008 false.
        default: return effectId >= EXTERNAL_EFFECT_BASE && effectId < EXTERNAL_EFFECT_BASE + BUILTIN_TABLE_ROWS;
    }
}
