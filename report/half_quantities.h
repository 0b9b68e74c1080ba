// The quantities of each half that the page's speed table and the summary
// both show, in this order: a further column of both is one more entry here.
#pragma once

#include <array>
#include <string_view>

#include "report/recording_analysis.h"

namespace rig::report {

// Which check of a judged half a quantity's cell shows.
enum class LimitedBy { none, force, work };

struct HalfQuantity {
  std::string_view summary_name;  // header of the summary column
  std::string_view page_label;    // header of the page's column, with its unit
  double (*value)(const HalfView&);
  LimitedBy limited = LimitedBy::none;
};

inline constexpr std::array half_quantities{
    HalfQuantity{"peak_velocity", "Peak velocity [L/T]", [](const HalfView& h) { return h.peak_velocity(); }},
    HalfQuantity{"peak_force", "Peak force [F]", [](const HalfView& h) { return h.table(bt_curve); },
                 LimitedBy::force},
    HalfQuantity{"work", "Work [F&#183;L/1000]", [](const HalfView& h) { return h.table(bt_work); },
                 LimitedBy::work},
    HalfQuantity{"work_ratio", "Work ratio", [](const HalfView& h) { return h.table(bt_work_ratio); }},
    HalfQuantity{"damping_exponent", "Damping exponent", [](const HalfView& h) { return h.table(bt_log_increment); }},
};

}  // namespace rig::report
