// tavfx video's pipeline against ffmpeg's own decode and encode of the same
// clips, run in the same benchmark: frames per second, the share of each
// stage, and the PSNR of the normal effect against the source.
#pragma once

#include <ostream>

#include "bench/bench_setup.h"

// Needs a started library (BenchSession) and the ffmpeg tool on the PATH.
// Appends its tables to md.
void writeVideoBench(std::ostream& md, const BenchEffect& costliest);
