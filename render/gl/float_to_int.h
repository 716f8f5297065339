#pragma once

#include <limits.h>

// Truncation toward zero, as a C cast does, but defined for every float: NaN
// gives 0 and values beyond the int range give its ends. Sizes arrive as
// floats from Java and may be anything.
inline int truncateToInt(float value) {
    if (!(value == value)) {
        return 0;
    }
    if (value >= 2147483648.0f) {
        return INT_MAX;
    }
    if (value <= -2147483648.0f) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}
