// All the GL state that a call into the effect library could touch, read
// back as named values, so that a host can check that it finds its state as
// it left it: the library's own table of app state (render/app_state), every
// part of it, at most APP_STATE_MAX_TEXTURE_UNITS units.
#pragma once

#include <map>
#include <string>

using GlStateSnapshot = std::map<std::string, std::string>;  // "texture unit 5 2D" -> "12"

// Reads the state of the current context. Reading leaves it as it was.
GlStateSnapshot takeGlStateSnapshot();

// The entries that differ, one line each ("name: before -> after"); empty
// when the two are equal.
std::string glStateDifferences(const GlStateSnapshot& before, const GlStateSnapshot& after);

// One line per entry, "name=value".
std::string formatGlState(const GlStateSnapshot& state);
