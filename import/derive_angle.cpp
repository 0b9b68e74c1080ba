#include "import/derive_angle.h"

#include <cmath>
#include <cstddef>

namespace rig::import {

bool angle_wraps(std::span<const double> angle) {
  double lo = INFINITY;
  double hi = -INFINITY;
  double last = NAN;
  int wraps = 0;
  for (const double a : angle) {
    if (std::isnan(a)) continue;
    lo = std::fmin(lo, a);
    hi = std::fmax(hi, a);
    if (!std::isnan(last) && std::fabs(a - last) > 180.0) ++wraps;
    last = a;
  }
  return wraps >= 2 && hi - lo <= 370.0;
}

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

bool angle_runs_backwards(std::span<const double> angle) {
  double last = NAN;
  double travel = 0.0;
  for (const double a : angle) {
    if (std::isnan(a)) continue;
    if (!std::isnan(last) && std::fabs(a - last) <= largest_motion_step) travel += a - last;
    last = a;
  }
  return travel < 0.0;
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
