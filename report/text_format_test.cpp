/*
 * Compares the text helpers' results with exact strings: number text first, then CSV quoting, the
 * spreadsheet quote and UTF-8 repair. The second test runs tables of input and expected output,
 * and a failed row prints its input so that it can be found.
 */
#include "report/text_format.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "driver/runtime.h"

namespace rig::report {
namespace {

TEST(TableNumber, ReadsAsTheOutputFilesWithoutPadding) {
  EXPECT_EQ(table_number(0.123456), "0.1235");
  EXPECT_EQ(table_number(-0.5), "-0.5000");
  EXPECT_EQ(table_number(1234.5), "1234.5000");
  // Shorter than the six-character field, so this case depends on the padding being removed.
  EXPECT_EQ(table_number(runtime::pos_inf), "inf");
  EXPECT_EQ(table_number(runtime::nan_value), "-nan(ind)");
}

TEST(TextFormat, CsvFieldsAndUtf8) {
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"plain.txt", "plain.txt"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rhere", "\"cr\rhere\""},
      {" spaced ", " spaced "},
  };
  // A carriage return or line feed alone is enough for quotes; outer spaces are not.
  for (const auto& [in, out] : fields) EXPECT_EQ(csv_field(in), out) << in;

  // A text that a spreadsheet would take as a formula gets a quote in front.
  const std::vector<std::pair<std::string, std::string>> words = {
      {"=HYPERLINK(\"http://x\")", "'=HYPERLINK(\"http://x\")"},
      {"+1.txt", "'+1.txt"},
      {"-rec.txt", "'-rec.txt"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tx", "'\tx"},
      {"\rx", "'\rx"},
      {"", ""},
      {"runs/=x.txt", "runs/=x.txt"},
      {"'quoted", "'quoted"},
      {" =spaced", " =spaced"},
      {"\nx", "\nx"},
  };
  // Only the first character counts, so "=" after a folder or a space stays as it is.
  for (const auto& [in, out] : words) EXPECT_EQ(spreadsheet_text(in), out) << in;

  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"D\xC3\xA4mpfer \xE2\x82\xAC \xF0\x9F\x9A\x97.txt", "D\xC3\xA4mpfer \xE2\x82\xAC \xF0\x9F\x9A\x97.txt"},
      {"latin1 \xE4.txt", "latin1 " + fffd + ".txt"},
      {"\xC0\xAF", fffd + fffd},                  // overlong '/'
      {"\xED\xA0\x80", fffd + fffd + fffd},       // a surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"cut \xE2\x82", "cut " + fffd},             // a sequence cut short at the end
      {"\xE2\x82x", fffd + "x"},
      {std::string("nul\0ok", 6), std::string("nul\0ok", 6)},
  };
  // The number of replacements shows where decoding resumes: C0 and AF each start nothing and give
  // two, while the cut E2 82 is one valid beginning and gives one.
  for (const auto& [in, out] : texts) EXPECT_EQ(valid_utf8(in), out) << in;
}

}  // namespace
}  // namespace rig::report
