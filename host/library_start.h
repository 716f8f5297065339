// The camera app's start-up and shut-down sequence, as the tool runs it.
#pragma once

#include <string>
#include <vector>

#include "host/effect_catalog.h"
#include "host/image_io.h"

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
// The overlays the running start handed to the library; an image it did not
// hand in is empty.
const Overlays& startedOverlays();
