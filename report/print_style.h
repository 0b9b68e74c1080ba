// The page's stylesheet for print (A4 and Letter alike): the overview and
// the statistics first, then every recording on a page of its own; nothing
// wider than the paper, no table row or plot split across pages.
#pragma once

#include <string_view>

namespace rig::report {

// The printable area is that of the smaller of both papers: A4's width
// (210 mm) and Letter's height (279.4 mm), less 10 mm margins: 190 mm x
// 259.4 mm, about 718 x 980 CSS pixels. A recording's section (its verdict,
// summary, both plots side by side, speed, verdict and segment tables) is
// laid out to fit in that.
inline constexpr double print_width_px = 718.0;
inline constexpr double print_height_px = 980.0;

inline constexpr std::string_view print_style = R"css(
@media print {
  @page { margin: 10mm; }
  * { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  body { margin: 0; max-width: none; font-size: 9pt; }
  h1 { font-size: 15pt; }
  h2 { font-size: 12pt; margin: 0 0 4pt 0; }
  h3 { font-size: 9.5pt; margin: 5pt 0 2pt 0; }
  h2, h3 { break-after: avoid; }
  p { margin: 2pt 0; line-height: 1.25; }
  .note { font-size: 7pt; }
  .units { font-size: 7.5pt; }
  .verdict-line { padding: 2pt 6pt; }
  a { color: inherit; text-decoration: none; }
  section.recording { break-before: page; }
  table { width: 100%; font-size: 7pt; margin: 3pt 0; }
  table.summary { font-size: 7.5pt; }
  th, td { padding: 1pt 3pt; overflow-wrap: break-word; }
  table.segments td { white-space: normal; }
  td.names { font-size: 7pt; }
  /* The summary's key-value rows in two pairs of columns: half the height. */
  table.summary { width: auto; }
  table.summary tbody { display: grid; grid-template-columns: repeat(2, auto auto); }
  table.summary tr { display: contents; }
  thead { display: table-header-group; }
  tr, svg.plot, .verdict-line { break-inside: avoid; }
  .plots { flex-wrap: nowrap; gap: 2%; margin: 3pt 0; }
  .plots svg.plot { flex: 1 1 0; width: 49%; min-width: 0; height: auto; max-height: 235px; }
  .plots svg.plot:only-child { width: 100%; max-height: none; }
}
)css";

}  // namespace rig::report
