// not-numbers, one-column and setting-analog: what the text and the setting
// column say about the recording as a whole.
#include <string>

#include "plausibility/segment_rows.h"

namespace rig::plausibility::detail {

namespace {

// A setting channel that changes on more than this share of the rows is not
// a step programme: every change starts a new segment.
constexpr double analog_share = 0.5;

}  // namespace

void check_text(const RecordingView& view, Findings& out) {
  if (view.text != nullptr) {
    const driver::TextTally& t = *view.text;
    if (t.one_column) {
      out.add(recording_finding(check::one_column,
                                "the first line gives a single column although it holds other separators (\"" +
                                    t.first_row_text +
                                    "\"): a file exported with tabs, semicolons or spaces? every column after the "
                                    "first reads as 0, so every speed reads as setting 0",
                                true));
    }
    if (t.no_number_fields > 0) {
      out.add(recording_finding(
          check::not_numbers,
          std::to_string(t.no_number_fields) + " field" + (t.no_number_fields == 1 ? "" : "s") +
              " hold no number and read as 0, the first on input line " + std::to_string(t.first_line) +
              ", column " + std::to_string(t.first_column) + ": \"" + t.first_text +
              "\": quoted fields, decimal commas or text in the data? those values are taken as 0",
          true));
    }
  }
  const auto segments = static_cast<std::int64_t>(view.fates.size());
  const std::int64_t rows = view.recording.ndims() >= 1 ? view.recording.extent(0) : 0;
  if (rows > 0 && static_cast<double>(segments - 1) > analog_share * static_cast<double>(rows)) {
    out.add(recording_finding(check::setting_analog,
                              "the setting changes on " + std::to_string(segments - 1) + " of " +
                                  std::to_string(rows) + " rows (" + std::to_string(segments) +
                                  " segments): an analog or noisy setting channel? every change starts a new "
                                  "speed, so the speeds are cut into pieces too short to measure",
                              false));
  }
}

}  // namespace rig::plausibility::detail
