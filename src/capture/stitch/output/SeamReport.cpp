/*
 * Turns the per-frame placement reports into a JSON document and writes it, indented, to
 * seams.json in a given directory.
 */
#include "capture/stitch/output/SeamReport.h"

#include <numbers>

#include "platform/Files.h"

namespace kv::capture {

nlohmann::json seamReportJson(const std::vector<FrameReport> &frames) {
  // Only the yaw is converted from radians; shiftSigmaDegrees already arrives in degrees.
  const double deg = 180 / std::numbers::pi;
  nlohmann::json items = nlohmann::json::array();
  for (const FrameReport &f : frames) {
    items.push_back({{"photo", f.index},
                     {"yawDegrees", f.yaw * deg},
                     {"shift", f.shift},
                     {"verticalShift", f.verticalShift},
                     {"gain", f.gain},
                     {"peak", f.peakValue},
                     {"shiftSigmaDegrees", f.shiftSigmaDegrees},
                     {"seamNcc", f.seamNcc},
                     {"peakSharpness", f.peakSharpness},
                     {"fineWindows", f.fineWindows}});
  }
  // "total" is the number of frames, equal to the length of "items".
  return {{"items", items}, {"total", frames.size()}};
}

Status writeSeamReport(const std::filesystem::path &dir, const std::vector<FrameReport> &frames) {
  // Indented by two spaces and ended with a newline.
  return platform::writeFileAtomically(dir / kSeamsFile, seamReportJson(frames).dump(2) + "\n");
}

}  // namespace kv::capture
