// The value of a half that production limits judge, as one function: the
// statistics across units describe exactly this value, so that their
// capability indices speak of what the verdicts decide. When the judged
// quantity changes, this is the one place to change.
#pragma once

#include <cstddef>
#include <string_view>

#include "report/recording_analysis.h"
#include "report/verdicts.h"

namespace rig::report {

// The judged value of half `half` (1 or 2) of kept speed `block` of `r`: the
// force the unit made at its peak velocity, which limits judge unless they
// choose the curve at the speed; NaN where the block has no such half.
inline double judged_value(const RecordingAnalysis& r, std::size_t block, int half) {
  return speed_half(r, block, half).force_at_peak_velocity;
}

// The same where limits judge: a half whose band chooses the curve at the
// speed is described by that (`recording` is the half's recording's place
// in `judging`), so that the statistics and the capability against a band
// speak of the value the band judges.
inline double judged_value(const RecordingAnalysis& r, std::size_t block, int half, const Judging* judging,
                           std::size_t recording) {
  if (judging != nullptr && recording < judging->verdicts.size()) {
    const RecordingJudgement& j = judging->verdicts[recording];
    const std::size_t blocks = half == 1 ? j.first.size() : j.second.size();
    const std::int32_t band = block < blocks ? j.half(block, half).band : -1;
    if (band >= 0 && judging->limits.bands[static_cast<std::size_t>(band)].quantity == JudgedQuantity::curve) {
      return speed_half(r, block, half).peak_force;
    }
  }
  return judged_value(r, block, half);
}

// Its name in the page's sentences, and its title before the unit.
inline constexpr std::string_view judged_quantity_name = "force at peak velocity";
inline constexpr std::string_view judged_quantity_title = "Force at peak velocity";
inline constexpr std::string_view judged_quantity_label = "Force at peak velocity [F]";

}  // namespace rig::report
