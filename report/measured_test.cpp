// The measured force at the velocity peak and the measured peak velocity
// against simulated recordings whose answer is known, and a production day
// judged on them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "array/num_array.h"
#include "report/limits.h"
#include "report/recording_analysis.h"
#include "report/text_format.h"
#include "report/verdicts.h"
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

// What the rig's load cell reads at a half's velocity peak (noise aside):
// damping, gas force, spring and friction together.
double total_force(const sim::SpeedTruth& t, int half) {
  return half == 1 ? t.total_force_rebound : t.total_force_compression;
}

// A damper as a production line makes it.
struct Damper {
  std::string name;
  sim::DamperLaw law;
  double gas = 0.0;
  double friction = 0.0;
  double stiffness = 0.0;
  // Few revolutions at the first speed: the baseline fitted there reads
  // offsets and slopes the unit does not have.
  bool few_first_revolutions = false;
};

sim::DamperLaw linear_law(double c) {
  sim::DamperLaw law;
  law.kind = sim::LawKind::linear;
  law.c = c;
  return law;
}

// ~ v^0.7: the digressive damper of a passenger car.
sim::DamperLaw digressive_law(double c) {
  sim::DamperLaw law;
  law.kind = sim::LawKind::power;
  law.c = c;
  law.n = 0.7;
  return law;
}

sim::DamperLaw asymmetric_law(double rebound, double compression) {
  sim::DamperLaw law;
  law.kind = sim::LawKind::asymmetric;
  law.c_rebound = rebound;
  law.c_compression = compression;
  return law;
}

// The law with every force scaled by `factor`: a unit that much stiffer.
sim::DamperLaw scaled(sim::DamperLaw law, double factor) {
  law.c *= factor;
  law.c_rebound *= factor;
  law.c_compression *= factor;
  return law;
}

sim::SimConfig config_of(const Damper& d, std::uint64_t seed) {
  sim::SimConfig cfg;
  cfg.seed = seed;
  cfg.settings = {375.0, 750.0, 1500.0, 2250.0};
  cfg.law = d.law;
  cfg.gas_force = d.gas;
  cfg.friction = d.friction;
  cfg.stiffness = d.stiffness;
  cfg.idle_seconds = 0.5;
  if (d.few_first_revolutions) {
    // Nine seconds after the ramp at every speed: 2.25 revolutions at the
    // first (a quarter turn per second), 4.5, 9 and 13.5 at the others.
    cfg.seconds_per_speed = cfg.ramp_seconds + 9.0;
    cfg.revolutions_per_speed = 0.0;
  } else {
    cfg.revolutions_per_speed = 7.0;
  }
  return cfg;
}

std::vector<Damper> dampers() {
  return {
      {"linear", linear_law(1.2)},
      {"linear with gas and friction", linear_law(1.2), 150.0, 25.0},
      {"digressive, few revolutions at the first speed", digressive_law(12.0), 0.0, 0.0, 0.0, true},
      {"digressive with friction, few revolutions", digressive_law(12.0), 0.0, 30.0, 0.0, true},
      {"digressive with gas, spring and friction", digressive_law(12.0), 120.0, 20.0, 0.4},
      {"asymmetric", asymmetric_law(1.6, 0.6)},
      {"asymmetric with gas and friction", asymmetric_law(1.6, 0.6), 60.0, 15.0},
  };
}

TEST(MeasuredHalf, ForceAtPeakVelocityIsTheForceTheUnitMadeThere) {
  for (const Damper& d : dampers()) {
    const sim::Recording rec = sim::simulate(config_of(d, 7));
    const RecordingAnalysis r = analyse_simulated(rec, d.name);
    ASSERT_EQ(r.blocks.m, static_cast<std::int32_t>(rec.truth.size())) << d.name;
    for (std::size_t j = 0; j < rec.truth.size(); ++j) {
      const sim::SpeedTruth& t = rec.truth[j];
      for (int half : {1, 2}) {
        const MeasuredHalf got = HalfView{r, j, half}.measured();
        const std::string what = d.name + ", speed " + std::to_string(j + 1) + ", half " + std::to_string(half);
        const double force = total_force(t, half);
        EXPECT_NEAR(got.force_at_peak_velocity, force, 0.02 * std::fabs(force)) << what;
        const double velocity = half == 1 ? t.peak_velocity_rebound : t.peak_velocity_compression;
        EXPECT_NEAR(got.measured_peak_velocity, velocity, 0.01 * std::fabs(velocity)) << what;
      }
    }
  }
}

// The measured peak velocity comes from the displacement itself: a rig
// whose rod is not the 190 the model assumes moves the slider otherwise, and
// the measured value follows the slider, not the model.
TEST(MeasuredHalf, PeakVelocityFollowsTheSliderNotTheModel) {
  Damper d{"linear", linear_law(1.2)};
  sim::SimConfig cfg = config_of(d, 9);
  cfg.rod_length = 120.0;
  const sim::Recording rec = sim::simulate(cfg);
  const RecordingAnalysis r = analyse_simulated(rec, "short rod");
  ASSERT_EQ(r.blocks.m, static_cast<std::int32_t>(rec.truth.size()));
  for (std::size_t j = 0; j < rec.truth.size(); ++j) {
    for (int half : {1, 2}) {
      const double truth = half == 1 ? rec.truth[j].peak_velocity_rebound : rec.truth[j].peak_velocity_compression;
      const HalfView h{r, j, half};
      EXPECT_NEAR(h.measured().measured_peak_velocity, truth, 0.01 * std::fabs(truth)) << j << " " << half;
    }
  }
}

// A day of 28 units of four products, judged against +/-10 % bands around
// each product's simulated law (its total force at every speed and half).
// A unit passes in truth when its own simulated total force lies in every
// band; the verdicts must agree with that for at least 27 units, a unit
// within 1 % of a band edge counting either way.
TEST(ProductionDay, VerdictsOnTheMeasuredForceAgreeWithTheTruth) {
  const std::vector<Damper> products = {
      {"linear with gas", linear_law(1.2), 40.0},
      {"digressive, few revolutions at the first speed", digressive_law(12.0), 0.0, 0.0, 0.0, true},
      {"asymmetric with gas and friction", asymmetric_law(1.6, 0.7), 20.0, 15.0},
      {"digressive with friction", digressive_law(10.0), 0.0, 25.0},
  };
  // The units of a product: its law scaled by these factors, some of them
  // 15-20 % off.
  const std::vector<double> factors = {1.0, 0.97, 1.04, 0.85, 1.0, 1.18, 1.2};
  constexpr double tolerance = 0.10;
  constexpr double edge_share = 0.01;

  int units = 0, agree = 0, either = 0, truly_failing = 0;
  std::string disagreements;
  std::uint64_t seed = 100;
  for (const Damper& product : products) {
    const sim::Recording nominal = sim::simulate(config_of(product, 1));
    Limits limits;
    limits.source = product.name;
    for (const sim::SpeedTruth& t : nominal.truth) {
      for (int half : {1, 2}) {
        const double force = total_force(t, half);
        const double margin = tolerance * std::fabs(force);
        Band b;
        b.half = half;
        b.setting = t.setting_value;
        b.lower = shown_value(force - margin);
        b.upper = shown_value(force + margin);
        limits.bands.push_back(b);
      }
    }
    for (const double factor : factors) {
      Damper unit = product;
      unit.law = scaled(product.law, factor);
      const sim::Recording rec = sim::simulate(config_of(unit, ++seed));
      bool truly_passes = true;
      bool near_edge = false;
      for (const sim::SpeedTruth& t : rec.truth) {
        for (int half : {1, 2}) {
          const double force = total_force(t, half);
          for (const Band& b : limits.bands) {
            if (b.half != half || b.setting != t.setting_value) continue;
            truly_passes = truly_passes && b.lower <= force && force <= b.upper;
            for (const double edge : {b.lower, b.upper}) {
              near_edge = near_edge || std::fabs(force - edge) <= edge_share * std::fabs(edge);
            }
          }
        }
      }
      const RecordingAnalysis r = analyse_simulated(rec, product.name);
      const RecordingJudgement verdict = judge(r, limits);
      ++units;
      truly_failing += truly_passes ? 0 : 1;
      if (verdict.pass() == truly_passes) {
        ++agree;
      } else if (near_edge) {
        ++either;
      } else {
        disagreements += product.name + " x " + std::to_string(factor) + ": " + verdict.account() + "; ";
      }
    }
  }
  EXPECT_EQ(units, 28);
  EXPECT_GE(agree + either, 27) << disagreements;
  // The day sees both outcomes often.
  EXPECT_GE(truly_failing, 8);
  EXPECT_LE(truly_failing, 20);
}

}  // namespace
}  // namespace rig::report
