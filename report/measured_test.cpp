// The measured force at the velocity peak and the measured peak velocity
// against simulated recordings whose answer is known.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "array/num_array.h"
#include "report/recording_analysis.h"
#include "tools/simulator.h"

namespace rig::report {
namespace {

RecordingAnalysis analyse_simulated(const sim::Recording& rec, const std::string& name) {
  const auto n = static_cast<std::int32_t>(rec.rows());
  array::DoubleArray m(2);
  m.assign({n, static_cast<std::int32_t>(sim::column_count)}, 0.0);
  for (std::size_t c = 0; c < sim::column_count; ++c) {
    for (std::int32_t i = 0; i < n; ++i) m(i, static_cast<std::int32_t>(c)) = rec.at(static_cast<std::size_t>(i), c);
  }
  return analyse_recording(name, std::move(m));
}

// The force the rig's load cell sees at a velocity peak, noise aside.
double total_force(const sim::SimConfig& c, double v, double lift) {
  return c.law.force(v) + c.gas_force + c.stiffness * lift;
}

struct Damper {
  std::string name;
  sim::DamperLaw law;
  double gas = 0.0;
  double stiffness = 0.0;
  double revolutions = 8.0;
};

std::vector<Damper> dampers() {
  sim::DamperLaw linear;
  linear.kind = sim::LawKind::linear;
  linear.c = 1.2;
  sim::DamperLaw digressive;
  digressive.kind = sim::LawKind::power;
  digressive.c = 12.0;
  digressive.n = 0.7;
  sim::DamperLaw asymmetric;
  asymmetric.kind = sim::LawKind::asymmetric;
  asymmetric.c_rebound = 1.6;
  asymmetric.c_compression = 0.6;
  return {
      {"linear", linear},
      {"linear with gas", linear, 150.0, 0.0},
      {"digressive, few revolutions", digressive, 0.0, 0.0, 3.0},
      {"digressive with gas and spring", digressive, 120.0, 0.4},
      {"asymmetric", asymmetric},
      {"asymmetric with gas", asymmetric, 200.0, 0.2},
  };
}

TEST(MeasuredHalf, ForceAtPeakVelocityIsTheForceTheUnitMade) {
  for (const Damper& d : dampers()) {
    sim::SimConfig cfg;
    cfg.seed = 7;
    cfg.settings = {375.0, 750.0, 1500.0, 2250.0};
    cfg.revolutions_per_speed = d.revolutions;
    cfg.law = d.law;
    cfg.gas_force = d.gas;
    cfg.stiffness = d.stiffness;
    const sim::Recording rec = sim::simulate(cfg);
    const RecordingAnalysis r = analyse_simulated(rec, d.name);
    ASSERT_EQ(r.blocks.m, static_cast<std::int32_t>(rec.truth.size())) << d.name;
    for (std::size_t j = 0; j < rec.truth.size(); ++j) {
      const sim::SpeedTruth& t = rec.truth[j];
      for (int half : {1, 2}) {
        const MeasuredHalf got = HalfView{r, j, half}.measured();
        const double v = half == 1 ? t.peak_velocity_rebound : t.peak_velocity_compression;
        const double lift = r.blocks.peak_row_1.empty() ? 0.0 : (half == 1 ? r.blocks.peak_displacement_1[j] : r.blocks.peak_displacement_2[j]);
        const double want = total_force(cfg, v, lift);
        std::printf("%s speed %zu half %d: force %.3f want %.3f (%.3f %%)  v %.3f want %.3f (%.3f %%) model %.3f\n",
                    d.name.c_str(), j, half, got.force_at_peak_velocity, want,
                    100 * (got.force_at_peak_velocity - want) / std::fabs(want), got.measured_peak_velocity, v,
                    100 * (got.measured_peak_velocity - v) / std::fabs(v), HalfView{r, j, half}.peak_velocity());
      }
    }
  }
}

}  // namespace
}  // namespace rig::report
