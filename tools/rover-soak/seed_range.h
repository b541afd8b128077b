// rover-soak --seeds A-B [--jobs N]: one soak per seed of the range, up to N at once, each in a
// process of its own (a soak is one rover with its firmware loaded; processes keep them apart).
// Prints, in seed order whatever order they finish in, each seed's summary line (and its
// violations), the same as a run with --seed would, then a total over the range.
#pragma once

#include <cstdint>

#include "soak.h"

namespace soak {

// Runs the range and returns rover-soak's exit status: 0 when every seed passed, 1 otherwise.
int run_seed_range(Config config, std::uint64_t first, std::uint64_t last, int jobs);

}  // namespace soak
