/*
 * Turns a recording's plausibility findings into page text: a banner listing all of them,
 * attributes for the table row of one speed, and a one-line status. The banner and the row
 * attributes come back as escaped HTML, the status as plain text.
 */
#include "report/warning_html.h"

#include "profiles/segment_fate.h"
#include "report/findings.h"
#include "report/text_format.h"

namespace rig::report {

// The verdict colours (pass, fail) come after these in the page's style and
// win on a judged cell: a marked row shows its warnings without hiding
// whether a half passed.
const std::string_view warning_style = R"css(
.warnings { color: #5c3b00; background: #fff4dc; border: 1px solid #e8c778; padding: 8px 14px; margin: 8px 0; }
.warnings p { margin: 2px 0; font-weight: bold; }
.warnings ul { margin: 4px 0; padding-left: 20px; }
.warnings li { margin: 3px 0; line-height: 1.35; }
.warnings code { font-weight: bold; }
tbody tr.warned td { background: #fff4dc; }
tbody tr.warned td:first-child::after { content: " \26A0"; color: #b06d00; }
tbody tr td.invalid { background: #f1e4f5; color: #5e1a73; font-weight: 600; }
.verdict-line.invalid { background: #f1e4f5; color: #5e1a73; border: 1px solid #d4b3de; }
)css";

std::string warning_banner(const RecordingAnalysis& r) {
  if (r.findings.empty()) return {};
  const std::size_t n = r.findings.size();
  std::string o = "<div class=\"warnings\">\n<p>" + std::to_string(n) + (n == 1 ? " warning" : " warnings") +
                  ": the numbers are as the programs compute them, but the checks found this recording doubtful "
                  "where the warnings point.</p>\n<ul>\n";
  for (const plausibility::Finding& f : r.findings) {
    // Segment 0 stands for the whole recording; other findings are placed by their segment, line
    // range and setting.
    const std::string place = f.segment == 0 ? std::string("the whole recording")
                                             : profiles::segment_label(f.segment, f.first_line, f.last_line,
                                                                       f.setting);
    o += "<li><code>" + esc(f.name) + "</code> " + esc(place) + ": " + esc(valid_utf8(f.text)) + "</li>\n";
  }
  o += "</ul>\n</div>\n";
  return o;
}

// The result starts with a space so that it can follow a tag name directly, and an empty result
// leaves the tag as it was.
std::string speed_row_marks(const RecordingAnalysis& r, std::size_t block) {
  const FindingList own = speed_findings(r, block);
  if (own.empty()) return {};
  std::string title;
  for (const plausibility::Finding* f : own) title += (title.empty() ? "" : "\n") + f->name + ": " + f->text;
  // The title is joined raw, one finding to a line, and escaped once as a whole; escaping the
  // pieces earlier as well would escape them twice.
  return " class=\"warned\" title=\"" + esc(valid_utf8(title)) + "\"";
}

// "ok" needs at least one kept speed and no findings. The text is not escaped here, so a caller
// that puts it into HTML has to do that.
std::string recording_status(const RecordingAnalysis& r) {
  std::string status = r.kept == 0 ? "no speed kept" : "";
  if (!r.findings.empty()) {
    const std::size_t n = r.findings.size();
    // The number counts findings, not the phrases after it: one summary can cover several
    // segments, as in "2 warnings: force-saturated in segments 2, 5".
    status += (status.empty() ? "" : "; ") + std::to_string(n) + (n == 1 ? " warning: " : " warnings: ");
    const std::vector<std::string> summaries = finding_summaries(r);
    for (std::size_t k = 0; k < summaries.size(); ++k) status += (k > 0 ? "; " : "") + summaries[k];
  }
  return status.empty() ? "ok" : status;
}

}  // namespace rig::report
