// Drives the library as the camera app's GL thread does, with a camera image
// from a file or the test scene, and reads the frame back.
#pragma once

#include <GLES2/gl2.h>

#include <string>
#include <vector>

#include "host/image_io.h"

struct EffectInfo {
    int id;
    const char* name;
    const char* kind;   // "internal", "built-in" or "plug-in"
    const char* needs;  // what the effect uses beyond the camera image
};

// Every effect the tool offers, in id order.
const std::vector<EffectInfo>& effectCatalog();

// Finds an effect by id ("17") or name ("fisheye"); null when unknown.
const EffectInfo* findEffect(const std::string& idOrName);

struct Overlays {
    Image oldTimePhoto;  // texture type 5
    Image pastelSketch;  // texture type 11
    Image sandStone;     // texture type 14
};

Overlays defaultOverlays();

// init in full mode, then the overlays, as the Java layer does at start.
void startLibrary(const Overlays& overlays);
void stopLibrary();

// The camera image as the camera app hands it in: RGBA, linear filtering,
// edges clamped, row 0 at t = 0.
GLuint createCameraTexture(const Image& image);

// Column-major orthographic matrix mapping (0, 0)-(width, height) onto clip space.
void orthographicMatrix(float width, float height, float matrix[16]);

// One frame of effectId at width x height: setCurrEffect, setSize, one
// renderFrame over a rectangle covering the target. Output pixel (x, y) shows
// the fragment at texture coordinate ((x + 0.5) / width, (y + 0.5) / height),
// so the normal effect gives back an input of the same size exactly.
bool renderEffect(int effectId, GLuint cameraTexture, int width, int height, Image* output);
