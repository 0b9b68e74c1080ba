// JSON logs: the strict parser with its line numbers, and every shape of a
// log (channels as named arrays or as a list of objects, rows as arrays of
// numbers or as objects, JSON Lines) with their units.
#include <gtest/gtest.h>

#include <omp.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "import/json_log.h"
#include "import/json_value.h"
#include "import/log_source.h"
#include "import/test_logs.h"

namespace rig::import {
namespace {

using Read = testing::ReadLog;

// The fixed name "log.json" is what stands before the line number in the errors and notes the
// tests below expect. Tests that need certain columns or a time channel call testing::read_log
// themselves with those arguments.
Read read_columns(const std::string& text) { return testing::read_log("log.json", text); }

TEST(JsonValue, RefusesWhatIsNotJsonWithTheLine) {
  // The error is compared in full, so its wording and the line number before the colon are both
  // part of what is held fixed. The number is the line where the parser gives up: the second "a"
  // stands after one newline and gives 2. Some messages follow from where a token ends: in "[01]"
  // the number is over after the 0, so the 1 is reported as a missing ',' or ']'.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "1: the document ends where a value should start"},
      {"{\"a\": [1, 2,]}", "1: ']' cannot start a value"},
      {"{\"a\": 1,\n \"a\": 2}", "2: the key \"a\" appears twice"},
      {"{\"a\" 1}", "1: a ':' must follow the key \"a\""},
      {"{a: 1}", "1: a key in double quotes must follow here"},
      {"[1 2]", "1: a ',' or ']' must follow an element"},
      {"{\"a\": 1\n\n\"b\": 2}", "3: a ',' or '}' must follow a member"},
      {"[01]", "1: a ',' or ']' must follow an element"},
      {"[1.]", "1: a digit must follow the decimal point"},
      {"[1e]", "1: a digit must follow the exponent"},
      {"[1e400]", "1: number 1e400 is out of range"},
      {"[\"a\\qb\"]", "1: an unknown escape '\\q'"},
      {"[\"a\tb\"]", "1: a control character inside a string"},
      {"[\"\\ud800\"]", "1: a \\u escape of a lone surrogate"},
      {"[\"abc", "1: a string is not closed"},
      {"[1] [2]", "1: text after the end of the JSON document"},
      {"{\"a\": 1}\n[2]", "2: text after the end of the JSON document"},
      {"[-NaN]", "1: '-' cannot start a value"},
      {"[+1]", "1: '+' cannot start a value"},
  };
  for (const auto& c : cases) {
    JsonValue v;
    std::string error;
    EXPECT_FALSE(parse_json(c.text, v, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  // Both sides of the depth limit are tried: 65 opening brackets are refused although they are
  // closed properly, and 64 are still read.
  std::string deep(65, '[');
  JsonValue v;
  std::string error;
  EXPECT_FALSE(parse_json(deep + std::string(65, ']'), v, error));
  EXPECT_EQ(error, "1: values nest deeper than 64 levels");
  EXPECT_TRUE(parse_json(std::string(64, '[') + std::string(64, ']'), v, error)) << error;
}

TEST(JsonValue, KeepsArraysOfNumbersCompact) {
  JsonValue v;
  std::string error;
  ASSERT_TRUE(parse_json("\xEF\xBB\xBF{\"s\": \"\\u00b0C \\\"x\\\" \\ud83d\\ude00\",\n"
                         " \"n\": [1, -2.5e1, NaN, null, \"\", \"nan\", Infinity],\n"
                         " \"rows\": [[1, 2],\n [3, 4, 5]],\n"
                         " \"mixed\": [1, \"a\", [2]], \"flag\": true}",
                         v, error))
      << error;
  // The literal is split after \xB0 because a hex escape takes every hex digit that follows, and
  // the C would become part of it. The pair d83d de00 must come out as one character of four UTF-8
  // bytes, not as two of three.
  EXPECT_EQ(v.find("s")->text, "\xC2\xB0" "C \"x\" \xF0\x9F\x98\x80");
  const JsonValue& n = *v.find("n");
  ASSERT_EQ(n.kind, JsonValue::Kind::numbers);
  ASSERT_EQ(n.numbers.size(), 7u);
  EXPECT_EQ(n.numbers[0], 1.0);
  EXPECT_EQ(n.numbers[1], -25.0);
  // NaN, null, "" and "nan" at places 2 to 5 all become a missing sample, held as a quiet gap in
  // the numbers. Quoted text of this sort therefore does not turn the array into one of mixed
  // values; Infinity after it keeps its value.
  for (std::size_t i = 2; i < 6; ++i) EXPECT_TRUE(std::isnan(n.numbers[i])) << i;
  EXPECT_EQ(n.numbers[6], INFINITY);
  EXPECT_EQ(n.lines[0], 2);
  const JsonValue& rows = *v.find("rows");
  ASSERT_EQ(rows.kind, JsonValue::Kind::rows);
  ASSERT_EQ(rows.row_count(), 2u);
  // row_begin has one entry more than there are rows: row k takes the numbers from row_begin[k] up
  // to, not including, row_begin[k + 1]. Here row 0 is 0 to 2 and row 1 is 2 to 5, so rows of
  // different length need no padding.
  EXPECT_EQ(rows.row_begin, (std::vector<std::size_t>{0, 2, 5}));
  EXPECT_EQ(rows.lines, (std::vector<std::int64_t>{3, 4}));
  const JsonValue& mixed = *v.find("mixed");
  // One text among the elements is enough to lose the compact form: each element becomes an item
  // of its own. The inner [2] is still compact in itself, with its number in numbers and not in
  // items.
  ASSERT_EQ(mixed.kind, JsonValue::Kind::array);
  ASSERT_EQ(mixed.items.size(), 3u);
  EXPECT_EQ(mixed.items[0].number, 1.0);
  EXPECT_EQ(mixed.items[1].text, "a");
  EXPECT_EQ(mixed.items[2].numbers, std::vector<double>{2.0});
  EXPECT_TRUE(v.find("flag")->boolean);
}

TEST(JsonValue, NumbersReadAsFromCharsReadsThem) {
  // Numbers of every shape JSON allows: signs, zero before the point, short
  // and long mantissas around the exact limits (19 digits, 2^53), exponents,
  // values near overflow and underflow; each must be what from_chars gives.
  std::mt19937_64 rng(9);
  // Both ends are included, so pick(0, 2) == 0 holds for one number in three. The generator above
  // has a fixed seed, so a failing number comes back when the same build runs again.
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::vector<std::string> numbers;
  for (int n = 0; n < 200000; ++n) {
    std::string t = pick(0, 2) == 0 ? "-" : "";
    // The first digit is 0 or 1 to 9, and a 0 is never followed by more digits, which JSON
    // forbids. The shift by 0 to 63 bits spreads the length of the rest: substr(1) drops one digit
    // of a number of 1 to 20 digits, so the whole part has 1 to 20 digits.
    t += pick(0, 4) == 0 ? std::string("0") : std::to_string(static_cast<unsigned>(pick(1, 9))) +
                                                  std::to_string(rng() >> pick(0, 63)).substr(1);
    if (pick(0, 3) != 0) t += "." + std::to_string(rng() >> pick(0, 63));
    if (pick(0, 7) == 0) {
      // Large exponents only downwards: the values stay within range.
      t += pick(0, 3) == 0 ? "E-" + std::to_string(pick(280, 300))
                           : (pick(0, 1) == 0 ? "e" : "E-") + std::to_string(pick(0, 20));
    }
    numbers.push_back(t);
  }
  std::string text = "[";
  for (std::size_t k = 0; k < numbers.size(); ++k) text += (k == 0 ? "" : ",") + numbers[k];
  text += "]";
  JsonValue v;
  std::string error;
  ASSERT_TRUE(parse_json(text, v, error)) << error;
  ASSERT_EQ(v.kind, JsonValue::Kind::numbers);
  ASSERT_EQ(v.numbers.size(), numbers.size());
  for (std::size_t k = 0; k < numbers.size(); ++k) {
    double want = 0.0;
    std::from_chars(numbers[k].data(), numbers[k].data() + numbers[k].size(), want);
    // The bits are compared and not the values, because == calls -0.0 and 0.0 equal and would let
    // a lost sign pass. It also asks for the very same double, with no tolerance in the last
    // place.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(v.numbers[k]), std::bit_cast<std::uint64_t>(want)) << numbers[k];
  }
}

TEST(JsonValue, RowsHoldWhatTheirElementsHoldAlone) {
  // A table's rows are read straight into one array of samples; each must
  // hold what the same elements give as an array of numbers of their own,
  // and a row that is no row of samples is read, or refused, as before.
  const std::vector<std::string> rows = {"[1, 2.5, -0]", "[]", "[null, NaN, nan]", "[Infinity,\n -Infinity]",
                                         "[ 1e5 , 0.125 ]", "[\"\", \"nan\", 7]", "[-3.75]"};
  std::string table = "[";
  std::string flat = "[";
  for (const std::string& r : rows) {
    // Each row starts on a new line, so its line number tells the rows apart. The opening bracket
    // is already in the string, which is why a size above 1 means that a row came before and a
    // comma is due.
    table += (table.size() > 1 ? ",\n" : "") + r;
    const std::string inner = r.substr(1, r.size() - 2);
    // The empty row adds nothing to the flat array. Without this check it would leave two commas
    // in a row, which the parser refuses.
    if (inner.find_first_not_of(" ") != std::string::npos) flat += (flat.size() > 1 ? ", " : "") + inner;
  }
  table += "]";
  flat += "]";
  JsonValue t;
  JsonValue f;
  std::string error;
  ASSERT_TRUE(parse_json(table, t, error)) << error;
  ASSERT_TRUE(parse_json(flat, f, error)) << error;
  ASSERT_EQ(t.kind, JsonValue::Kind::rows);
  ASSERT_EQ(t.numbers.size(), f.numbers.size());
  for (std::size_t k = 0; k < f.numbers.size(); ++k) {
    // Comparing bits keeps the sign of the -0 in the first row and also lets missing samples
    // match, since a NaN is never equal to itself under ==.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(t.numbers[k]), std::bit_cast<std::uint64_t>(f.numbers[k])) << k;
  }
  // The empty second row shows as the repeated 3: it begins and ends at the same place and still
  // counts as a row.
  EXPECT_EQ(t.row_begin, (std::vector<std::size_t>{0, 3, 3, 6, 8, 10, 13, 14}));
  EXPECT_EQ(t.lines, (std::vector<std::int64_t>{1, 2, 3, 4, 6, 7, 8}));

  struct Case {
    std::string text;
    std::string error;
  };
  // Each fault stands in the second row, after a good one, so the error must carry the line of the
  // fault and not the line where the table or the first row began.
  const Case refused[] = {
      {"[[1, 2],\n [3, 2x]]", "2: a ',' or ']' must follow an element"},
      {"[[1],\n [1,,2]]", "2: ',' cannot start a value"},
      {"[[1, 2]\n, [3, -]]", "2: '-' cannot start a value"},
      {"[[1,\n 2e999]]", "2: number 2e999 is out of range"},
  };
  for (const Case& c : refused) {
    JsonValue v;
    EXPECT_FALSE(parse_json(c.text, v, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  // A row with text in it makes the table an array of values.
  ASSERT_TRUE(parse_json("[[1, 2], [3, \"a\"]]", t, error)) << error;
  // The first row was a row of samples until the "a" turned up, so what was read of it must
  // survive the change of form. The value t also held the table parsed above, whose kind must be
  // replaced.
  EXPECT_EQ(t.kind, JsonValue::Kind::array);
  ASSERT_EQ(t.items.size(), 2u);
  EXPECT_EQ(t.items[0].numbers, (std::vector<double>{1.0, 2.0}));
}

TEST(JsonLog, ChannelsAsNamedArraysWithTheirUnits) {
  // Each channel gets its unit in another way: time and temperature from the "units" object, force
  // from the key "force units", disp from the brackets in its name, angle from the object that
  // holds its values. The text under "rig" is no channel, which leaves five.
  const Read r = read_columns(R"({
    "rig": "hydraulic 2",
    "time": [0, 0.01, 0.02],
    "force": [1.5, null, 2.5],
    "disp [in]": [0.1, 0.2, 0.3],
    "temperature": [20, 21, 22],
    "angle": {"unit": "rad", "values": [0, 1, 2]},
    "force units": "kip",
    "units": {"time": "s", "temperature": "F"}
  })");
  ASSERT_TRUE(r.log) << r.error;
  ASSERT_TRUE(r.log->named());
  const auto& c = r.log->columns();
  ASSERT_EQ(c.size(), 5u);
  EXPECT_EQ(c[0].name, "time");
  EXPECT_EQ(c[0].unit, "s");
  EXPECT_EQ(c[1].unit, "kip");
  EXPECT_EQ(c[2].name, "disp");
  EXPECT_EQ(c[2].unit, "in");
  EXPECT_EQ(c[3].unit, "F");
  EXPECT_EQ(c[4].name, "angle");
  EXPECT_EQ(c[4].unit, "rad");
  // Values are indexed by channel first and row second, so this is the null in the middle of
  // force. It stays in place as NaN, and the channel keeps the length of the others.
  EXPECT_TRUE(std::isnan(r.data.values[1][1]));
  EXPECT_EQ(r.data.values[4], (std::vector<double>{0, 1, 2}));
  // Each row comes from the line of its value in the first channel read.
  EXPECT_EQ(r.data.lines, (std::vector<std::int64_t>{3, 3, 3}));
}

TEST(JsonLog, ChannelsOneLevelDown) {
  const Read r = read_columns("{\"meta\": {\"rate\": 200},\n \"data\": {\n  \"t\": [0,\n 1],\n  \"f_unit\": \"kN\",\n"
                              "  \"f\": [5,\n 6]}}");
  ASSERT_TRUE(r.log) << r.error;
  const auto& c = r.log->columns();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].label, "t");
  EXPECT_EQ(c[1].label, "f");
  EXPECT_EQ(c[1].unit, "kN");
  EXPECT_EQ(r.data.lines, (std::vector<std::int64_t>{3, 4}));
}

TEST(JsonLog, RowsAsArraysOfNumbers) {
  // Bare rows: columns by number.
  Read r = read_columns("[[0, 1.5, 2],\n [0.1, 1.6, 3],\n [0.2, 1.7]]");
  ASSERT_TRUE(r.log) << r.error;
  EXPECT_FALSE(r.log->named());
  ASSERT_EQ(r.log->columns().size(), 3u);
  EXPECT_EQ(r.data.values[1][1], 1.6);
  EXPECT_TRUE(std::isnan(r.data.values[0][2]));  // a short row: all missing
  EXPECT_EQ(r.data.lines, (std::vector<std::int64_t>{1, 2, 3}));
  // A row of the wrong length does not fail the read. The loss is told in one note, which gives
  // the count of such rows and the line of the first; the 0.2 and 1.7 the row did hold are given
  // up with it.
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_EQ(r.notes[0], "log.json: 1 row without the 3 numbers of the columns, first at line 3: "
                        "their samples are taken as missing");

  // Rows with the names and units of their columns beside them.
  r = read_columns(R"({"columns": ["time", "Force [kN]", "x"], "units": ["ms", "", "in"],
                       "data": [[0, 1, 2], [1, 2, 3]]})");
  ASSERT_TRUE(r.log) << r.error;
  ASSERT_TRUE(r.log->named());
  const auto& c = r.log->columns();
  EXPECT_EQ(c[0].unit, "ms");
  // The "units" list has an empty entry for this column, and that must not wipe out the kN taken
  // from the brackets in its name.
  EXPECT_EQ(c[1].name, "Force");
  EXPECT_EQ(c[1].unit, "kN");
  EXPECT_EQ(c[2].unit, "in");
}

TEST(JsonLog, LogsThatAreNoRecordingAreRefused) {
  // Errors of the parser and of the log reader come out in the same form, the log's name and then
  // the line: the parser's "2: ',' cannot start a value" becomes "log.json:2: ...". Only the first
  // case has no line, as it is about the document as a whole. Channels of unequal length are
  // refused and not padded.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"{\"a\": \"b\"}",
       "log.json: no channels ({\"force\": [...], ...}) and no rows ([[t, f, x], ...] or [{\"t\": t, ...}, ...]) of "
       "numbers"},
      {"[{}]", "log.json:1: the rows hold no samples"},
      {"{\"a\": [[1]],\n \"b\": [[2]]}", "log.json:2: a second table of rows (\"a\" and \"b\"); the log must hold one"},
      {"{\"t\": [1, 2],\n \"f\": [1]}", "log.json:2: channel \"f\" has 1 values, \"t\" has 2"},
      {"{\"t\": [], \"f\": []}", "log.json:1: channel \"t\" has no values"},
      {"{\"t\": [1,\n 2,,]}", "log.json:2: ',' cannot start a value"},
  };
  for (const auto& c : cases) {
    const Read r = read_columns(c.text);
    EXPECT_FALSE(r.log) << c.text;
    EXPECT_EQ(r.error, c.error) << c.text;
  }
  // A channel of text is no channel.
  const Read r = read_columns("{\"t\": [1, 2], \"state\": [\"run\", \"stop\"]}");
  ASSERT_TRUE(r.log) << r.error;
  EXPECT_EQ(r.log->columns().size(), 1u);
}

}  // namespace
}  // namespace rig::import

namespace rig::import {
namespace {

TEST(JsonLog, ATimeChannelOfTimestampStrings) {
  // Channel 0 ("t") asked for as the time channel.
  const auto timed = [](const std::string& text) { return testing::read_log("log.json", text, {0, 1}, 0); };
  // The empty string and the null are missing stamps, so the kind, the line and the text of the
  // time channel must come from the second element, the first that holds a time.
  const Read r = timed("{\"t\": [\"\", \"10:00:00.000\",\n null, \"10:00:00.005\"], \"x\": [1, 2, 3, 4]}");
  ASSERT_TRUE(r.log) << r.error;
  EXPECT_EQ(r.data.time_kind, TimeKind::time_of_day);
  EXPECT_EQ(r.data.time_line, 1);
  EXPECT_EQ(r.data.time_text, "10:00:00.000");
  ASSERT_EQ(r.data.stamps.size(), 4u);
  EXPECT_EQ(r.data.stamps[0].kind, TimeKind::missing);
  EXPECT_EQ(r.data.stamps[2].kind, TimeKind::missing);
  // The comparison is exact. Subtracting seconds of the day as doubles, 36000.005 - 36000, would
  // not give the double 0.005, so the difference has to be taken in a finer way than that.
  EXPECT_EQ(seconds_between(r.data.stamps[1], r.data.stamps[3]), 0.005);
  // Stamps are kept apart from the samples: the time channel still has its row of values, but it
  // holds NaN even where a stamp was read.
  EXPECT_TRUE(std::isnan(r.data.values[0][1]));
  EXPECT_EQ(r.data.values[1], (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(r.data.lines, (RowVector<std::int64_t>{1, 1, 2, 2}));

  // The first time in the channel settles its kind, and a later number or a date and time is
  // refused with both lines named. The text '10:00' fits no form at all and gets the list of
  // forms; that list is taken from time_stamp_forms, so the expected text follows the reader's
  // own.
  const struct {
    std::string text;
    std::string error;
  } refused[] = {
      {"{\"t\": [\"10:00:00\",\n 0.5], \"x\": [1, 2]}", "log.json:2: channel \"t\": '0.5' is a number, but line 1 holds a time of day"},
      {"{\"t\": [\"10:00:00\",\n \"2026-12-01 10:00:00\"], \"x\": [1, 2]}",
       "log.json:2: channel \"t\": '2026-12-01 10:00:00' is a date and time, but line 1 holds a time of day"},
      {"{\"t\": [\"10:00:00\",\n \"10:00\"], \"x\": [1, 2]}",
       "log.json:2: channel \"t\": '10:00' is not a number, nor a timestamp (" + std::string(time_stamp_forms) + ")"},
      {"{\"t\": [\"10:00:00\"], \"x\": [1, 2]}", "log.json:1: channel \"x\" has 2 values, \"t\" has 1"},
  };
  for (const auto& c : refused) {
    const Read bad = timed(c.text);
    EXPECT_FALSE(bad.log) << c.text;
    EXPECT_EQ(bad.error, c.error) << c.text;
  }
  // Timestamps in another channel than the time channel.
  const Read elsewhere = testing::read_log("log.json", "{\"t\": [1, 2], \"x\": [\"10:00:00\", \"10:00:01\"]}", {0, 1}, 0);
  EXPECT_EQ(elsewhere.error,
            "log.json:1: channel \"x\": '10:00:00' is not a number (timestamps are read in the time channel only)");
}

}  // namespace
}  // namespace rig::import

namespace rig::import {
namespace {

TEST(JsonValue, RowsAsObjectsKeepTheirKeysOnce) {
  JsonValue v;
  std::string error;
  ASSERT_TRUE(parse_json("[{\"t\": 0, \"f\": 1.5, \"s\": \"run\"},\n {\"f\": null, \"t\": 1},\n"
                         " {\"t\": 2, \"\\u0078\": \"NaN\", \"ok\": true}]",
                         v, error))
      << error;
  ASSERT_EQ(v.kind, JsonValue::Kind::records);
  EXPECT_EQ(v.keys, (std::vector<std::string>{"t", "f", "s", "x", "ok"}));
  EXPECT_EQ(v.key_of, (std::vector<std::uint32_t>{0, 1, 2, 1, 0, 0, 3, 4}));
  EXPECT_EQ(v.row_begin, (std::vector<std::size_t>{0, 3, 5, 8}));
  EXPECT_EQ(v.lines, (std::vector<std::int64_t>{1, 2, 3}));
  ASSERT_EQ(v.texts.size(), 2u);  // "NaN" is a missing sample, not text
  // The member at is an index into numbers, so a text costs its own entry only where there is one.
  // Its slot in numbers holds NaN, as the loop below checks for places 2 and 7; places 3 and 6 are
  // NaN too but have no text, being truly missing.
  EXPECT_EQ(v.texts[0].at, 2u);
  EXPECT_EQ(v.texts[0].text, "run");
  EXPECT_EQ(v.texts[1].at, 7u);
  EXPECT_EQ(v.texts[1].kind, JsonValue::Kind::boolean);
  for (std::size_t i : {2u, 3u, 6u, 7u}) EXPECT_TRUE(std::isnan(v.numbers[i])) << i;

  // Rows that give their keys in the order they first came keep no key per sample.
  ASSERT_TRUE(parse_json("[{\"a\": 1, \"b\": 2}, {\"a\": 3}, {\"a\": 4, \"b\": 5, \"c\": 6}]", v, error)) << error;
  ASSERT_EQ(v.kind, JsonValue::Kind::records);
  EXPECT_EQ(v.keys, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(v.key_of.empty());
  // With no key_of, the key follows from the place in the row. The rows have 2, 1 and 3 samples,
  // so row 2 begins at sample 3, and sample 5 is its third: key 2, "c". This holds only while each
  // row gives its keys from the first on without a gap.
  EXPECT_EQ(v.key_at(5, 2), 2u);

  // An element that is no row makes the array one of values again, each
  // row an object as written.
  ASSERT_TRUE(parse_json("[{\"a\": 1, \"b\": \"x\", \"c\": false}, 5]", v, error)) << error;
  // The first object was already taken in as a row when the 5 came. It must be built up again with
  // nothing lost, including the text "x" and a false that as a sample would only have been NaN.
  ASSERT_EQ(v.kind, JsonValue::Kind::array);
  ASSERT_EQ(v.items.size(), 2u);
  const JsonValue& row = v.items[0];
  ASSERT_EQ(row.kind, JsonValue::Kind::object);
  EXPECT_EQ(row.find("a")->number, 1.0);
  EXPECT_EQ(row.find("b")->text, "x");
  EXPECT_EQ(row.find("c")->kind, JsonValue::Kind::boolean);
  EXPECT_FALSE(row.find("c")->boolean);
  EXPECT_EQ(v.items[1].number, 5.0);

  // JSON Lines: one object after another, blank lines and CR LF allowed.
  ASSERT_TRUE(parse_json("{\"t\": 0, \"f\": 1}\r\n\n{\"t\": 1}\r\n{\"f\": 3, \"t\": 2}\n", v, error)) << error;
  ASSERT_EQ(v.kind, JsonValue::Kind::records);
  EXPECT_EQ(v.lines, (std::vector<std::int64_t>{1, 3, 4}));
  EXPECT_EQ(v.numbers, (std::vector<double>{0, 1, 1, 3, 2}));
}

TEST(JsonLog, EveryShapeGivesTheSameColumns) {
  // Time 0, 0.5, 1 s and a force in kN with its middle sample missing, each
  // way a log writes it; the lines are where each row (or value) starts.
  const struct {
    const char* shape;
    std::string text;
    std::vector<std::int64_t> lines;
  } cases[] = {
      {"named arrays", "{\"time\": [0, 0.5, 1],\n \"force\": [1.5, null, 2.5], \"units\": {\"force\": \"kN\"}}",
       {1, 1, 1}},
      {"channel objects", "{\"channels\": [{\"name\": \"time\", \"values\": [0,\n 0.5, 1]},\n"
                          " {\"name\": \"force\", \"unit\": \"kN\", \"data\": [1.5, \"NaN\", 2.5]}]}",
       {1, 2, 2}},
      {"a list of channel objects", "[{\"label\": \"time\", \"samples\": [0, 0.5, 1]},\n"
                                    " {\"channel\": \"force\", \"units\": \"kN\", \"values\": [1.5, NaN, 2.5]}]",
       {1, 1, 1}},
      {"records", "[{\"time\": 0, \"force [kN]\": 1.5},\n {\"time\": 0.5},\n {\"time\": 1, \"force [kN]\": 2.5}]",
       {1, 2, 3}},
      {"records under a key", "{\"units\": {\"force\": \"kN\"},\n \"rows\": [\n"
                              "  {\"time\": 0, \"force\": 1.5},\n  {\"time\": 0.5, \"force\": null},\n"
                              "  {\"force\": 2.5, \"time\": 1}]}",
       {3, 4, 5}},
      {"records two levels down", "{\"meta\": {\"rig\": 2}, \"data\": {\"force units\": \"kN\", \"rows\": [\n"
                                  "  {\"time\": 0, \"force\": 1.5}, {\"time\": 0.5, \"force\": \"\"},\n"
                                  "  {\"time\": 1, \"force\": 2.5}]}}",
       {2, 2, 3}},
      {"JSON Lines", "{\"time\": 0, \"force [kN]\": 1.5}\n{\"time\": 0.5, \"force [kN]\": \"nan\"}\n"
                     "{\"time\": 1, \"force [kN]\": 2.5}\n",
       {1, 2, 3}},
  };
  for (const auto& c : cases) {
    const Read r = read_columns(c.text);
    ASSERT_TRUE(r.log) << c.shape << ": " << r.error;
    EXPECT_TRUE(r.log->named()) << c.shape;
    const auto& cols = r.log->columns();
    ASSERT_EQ(cols.size(), 2u) << c.shape;
    EXPECT_EQ(cols[0].name, "time") << c.shape;
    EXPECT_EQ(cols[1].name, "force") << c.shape;
    EXPECT_EQ(cols[1].unit, "kN") << c.shape;
    EXPECT_EQ(r.data.values[0], (Samples{0, 0.5, 1})) << c.shape;
    ASSERT_EQ(r.data.values[1].size(), 3u) << c.shape;
    EXPECT_EQ(r.data.values[1][0], 1.5) << c.shape;
    EXPECT_TRUE(std::isnan(r.data.values[1][1])) << c.shape;
    EXPECT_EQ(r.data.values[1][2], 2.5) << c.shape;
    EXPECT_EQ(std::vector<std::int64_t>(r.data.lines.begin(), r.data.lines.end()), c.lines) << c.shape;
    // A row that leaves out a key is a normal way to write a missing sample and gives no note,
    // unlike a short row in a table of arrays.
    EXPECT_TRUE(r.notes.empty()) << c.shape;
  }
}

TEST(JsonLog, RowsWithDifferentKeys) {
  // A key a row lacks is a missing sample; a key first seen in a later row is
  // a column from there on; columns in the order their keys first appear.
  for (const char* text : {"[{\"t\": 0, \"f\": 1},\n {\"t\": 1},\n {\"x\": 4, \"t\": 2, \"f\": 3}]",
                           "{\"t\": 0, \"f\": 1}\n{\"t\": 1}\n{\"x\": 4, \"t\": 2, \"f\": 3}"}) {
    const Read r = read_columns(text);
    ASSERT_TRUE(r.log) << r.error;
    const auto& cols = r.log->columns();
    ASSERT_EQ(cols.size(), 3u);
    EXPECT_EQ(cols[2].label, "x");
    EXPECT_EQ(r.data.values[0], (Samples{0, 1, 2}));
    EXPECT_TRUE(std::isnan(r.data.values[1][1]));
    EXPECT_EQ(r.data.values[1][2], 3.0);
    // The column x first appears in the third row, so the two rows before it have to be filled in
    // as missing; otherwise its 4 would slide up to the first row.
    EXPECT_TRUE(std::isnan(r.data.values[2][0]) && std::isnan(r.data.values[2][1]));
    EXPECT_EQ(r.data.values[2][2], 4.0);
  }
  // Only the columns asked for, in the order asked.
  const Read r = testing::read_log("log.json", "[{\"a\": 1, \"b\": 2, \"c\": 3}, {\"c\": 6, \"a\": 4}]", {2, 0});
  ASSERT_TRUE(r.log) << r.error;
  // The list {2, 0} makes c the first column of the result and a the second, and b is not
  // delivered. The second row gives c before a, so samples must be placed by key and not by their
  // position in the row.
  EXPECT_EQ(r.data.values[0], (Samples{3, 6}));
  EXPECT_EQ(r.data.values[1], (Samples{1, 4}));
}

TEST(JsonLog, MalformedShapesAreRefusedWithTheLine) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"[{\"t\": 0, \"f\": 1},\n {\"t\": 1, \"f\": {\"v\": 2}}]",
       "log.json:2: an object of the document is no row of samples: \"f\" holds an object"},
      {"{\"rows\": [{\"t\": 0},\n 5]}", "log.json:2: \"rows\" holds rows as objects, and here a value that is none"},
      {"{\"rows\": [{\"t\": 0},\n {\"t\": [1]}]}",
       "log.json:2: an object of \"rows\" is no row of samples: \"t\" holds an array"},
      {"[{\"t\": 0},\n {\"t\": 1,\n \"t\": 2}]", "log.json:3: the key \"t\" appears twice"},
      {"{\"channels\": [{\"name\": \"t\", \"values\": [0, 1]},\n {\"name\": \"f\",\n \"values\": 5}]}",
       "log.json:3: channel \"f\": \"values\" is no array of samples"},
      {"{\"channels\": [{\"name\": \"t\", \"values\": [0, 1]},\n {\"name\": \"f\", \"unit\": \"N\"}]}",
       "log.json:2: channel \"f\": no \"values\" (\"data\", \"samples\")"},
      {"{\"sensors\": [{\"name\": \"lvdt\",\n \"values\": {\"gain\": 5}}]}",
       "log.json:2: channel \"lvdt\": \"values\" is no array of samples"},
      {"{\"a\": [{\"t\": 0}],\n \"b\": [{\"t\": 1}]}", "log.json:2: a second table of rows (\"a\" and \"b\"); the log must hold one"},
      {"[{\"name\": \"t\", \"values\": [0, 1]},\n {\"unit\": \"N\", \"values\": [0, 1]}]",
       "log.json:2: the document holds channels as objects, and here one without a \"name\" (\"label\", \"channel\")"},
      // JSON Lines: the line that is broken is named, not the one where
      // the parser would otherwise notice.
      {"{\"t\": 0, \"f\": 1}\n{\"t\": 1, \"f\":\n{\"t\": 2, \"f\": 3}\n{\"t\": 3, \"f\": 4}\n",
       "log.json:2: the line ends where a value should start"},
      {"{\"t\": 0, \"f\": 1}\n{\"t\": 1, \"f\": 2\n{\"t\": 2, \"f\": 3}\n", "log.json:2: a ',' or '}' must follow a member"},
      {"{\"t\": 0, \"f\": 1}\n{\"t\": 1, \"f\": 2}\n{\"t\": 2, \"f\": 3,}\n{\"t\": 3, \"f\": 4}\n",
       "log.json:3: a key in double quotes must follow here"},
      {"{\"t\": 0}\n{\"t\": 1, \"t\": 2}\n", "log.json:2: the key \"t\" appears twice"},
      {"{\"t\": 0}\n{\"t\": [1]}\n{\"t\": 2}\n", "log.json:2: the object is no row of samples: \"t\" holds an array"},
      {"{\"t\": 0}\n{\"t\": 1}\n[2]\n", "log.json:3: a line of JSON Lines must hold an object of samples"},
      {"{\"t\": 0}\n{\"t\": 1}\n{\"t\": 2e999}\n", "log.json:3: number 2e999 is out of range"},
      // Text where a sample should be, in a column that is read.
      {"[{\"t\": 0, \"f\": 1},\n {\"t\": 1, \"f\": \"high\"}]", "log.json:2: channel \"f\": 'high' is not a number"},
      {"{\"t\": 0, \"ok\": true}\n{\"t\": 1, \"ok\": false}", "log.json:1: channel \"ok\": 'true' is not a number"},
  };
  for (const auto& c : cases) {
    const Read r = read_columns(c.text);
    EXPECT_FALSE(r.log) << c.text;
    EXPECT_EQ(r.error, c.error) << c.text;
  }
  // A list of objects beside the channels that holds no samples (a logger's
  // notes of its sensors) is no part of the recording, whatever it holds.
  for (const char* notes : {"[{\"name\": \"lvdt\", \"serial\": 7}]", "[{\"id\": 1, \"cal\": [1, 2]}]",
                            "[{\"id\": 1}, 5]"}) {
    const Read beside = read_columns("{\"t\": [0, 1], \"f\": [2, 3], \"sensors\": " + std::string(notes) + "}");
    // None of the three lists has samples under a channel's name: the first has a name and no
    // values, the second an array under a key that is not one for samples, the third not even
    // objects throughout. The read must succeed with just the two named arrays as columns.
    ASSERT_TRUE(beside.log) << notes << ": " << beside.error;
    EXPECT_EQ(beside.log->columns().size(), 2u) << notes;
  }
  // So is a list of row objects beside a table of arrays.
  const Read events = read_columns("{\"events\": [{\"t\": 0.5, \"what\": \"start\"}],\n"
                                   " \"columns\": [\"t\", \"f\"], \"data\": [[0, 1], [1, 2]]}");
  // Two tables of the same form are refused above as a second table. Here the forms differ, and
  // the table of arrays wins even though the row objects come first in the document.
  ASSERT_TRUE(events.log) << events.error;
  EXPECT_EQ(events.data.values[1], (Samples{1, 2}));
  // Text in a column that is not read stands in no one's way.
  const Read r = testing::read_log("log.json", "[{\"t\": 0, \"state\": \"run\"}, {\"t\": 1, \"state\": \"stop\"}]", {0});
  ASSERT_TRUE(r.log) << r.error;
  EXPECT_EQ(r.data.values[0], (Samples{0, 1}));
  // A channel object of text is no channel, as a named array of text is none.
  const Read text = read_columns("{\"channels\": [{\"name\": \"t\", \"values\": [0, 1]},"
                                 " {\"name\": \"state\", \"values\": [\"run\", \"stop\"]}]}");
  ASSERT_TRUE(text.log) << text.error;
  EXPECT_EQ(text.log->columns().size(), 1u);
}

TEST(JsonLog, TimestampsInRowsAsObjects) {
  // Column 0 ("t") asked for as the time channel.
  const auto timed = [](const std::string& text) { return testing::read_log("log.json", text, {0, 1}, 0); };
  for (const char* text : {"[{\"t\": \"10:00:00.000\", \"x\": 1},\n {\"x\": 2},\n {\"t\": null, \"x\": 3},\n"
                           " {\"x\": 4, \"t\": \"10:00:00.005\"}]",
                           "{\"t\": \"10:00:00.000\", \"x\": 1}\n{\"x\": 2}\n{\"t\": \"\", \"x\": 3}\n"
                           "{\"x\": 4, \"t\": \"10:00:00.005\"}\n"}) {
    const Read r = timed(text);
    // Both texts hold the same four rows, one as a list and one as JSON Lines. The second row has
    // no "t" and the third has it as null or empty; either way its stamp is missing while its "x"
    // is kept. The last row gives its keys the other way round.
    ASSERT_TRUE(r.log) << r.error;
    EXPECT_EQ(r.data.time_kind, TimeKind::time_of_day);
    EXPECT_EQ(r.data.time_line, 1);
    EXPECT_EQ(r.data.time_text, "10:00:00.000");
    ASSERT_EQ(r.data.stamps.size(), 4u);
    EXPECT_EQ(r.data.stamps[1].kind, TimeKind::missing);
    EXPECT_EQ(r.data.stamps[2].kind, TimeKind::missing);
    EXPECT_EQ(seconds_between(r.data.stamps[0], r.data.stamps[3]), 0.005);
    EXPECT_TRUE(std::isnan(r.data.values[0][0]));
    EXPECT_EQ(r.data.values[1], (Samples{1, 2, 3, 4}));
  }
  // The kind of the first time binds the later rows, as it does for named arrays. A timestamp in
  // another column gets the plain "is not a number" here, without the hint about the time channel
  // that a named array gives.
  const struct {
    std::string text;
    std::string error;
  } refused[] = {
      {"[{\"t\": \"10:00:00\", \"x\": 1},\n {\"t\": 0.5, \"x\": 2}]",
       "log.json:2: channel \"t\": '0.5' is a number, but line 1 holds a time of day"},
      {"{\"t\": \"10:00:00\", \"x\": 1}\n{\"t\": \"10:00\", \"x\": 2}",
       "log.json:2: channel \"t\": '10:00' is not a number, nor a timestamp (" + std::string(time_stamp_forms) + ")"},
      {"{\"t\": 0, \"x\": 1}\n{\"t\": 1, \"x\": \"10:00:00\"}", "log.json:2: channel \"x\": '10:00:00' is not a number"},
  };
  for (const auto& c : refused) {
    const Read bad = timed(c.text);
    EXPECT_FALSE(bad.log) << c.text;
    EXPECT_EQ(bad.error, c.error) << c.text;
  }
}

TEST(JsonLog, ALargeLogOfJsonLinesReadOnTheThreadTeam) {
  // More rows than one thread reads alone; every fifth row lacks the force,
  // every seventh has its keys the other way round.
  constexpr std::size_t n = 100000;
  std::string text;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string t = "\"t\": " + std::to_string(i);
    const std::string f = "\"f\": " + std::to_string(i % 1000) + ".25";
    // The missing force is decided first, so a row that meets both conditions, such as i = 24, has
    // only "t". Each object ends its own line, so row i is on line i + 1.
    text += "{" + (i % 5 == 4 ? t : i % 7 == 3 ? f + ", " + t : t + ", " + f) + "}\n";
  }
  const Read r = read_columns(text);
  ASSERT_TRUE(r.log) << r.error;
  ASSERT_EQ(r.data.values[1].size(), n);
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_EQ(r.data.values[0][i], static_cast<double>(i)) << i;
    if (i % 5 == 4) {
      ASSERT_TRUE(std::isnan(r.data.values[1][i])) << i;
    } else {
      // A quarter is exact in binary, so the sum equals the parsed number to the last bit and no
      // tolerance is needed.
      ASSERT_EQ(r.data.values[1][i], static_cast<double>(i % 1000) + 0.25) << i;
    }
    ASSERT_EQ(r.data.lines[i], static_cast<std::int64_t>(i + 1)) << i;
  }
}

}  // namespace
}  // namespace rig::import

namespace rig::import {
namespace {

// The parse of `text` on one thread and on four: the same value, or the same error.
void expect_same_on_threads(const std::string& text, const char* what) {
  JsonValue v[2];
  std::string error[2];
  bool ok[2];
  // The setting made by omp_set_num_threads stays in force after this function, so the old count
  // is kept and put back before the first ASSERT. An ASSERT that fails returns at once and would
  // otherwise leave four threads set for the tests that follow.
  const int threads = omp_get_max_threads();
  for (int k = 0; k < 2; ++k) {
    omp_set_num_threads(k == 0 ? 1 : 4);
    ok[k] = parse_json(text, v[k], error[k]);
  }
  omp_set_num_threads(threads);
  ASSERT_EQ(ok[0], ok[1]) << what << ": " << error[0] << " / " << error[1];
  EXPECT_EQ(error[0], error[1]) << what;
  // After a refusal only the errors are compared; what the values hold then is not looked at. When
  // the parse succeeds the text must give records, so this helper suits only texts made of row
  // objects.
  if (!ok[0]) return;
  ASSERT_EQ(v[0].kind, JsonValue::Kind::records) << what;
  EXPECT_EQ(v[1].kind, v[0].kind) << what;
  EXPECT_EQ(v[1].keys, v[0].keys) << what;
  // The long vectors are compared inside EXPECT_TRUE, so a mismatch reports that they differ
  // without printing their contents.
  EXPECT_TRUE(v[1].key_of == v[0].key_of) << what;
  EXPECT_TRUE(v[1].row_begin == v[0].row_begin) << what;
  EXPECT_TRUE(v[1].lines == v[0].lines) << what;
  ASSERT_EQ(v[1].numbers.size(), v[0].numbers.size()) << what;
  for (std::size_t i = 0; i < v[0].numbers.size(); ++i) {
    // The rows hold nulls and texts, whose samples are NaN. They match only by their bits, which
    // also means that both readings must store the same NaN.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(v[1].numbers[i]), std::bit_cast<std::uint64_t>(v[0].numbers[i])) << what << i;
  }
  ASSERT_EQ(v[1].texts.size(), v[0].texts.size()) << what;
  for (std::size_t i = 0; i < v[0].texts.size(); ++i) {
    EXPECT_EQ(v[1].texts[i].at, v[0].texts[i].at) << what;
    EXPECT_EQ(v[1].texts[i].text, v[0].texts[i].text) << what;
  }
}

TEST(JsonValue, JsonLinesReadInPiecesAsInOne) {
  // Some megabytes of JSON Lines, read in pieces on the thread team: rows
  // without a key, a key that first comes late, text, blank lines.
  const auto lines = [](std::size_t n, bool reordered_late) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
      std::string row = "\"t\": " + std::to_string(i) + ".5";
      // Every third row lacks f, and row 1999 has t and note with no f between them, so a key
      // cannot be told from its place in the row alone.
      if (i % 3 != 1) row += ", \"f\": " + std::to_string(i % 977) + "e-3";
      if (i % 1000 == 999) row += ", \"note\": \"n" + std::to_string(i) + "\"";
      // With n = 250000 the first row with this key is 125005. A piece of the text from the second
      // half meets it early, but its place in keys must be the one the whole text gives: after t,
      // f and note.
      if (i > n / 2 && i % 5 == 0) row += ", \"late\": null";
      // This replaces the whole row, so the keys come in reverse order only once, three rows
      // before the end, after everything else has been seen in order.
      if (reordered_late && i == n - 3) row = "\"f\": 1, \"t\": 2";
      // A blank line after every 4000th row or so pushes the line numbers ahead of the row
      // numbers, so lines cannot be worked out by counting objects.
      text += "{" + row + "}" + (i % 4000 == 17 ? "\r\n\n" : "\n");
    }
    return text;
  };
  expect_same_on_threads(lines(250000, false), "keys in order");
  expect_same_on_threads(lines(250000, true), "keys reordered in the last piece");
  // Objects over several lines: the pieces cannot be read alone.
  std::string pretty;
  // Each object has a newline inside it, so half the places where a line ends are no place to cut
  // the text.
  for (int i = 0; i < 150000; ++i) pretty += "{\"t\": " + std::to_string(i) + ",\n \"f\": 1}\n";
  expect_same_on_threads(pretty, "objects over two lines");
  // A broken line far down is named, however the text is read.
  std::string broken = lines(250000, false);
  // This is the start of the first line past two thirds of the text, well beyond the first piece
  // if the text is shared out. The line put in there stops after "f":, and the next line opens an
  // object that could be mistaken for its value.
  const std::size_t at = broken.find('\n', broken.size() * 2 / 3) + 1;
  broken.insert(at, "{\"t\": 1, \"f\":\n");
  expect_same_on_threads(broken, "a broken line");
  JsonValue v;
  std::string error;
  ASSERT_FALSE(parse_json(broken, v, error));
  // The newlines before the insertion point, plus one, give the number of the inserted line. The
  // helper above only shows that both readings agree; this pins the error they agree on to the
  // right line.
  const auto line = 1 + std::count(broken.begin(), broken.begin() + static_cast<std::ptrdiff_t>(at), '\n');
  EXPECT_EQ(error, std::to_string(line) + ": the line ends where a value should start");
}

}  // namespace
}  // namespace rig::import
