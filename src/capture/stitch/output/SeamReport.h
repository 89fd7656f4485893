// How well each frame of a stitched panorama was placed, as JSON: for `kelvora
// stitch --report` and for "seams.json" in the capture's auto-save directory,
// so that a weak pair (a slipped seam) can be found and the capture session can
// later offer to shoot it again.
//
// Each frame: "photo" (its number), "yawDegrees", "shift" and "verticalShift"
// (to its left neighbour, fractions of the frame), "gain", "peak" (the
// correlation peak's NCC, 0 when the window midpoint or the tracker placed it),
// "shiftSigmaDegrees" (the shift's standard error, 0 when it was not measured),
// "seamNcc" (the NCC of the two frames over their overlap at the shift: near 1
// where the seam meets, lower where it does not or the overlap is plain),
// "peakSharpness" (curvature of the matched windows' peaks across columns) and
// "fineWindows" (windows of the overlap that agreed). Free functions; no thread
// affinity.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "capture/stitch/pano.h"
#include "platform/Result.h"

namespace kv::capture {

inline constexpr char kSeamsFile[] = "seams.json";

// {"items": [one object per frame, from the right end leftwards], "total": N}.
nlohmann::json seamReportJson(const std::vector<FrameReport> &frames);

// Writes seamReportJson into dir / "seams.json" (atomically).
Status writeSeamReport(const std::filesystem::path &dir, const std::vector<FrameReport> &frames);

}  // namespace kv::capture
