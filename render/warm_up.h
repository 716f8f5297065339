// The driver finishes a program only at its first draw, and compiles it for
// the kind of target drawn into (its format) and the textures bound, so an
// effect's first frame would stall (tens of milliseconds on a phone's first
// run). Camera open builds every program but draws only what its first frame
// draws. After that, each frame that drew a warm program of its own warms one
// more program: a draw into the app's own target with the frame's camera texture,
// clipped to an empty scissor box, so that the driver compiles for that target
// and no pixel changes. The app's state is put back. An overlay effect waits
// for its overlay; a plug-in's program is drawn without calling the plug-in.
#pragma once

extern bool mWarmUpEnabled;  // true; off only to measure what the warm-up saves

// True when the effect has a program that was drawn (or warmed) once with
// everything it reads.
bool programIsWarm(int id);

// Warms the next program that was never drawn, if any (see above).
void warmUpNextProgram(int texture, const float* matrix, const float* vertices, const float* texCoords, int width,
                       int height);
