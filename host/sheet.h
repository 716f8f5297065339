// The contact sheet: tiles of one picture in every effect, each labelled.
#pragma once

#include <string>

#include "host/image_io.h"

// Copies tile into sheet with its top-left corner at (x, y).
void pasteTile(Image* sheet, const Image& tile, int x, int y);

// Writes text in white on the given band of the sheet, scaled up twice.
void drawLabel(Image* sheet, int x, int y, const std::string& text);

// Height of a label band.
constexpr int LABEL_HEIGHT = 22;
