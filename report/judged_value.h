// The value of a half that production limits judge, as one function: the
// statistics across units describe exactly this value, so that their
// capability indices speak of what the verdicts decide. When the judged
// quantity changes, this is the one place to change.
#pragma once

#include <cstddef>
#include <string_view>

#include "report/recording_analysis.h"

namespace rig::report {

// The judged value of half `half` (1 or 2) of kept speed `block` of `r`, as
// block-analyser's table holds it; NaN where the block has no such row.
inline double judged_value(const RecordingAnalysis& r, std::size_t block, int half) {
  return speed_half(r, block, half).peak_force;
}

// Its name in the page's sentences, and its label with the unit.
inline constexpr std::string_view judged_quantity_name = "peak force";
inline constexpr std::string_view judged_quantity_label = "Peak force [F]";

}  // namespace rig::report
