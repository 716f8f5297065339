// Pictures made by code: the test scene the tool renders without an input,
// and the default overlays it hands to the effects that need one.
#pragma once

#include "host/image_io.h"

// Colour bars, grey and colour ramps, fine edges and a soft radial gradient.
Image makeTestScene(int width, int height);

Image makeOldTimePhotoOverlay(int width, int height);  // warm paper with grain and scratches
Image makePastelAtlas(int width, int height);          // 2 x 2 tiles of pastel patterns
Image makeSandGrain(int width, int height);            // fine sand-coloured grain
