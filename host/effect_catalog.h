// The effects the tool knows: every internal effect, the eight built-in
// filters in slots 0 to 7 (ids 8000 to 8007), then the plug-ins given.
#pragma once

#include <string>
#include <vector>

// A plug-in to put into an external slot: the library file and its package.
struct PluginSpec {
    std::string file;
    std::string package;
};

constexpr char DEFAULT_PLUGIN_PACKAGE[] = "org.tavfx.plugin";

// Parses LIBRARY[:PACKAGE].
PluginSpec parsePluginSpec(const std::string& text);

struct EffectInfo {
    int id;
    std::string name;
    std::string kind;   // "internal", "built-in" or "plug-in"
    std::string needs;  // what the effect uses beyond the camera image
};

// Every effect of the tool's setup, in that order.
std::vector<EffectInfo> effectCatalog(const std::vector<PluginSpec>& plugins);

// Finds an effect by id ("17") or name ("fisheye"); null when unknown.
const EffectInfo* findEffect(const std::vector<EffectInfo>& catalog, const std::string& idOrName);

// "aster" for row 0: the built-in filter's library name without its
// provider's prefix and ".so".
std::string builtInShortName(int row);

// Whether an effect's pixel depends on the camera pixel under it alone, so
// that a picture may be drawn in tiles.
bool drawsEachPixelAlone(int effectId);
