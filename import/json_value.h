// A strict JSON parser for data-logger files, with the line of every value
// for messages. Arrays of numbers are kept compact (one double per element),
// and so are arrays of such arrays (the rows of a table), so a million-row
// log costs little more than its numbers; so are arrays of objects that are
// rows of samples (records), whose keys are kept once. A document of such
// objects one after another (JSON Lines) reads as one array of them. Beyond
// JSON, NaN, nan, Infinity and
// -Infinity are read as numbers, and null, "", "NaN" and "nan" inside an
// array of numbers as missing samples.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rig::import {

struct JsonValue {
  // An object's member: its key and value (defined below, where JsonValue
  // is complete; a std::pair of it here would need it complete already).
  struct Member;
  enum class Kind : std::uint8_t {
    null,
    boolean,
    number,
    string,
    array,    // elements in `items`
    object,   // members in `members`, in the document's order
    numbers,  // an array of numbers and missing samples: `numbers`, each element's line in `lines`
    rows,     // an array of arrays of numbers: row r is numbers[row_begin[r] .. row_begin[r + 1]),
              // starting on line lines[r]
    records,  // an array of objects of samples (or JSON Lines of them): as `rows`, sample i of row r
              // under the key keys[key_at(i, r)]; a string (or boolean) sample is NaN in `numbers`,
              // and in `texts`
  };
  // A sample of a record that is text (or true/false), not a missing one:
  // numbers[at] is NaN.
  struct Text {
    std::size_t at;
    Kind kind;  // string or boolean
    std::string text;
  };
  Kind kind = Kind::null;
  std::int64_t line = 0;  // where the value starts
  bool boolean = false;
  double number = 0.0;
  std::string text;
  std::vector<JsonValue> items;
  std::vector<Member> members;
  std::vector<double> numbers;
  std::vector<std::int64_t> lines;
  std::vector<std::size_t> row_begin;
  std::vector<std::string> keys;         // records: the keys, in the order they first appear
  // records: one per sample, or none while every row's keys are the first
  // of `keys` in their order (as most logs write them)
  std::vector<std::uint32_t> key_of;
  std::vector<Text> texts;               // records: ascending in `at`

  [[nodiscard]] std::size_t row_count() const { return row_begin.empty() ? 0 : row_begin.size() - 1; }
  // records: the key of sample i, of row `row`.
  [[nodiscard]] std::size_t key_at(std::size_t i, std::size_t row) const {
    return key_of.empty() ? i - row_begin[row] : key_of[i];
  }
  // The member called `key`, or nullptr.
  [[nodiscard]] const JsonValue* find(std::string_view key) const;
};

struct JsonValue::Member {
  Member(std::string k, JsonValue v) : key(std::move(k)), value(std::move(v)) {}
  std::string key;
  JsonValue value;
};

// Whether a string in an array of samples is a missing one: "", "NaN",
// "nan", "null".
bool json_missing_text(std::string_view text);

// Parses a whole document, or JSON Lines: objects of samples one after
// another (a `records` root). False with `error` = "LINE: cause" when it is not
// JSON (or nests deeper than 64 levels).
bool parse_json(std::string_view text, JsonValue& root, std::string& error);

}  // namespace rig::import
