// The artwork of the target symbol's two halves: 128 x 128 RGBA images built into the program
// (computed once, on first use). Each is one half of a white ring with a dark rim, open towards
// the other half, so that the two complete each other into the whole ring when they meet. The
// ring spans radii 0.44 to 0.49 of the image side around its centre, which leaves the middle
// free for the hold ring and the coverage disc. Thread-safe (built under a static's guard).
#pragma once

#include <cstdint>
#include <vector>

namespace kv::capture {

constexpr int kHalfSymbolSide = 128;
const std::vector<std::uint8_t>& leftHalfSymbol();
const std::vector<std::uint8_t>& rightHalfSymbol();

}  // namespace kv::capture
