// Drives the library as the camera app's GL thread does, with a camera image
// from a file or the test scene, and reads the frame back.
#pragma once

#include <GLES2/gl2.h>

#include <string>
#include <vector>

#include "host/image_io.h"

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

// Every effect of the tool's setup: the internal ones, the eight built-in
// filters in slots 0 to 7 (ids 8000 to 8007), then the plug-ins.
std::vector<EffectInfo> effectCatalog(const std::vector<PluginSpec>& plugins);

// Finds an effect by id ("17") or name ("fisheye"); null when unknown.
const EffectInfo* findEffect(const std::vector<EffectInfo>& catalog, const std::string& idOrName);

struct Overlays {
    Image oldTimePhoto;  // texture type 5
    Image pastelSketch;  // texture type 11
    Image sandStone;     // texture type 14
};

Overlays defaultOverlays();

// What the camera app does at start: init in full mode, the external slots
// (built-in filters, then the plug-ins, each copied into the device tree
// where the library looks for it), the overlays. With only set to an effect
// id, just what that effect draws with is built: a command that draws one
// effect does not pay for the others. Returns false with a reason when a
// plug-in cannot be installed or does not load, right after the failing
// step; stopLibrary ends what it began either way.
constexpr int ALL_EFFECTS = -1;
bool startLibrary(const Overlays& overlays, const std::vector<PluginSpec>& plugins, std::string* error,
                  int only = ALL_EFFECTS);
// False with the reason when the effect has nothing to draw with: a program
// that did not build, a plug-in that did not load.
bool effectIsReady(int effectId, std::string* why);

// deinit, and the plug-in files startLibrary installed are removed.
void stopLibrary();
// The plug-in files the running start installed, in slot order.
const std::vector<std::string>& installedPlugins();

struct InstalledPlugin {
    std::string libraryName;  // what to hand to initExternalEffects
    std::string path;         // where it lies in the device tree
};

// Copies a plug-in file into the device directory the library loads it
// from, as a file the loader trusts, under a name of its own: a file already
// in the tree is never replaced.
bool installPlugin(const PluginSpec& plugin, InstalledPlugin* installed, std::string* error);

// The camera image as the camera app hands it in (see egl_context.h).
GLuint createCameraTexture(const Image& image);

// Column-major orthographic matrix mapping (0, 0)-(width, height) onto clip space.
void orthographicMatrix(float width, float height, float matrix[16]);

// One frame of effectId at width x height: setCurrEffect, setSize, one
// renderFrame over a rectangle covering the target. Output pixel (x, y) shows
// the fragment at texture coordinate ((x + 0.5) / width, (y + 0.5) / height),
// so the normal effect gives back an input of the same size exactly.
bool renderEffect(int effectId, GLuint cameraTexture, int width, int height, Image* output);
