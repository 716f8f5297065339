// Drives the library as the camera app's GL thread does, with a camera image
// from a file or the test scene, and reads the frame back.
#pragma once

#include <GLES2/gl2.h>

#include "host/image_io.h"

// The camera image as the camera app hands it in (see egl_context.h).
GLuint createCameraTexture(const Image& image);

// Column-major orthographic matrix mapping (0, 0)-(width, height) onto clip space.
void orthographicMatrix(float width, float height, float matrix[16]);

// One frame of effectId at width x height: setCurrEffect, setSize, one
// renderFrame over a rectangle covering the target. Output pixel (x, y) shows
// the fragment at texture coordinate ((x + 0.5) / width, (y + 0.5) / height),
// so the normal effect gives back an input of the same size exactly.
bool renderEffect(int effectId, GLuint cameraTexture, int width, int height, Image* output);
