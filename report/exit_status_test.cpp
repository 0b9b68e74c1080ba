#include "report/exit_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/recording_analysis.h"

namespace rig::report {
namespace {

// Every combination of the three outcomes: the first in the order 4, 3, 2
// that applies decides, 0 when none does.
TEST(ExitStatus, TheMostSeriousOutcomeWins) {
  for (const std::size_t refused : {0u, 1u}) {
    for (const std::size_t failed : {0u, 2u}) {
      for (const std::size_t warned : {0u, 3u}) {
        const ExitStatus want = refused > 0  ? ExitStatus::refused
                                : failed > 0 ? ExitStatus::limits_failed
                                : warned > 0 ? ExitStatus::attention
                                             : ExitStatus::ok;
        EXPECT_EQ(exit_status(RunTally{refused, failed, warned}), want) << refused << failed << warned;
      }
    }
  }
  EXPECT_EQ(static_cast<int>(ExitStatus::ok), 0);
  EXPECT_EQ(static_cast<int>(ExitStatus::error), 1);
  EXPECT_EQ(static_cast<int>(ExitStatus::attention), 2);
  EXPECT_EQ(static_cast<int>(ExitStatus::limits_failed), 3);
  EXPECT_EQ(static_cast<int>(ExitStatus::refused), 4);
}

TEST(ExitStatus, ARecordingWithoutAKeptSpeedNeedsALook) {
  RecordingAnalysis kept;
  kept.segments = 4;
  kept.kept = 3;
  EXPECT_TRUE(recording_warnings(kept).empty());
  RecordingAnalysis none_kept;
  none_kept.segments = 4;
  EXPECT_EQ(recording_warnings(none_kept), std::vector<std::string>{"no speed kept"});
  // A refused recording counts as refused, not as one more warning.
  EXPECT_TRUE(recording_warnings(refused_recording("x.txt", "Error! line 3 is blank\n")).empty());
}

}  // namespace
}  // namespace rig::report
