#include "report/recording_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "array/num_array.h"
#include "driver/runtime.h"
#include "plausibility/check_recording.h"
#include "tools/simulator.h"

namespace rig::report {
namespace {

TEST(CountSegments, CutsWhereStageADoes) {
  struct Case {
    std::vector<double> setting;  // column 2; column 1 is zeros
    std::int32_t segments;
  };
  const double nan = runtime::nan_value;
  const std::vector<Case> cases = {
      {{}, 0},
      {{1, 2}, 0},                          // nothing left after trimming
      {{7, 7, 7}, 1},
      {{0, 0, 0, 0, 0, 0}, 1},
      {{9, 0, 0, 5, 5, 0, 0, 9}, 3},        // first and last row are trimmed away
      {{0, 0, 0.001, 0.002, 0.002, 0}, 1},  // steps of 0.001 are no change
      {{0, 0, 0.0015, 0.0015, 0}, 2},
      {{0, 1, nan, 1, 2, 0}, 2},            // a NaN difference is no change
  };
  for (const Case& c : cases) {
    const auto n = static_cast<std::int32_t>(c.setting.size());
    array::DoubleArray m(2);
    m.assign({n, 2}, 0.0);
    for (std::int32_t i = 0; i < n; ++i) m(i, 1) = c.setting[static_cast<std::size_t>(i)];
    EXPECT_EQ(count_segments(m), c.segments) << "rows " << n;
  }
  array::DoubleArray one_column(2);
  one_column.assign({6, 1}, 3.0);  // no setting column: one segment of setting 0
  EXPECT_EQ(count_segments(one_column), 1);
}

// The findings of a recording with a clipping load cell name the clipped
// speeds and lead to their blocks; a clean recording has none.
TEST(AnalyseRecording, FindsWhatMakesASpeedsForceUntrustworthy) {
  sim::SimConfig c;
  c.settings = {375.0, 1500.0, 3000.0};
  c.revolutions_per_speed = 6.0;
  sim::Recording rec = sim::simulate(c);
  const auto matrix = [&rec] {
    array::DoubleArray m(2);
    m.assign({static_cast<std::int32_t>(rec.rows()), 8}, 0.0);
    for (std::int32_t col = 0; col < 8; ++col) {
      const auto& v = rec.columns[static_cast<std::size_t>(col)];
      for (std::size_t i = 0; i < v.size(); ++i) m(static_cast<std::int32_t>(i), col) = v[i];
    }
    return m;
  };
  EXPECT_TRUE(analyse_recording("clean", matrix()).findings.empty());

  const double clip = 0.5 * rec.truth[2].peak_force_rebound;
  for (double& f : rec.columns[sim::col_force]) f = std::min(f, clip);
  const RecordingAnalysis r = analyse_recording("clipped", matrix());
  ASSERT_FALSE(r.findings.empty());
  const plausibility::Finding& f = r.findings.back();
  EXPECT_EQ(f.name, "force-saturated");
  EXPECT_TRUE(f.force_untrustworthy);
  EXPECT_EQ(plausibility::finding_block(f, r.fates), 2);
}

}  // namespace
}  // namespace rig::report
