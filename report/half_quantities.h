// The quantities of each half that the page's speed table and the summary
// both show, in this order: a further column of both is one more entry here.
#pragma once

#include <array>
#include <string_view>

#include "report/recording_analysis.h"
#include "report/units.h"

namespace rig::report {

// Which check of a judged half a quantity's cell shows: the force a band
// judges (when it judges this quantity) or the work.
enum class LimitedBy { none, force_at_peak_velocity, curve, work };

// Where the summary has a quantity's column: among the numbers of the half,
// or after every column the summary had before it (so that no column moves).
enum class SummaryPlace { with_half, appended };

struct HalfQuantity {
  std::string_view summary_name;  // header of the summary column
  std::string_view page_name;     // header of the page's column, before its unit
  Dimension dimension;
  double (*value)(const HalfView&);
  LimitedBy limited = LimitedBy::none;
  SummaryPlace place = SummaryPlace::with_half;
};

inline constexpr std::array half_quantities{
    HalfQuantity{"peak_velocity", "Peak velocity (model)", Dimension::velocity,
                 [](const HalfView& h) { return h.peak_velocity(); }},
    HalfQuantity{"measured_peak_velocity", "Peak velocity (measured)", Dimension::velocity,
                 [](const HalfView& h) { return h.measured().measured_peak_velocity; }, LimitedBy::none,
                 SummaryPlace::appended},
    HalfQuantity{"force_at_peak_velocity", "Force at peak velocity", Dimension::force,
                 [](const HalfView& h) { return h.measured().force_at_peak_velocity; },
                 LimitedBy::force_at_peak_velocity, SummaryPlace::appended},
    HalfQuantity{"peak_force", "Curve at the speed", Dimension::force,
                 [](const HalfView& h) { return h.table(bt_curve); }, LimitedBy::curve},
    HalfQuantity{"work", "Work", Dimension::work, [](const HalfView& h) { return h.table(bt_work); },
                 LimitedBy::work},
    HalfQuantity{"work_ratio", "Work ratio", Dimension::none, [](const HalfView& h) { return h.table(bt_work_ratio); }},
    HalfQuantity{"damping_exponent", "Damping exponent", Dimension::none,
                 [](const HalfView& h) { return h.table(bt_log_increment); }},
};

}  // namespace rig::report
