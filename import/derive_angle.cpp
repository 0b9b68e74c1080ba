#include "import/derive_angle.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "import/derive_blocks.h"

namespace rig::import {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The known values of one block of an angle: their range, their first and
// last, and what the steps between them within the block add up to.
struct BlockSurvey {
  double lo = INFINITY;
  double hi = -INFINITY;
  double first = nan;
  double last = nan;
  std::size_t wraps = 0;   // steps of more than half a turn
  double travel = 0.0;     // the steps of at most largest_motion_step
  double distance = 0.0;   // their sizes
  std::size_t steps = 0;   // their count
};

bool motion(double step) { return std::fabs(step) <= largest_motion_step; }

BlockSurvey survey_block(std::span<const double> angle, Piece rows) {
  BlockSurvey s;
  for (std::size_t i = rows.first; i < rows.end; ++i) {
    const double a = angle[i];
    if (std::isnan(a)) continue;
    s.lo = a < s.lo ? a : s.lo;
    s.hi = a > s.hi ? a : s.hi;
    if (!std::isnan(s.last)) {
      const double step = a - s.last;
      if (std::fabs(step) > 180.0) ++s.wraps;
      if (motion(step)) {
        s.travel += step;
        s.distance += std::fabs(step);
        ++s.steps;
      }
    } else {
      s.first = a;
    }
    s.last = a;
  }
  return s;
}

std::vector<BlockSurvey> survey(std::span<const double> angle) {
  return for_each_block<BlockSurvey>(0, angle.size(), [&](Piece rows) { return survey_block(angle, rows); });
}

}  // namespace

bool angle_wraps(std::span<const double> angle) { return angle_traits(angle).wraps; }

void unwrap_angle(std::span<double> angle) {
  double last_read = NAN;
  double last_made = NAN;
  for (double& a : angle) {
    if (std::isnan(a)) continue;
    const double read = a;
    if (!std::isnan(last_read)) {
      double step = read - last_read;
      step -= 360.0 * std::round(step / 360.0);
      a = last_made + step;
    }
    last_read = read;
    last_made = a;
  }
}

bool angle_runs_backwards(std::span<const double> angle) { return angle_traits(angle).runs_backwards; }

AngleTraits angle_traits(std::span<const double> angle) {
  double lo = INFINITY;
  double hi = -INFINITY;
  double last = nan;
  std::size_t wraps = 0;
  double travel = 0.0;
  double distance = 0.0;
  std::size_t steps = 0;
  for (const BlockSurvey& s : survey(angle)) {
    if (std::isnan(s.first)) continue;
    lo = s.lo < lo ? s.lo : lo;
    hi = s.hi > hi ? s.hi : hi;
    if (!std::isnan(last)) {
      const double step = s.first - last;
      if (std::fabs(step) > 180.0) ++wraps;
      if (motion(step)) {
        travel += step;
        distance += std::fabs(step);
        ++steps;
      }
    }
    wraps += s.wraps;
    travel += s.travel;
    distance += s.distance;
    steps += s.steps;
    last = s.last;
  }
  AngleTraits traits;
  traits.wraps = wraps >= 2 && hi - lo <= 370.0;
  // The blocks added their steps up on the thread team. Added up in another
  // order the sum differs from the one in row order by less than the bound
  // below; beyond it the sign is the same, and only the sign matters.
  // Otherwise (a crank that hardly turns) the steps are added in row order.
  const double unit_roundoff = std::numeric_limits<double>::epsilon() / 2.0;
  if (std::fabs(travel) > 4.0 * static_cast<double>(steps + 1) * unit_roundoff * distance) {
    traits.runs_backwards = travel < 0.0;
    return traits;
  }
  travel = 0.0;
  last = nan;
  for (const double a : angle) {
    if (std::isnan(a)) continue;
    if (!std::isnan(last) && motion(a - last)) travel += a - last;
    last = a;
  }
  traits.runs_backwards = travel < 0.0;
  return traits;
}

void continue_by_turns(std::span<double> angle, double previous) {
  if (std::isnan(previous)) return;
  for (const double a : angle) {
    if (std::isnan(a)) continue;
    const double shift = 360.0 * std::ceil((previous - a) / 360.0);
    for (double& b : angle) b += shift;
    return;
  }
}

}  // namespace rig::import
