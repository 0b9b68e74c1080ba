#include <gtest/gtest.h>

#include "plausibility/check_recording.h"

namespace rig::plausibility {
namespace {

TEST(DescribeFinding, RecordingAndSegmentForms) {
  Finding f;
  f.name = "geometry";
  f.text = "x";
  EXPECT_EQ(describe_finding(f), "Warning: recording: geometry: x");
  f.segment = 3;
  f.first_line = 10;
  f.last_line = 20;
  f.setting = 750;
  EXPECT_EQ(describe_finding(f), "Warning: segment 3 (input lines 10-20, setting 750): geometry: x");
}

}  // namespace
}  // namespace rig::plausibility
