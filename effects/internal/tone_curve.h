// The six tone curves of vintage and old-time photo (made in tone_curve.cpp).
#pragma once

#include "effects/monotone_curve.h"

extern const ToneCurve VINTAGE_RTAB;
extern const ToneCurve VINTAGE_GTAB;
extern const ToneCurve VINTAGE_BTAB;
extern const ToneCurve OLDTIMEPHOTO_RTAB;
extern const ToneCurve OLDTIMEPHOTO_GTAB;
extern const ToneCurve OLDTIMEPHOTO_BTAB;
