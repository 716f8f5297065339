// The internal programs in the order the library builds them: start-up's
// twelve after normal, then old-time photo when its overlay arrives.
#pragma once

#include "effects/internal/internal_effect.h"

struct InternalBuild {
    const char* name;
    int slot;
    const char* message;  // logged when its program cannot be built
};

inline constexpr InternalBuild INTERNAL_BUILD_ORDER[] = {
    {"Normal", EFFECT_NORMAL, "Could not create normal program."},
    {"Sepia", EFFECT_SEPIA, "Could not create sepia program."},
    {"Gray", EFFECT_GRAY, "Could not create gray program."},
    {"Vintage", EFFECT_VINTAGE, "Could not create vintage program."},
    {"ColorFade", EFFECT_COLOR_FADE, "Could not create color fade program."},
    {"Comic", EFFECT_COMIC, "Could not create comic program."},
    {"PastelSketch", EFFECT_PASTEL_SKETCH, "Could not create pastel sketch program."},
    {"GothicNoir", EFFECT_GOTHIC_NOIR, "Could not create gothic noir program."},
    {"SandStone", EFFECT_SAND_STONE, "Could not create sand stone program."},
    {"Rainbow", EFFECT_RAINBOW, "Could not create rainbow program."},
    {"Nashville", EFFECT_NASHVILLE, "Could not create instagram nashville program."},
    {"Fisheye", EFFECT_FISHEYE, "Could not create fish eye program."},
    {"Vignette", EFFECT_VIGNETTE, "Could not create vignette program."},
    {"OldTimePhoto", EFFECT_OLD_TIME_PHOTO, "Could not create old-time photo program."},
};

// The start-up builds: all but the last.
inline constexpr int STARTUP_BUILDS = 13;
