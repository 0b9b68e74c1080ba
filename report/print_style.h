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
  body { margin: 0; max-width: none; font-size: 8.5pt; }
  h1 { font-size: 15pt; }
  h2 { font-size: 11.5pt; margin: 0 0 3pt 0; }
  h3 { font-size: 9pt; margin: 4pt 0 1pt 0; }
  h2, h3 { break-after: avoid; }
  p { margin: 2pt 0; line-height: 1.2; }
  .note { font-size: 6pt; line-height: 1.15; }
  .units { font-size: 7pt; }
  .verdict-line { padding: 1pt 6pt; }
  a { color: inherit; text-decoration: none; }
  section.recording { break-before: page; content-visibility: visible; }
  table { width: 100%; font-size: 6.3pt; margin: 2pt 0; }
  table.summary { width: auto; font-size: 7pt; }
  th, td { padding: 0.5pt 2pt; line-height: 1.2; overflow-wrap: break-word; }
  thead th { font-weight: 600; }
  table.segments td { white-space: normal; }
  /* Names break where they must, numbers never; the reasons of the
     verdicts keep a column wide enough to be read in a few lines. */
  td.names { overflow-wrap: anywhere; }
  table.verdicts { font-size: 6pt; }
  table.verdicts td:last-child { min-width: 110px; }
  .swatch { width: 7px; height: 7px; margin-right: 2px; }
  /* The summary's key-value rows in two pairs of columns: half the height. */
  table.summary tbody { display: grid; grid-template-columns: repeat(2, auto auto); }
  table.summary tr { display: contents; }
  thead { display: table-header-group; }
  tr, svg.plot, .verdict-line { break-inside: avoid; }
  .plots { flex-wrap: nowrap; gap: 2%; margin: 2pt 0; }
  .plots svg.plot { flex: 1 1 0; width: 49%; min-width: 0; height: auto; max-height: 180px; }
  .plots svg.plot:only-child { width: 100%; max-height: none; }
}
)css";

}  // namespace rig::report
