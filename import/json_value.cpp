#include "import/json_value.h"

#include <omp.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "driver/decimal_digits.h"
#include "import/bulk_reserve.h"

namespace rig::import {

const JsonValue* JsonValue::find(std::string_view key) const {
  for (const auto& [k, v] : members) {
    if (k == key) return &v;
  }
  return nullptr;
}

namespace {

constexpr int max_depth = 64;

// JSON Lines are read on the thread team in pieces of at least this many
// bytes; below it a thread costs more than it saves.
constexpr std::size_t min_lines_piece_bytes = std::size_t{1} << 21;

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {
    if (s_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
  }

  bool document(JsonValue& root, std::string& error) {
    skip_blanks();
    const std::size_t start = pos_;
    const std::int64_t start_line = line_;
    bool ok = value(root, 0);
    skip_blanks();
    if (ok && pos_ < s_.size() && root.kind == JsonValue::Kind::object && s_[pos_] == '{') {
      // Another object after the first: JSON Lines, read again as records.
      pos_ = start;
      line_ = start_line;
      root = JsonValue{};
      if (!json_lines_in_pieces(root)) {
        // Sequentially, as the pieces could not be read alone: the fault, if
        // any, is then found where a reader going down the lines meets it.
        pos_ = start;
        line_ = start_line;
        root = JsonValue{};
        ok = json_lines(root);
      }
    } else if (ok && pos_ < s_.size()) {
      ok = fail("text after the end of the JSON document");
    }
    if (!ok) error = std::to_string(line_) + ": " + cause_;
    return ok;
  }

 private:
  bool fail(std::string cause) {
    cause_ = std::move(cause);
    return false;
  }

  void skip_blanks() {
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c == '\n') {
        ++line_;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        return;
      }
      ++pos_;
    }
  }

  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // A number, or NaN / nan / Infinity / -Infinity; false (without moving)
  // when none starts here.
  bool scalar_number(double& v) {
    if (literal("NaN") || literal("nan")) {
      v = std::numeric_limits<double>::quiet_NaN();
      return true;
    }
    if (literal("Infinity")) {
      v = std::numeric_limits<double>::infinity();
      return true;
    }
    if (literal("-Infinity")) {
      v = -std::numeric_limits<double>::infinity();
      return true;
    }
    const std::size_t begin = pos_;
    std::size_t i = pos_;
    const auto digits = [&] {
      const std::size_t d = i;
      while (i < s_.size() && s_[i] >= '0' && s_[i] <= '9') ++i;
      return i > d;
    };
    if (i < s_.size() && s_[i] == '-') ++i;
    if (i < s_.size() && s_[i] == '0') {
      ++i;
    } else if (!digits()) {
      return fail("'" + std::string(s_.substr(begin, 1)) + "' cannot start a value");
    }
    if (i < s_.size() && s_[i] == '.') {
      ++i;
      if (!digits()) return fail("a digit must follow the decimal point");
    }
    if (i < s_.size() && (s_[i] == 'e' || s_[i] == 'E')) {
      ++i;
      if (i < s_.size() && (s_[i] == '+' || s_[i] == '-')) ++i;
      if (!digits()) return fail("a digit must follow the exponent");
    }
    // Most samples have few digits and no exponent: the exact shortcut.
    const char* const first = s_.data() + begin;
    const char* const end = s_.data() + i;
    const bool negative = *first == '-';
    const driver::DecimalDigits plain = driver::scan_decimal_digits(first + (negative ? 1 : 0), end, false);
    if (plain.stop != end || !driver::exact_decimal_value(plain, negative, v)) {
      const auto res = std::from_chars(first, end, v);
      if (res.ec != std::errc()) return fail("number " + std::string(s_.substr(begin, i - begin)) + " is out of range");
    }
    pos_ = i;
    return true;
  }

  bool string(std::string& out) {
    ++pos_;  // the opening quote
    out.clear();
    while (true) {
      if (pos_ >= s_.size()) return fail("a string is not closed");
      const char c = s_[pos_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return fail("a control character inside a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= s_.size()) return fail("a string is not closed");
      const char e = s_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned code = 0;
          if (!hex4(code)) return false;
          if (code >= 0xD800 && code < 0xDC00) {
            unsigned low = 0;
            if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low >= 0xE000) {
              return fail("a \\u escape of a lone surrogate");
            }
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          } else if (code >= 0xDC00 && code < 0xE000) {
            return fail("a \\u escape of a lone surrogate");
          }
          append_utf8(out, code);
          break;
        }
        default: return fail("an unknown escape '\\" + std::string(1, e) + "'");
      }
    }
  }

  bool hex4(unsigned& code) {
    if (pos_ + 4 > s_.size()) return fail("a \\u escape needs four hex digits");
    for (int k = 0; k < 4; ++k) {
      const char h = s_[pos_++];
      unsigned d = 0;
      if (h >= '0' && h <= '9') {
        d = static_cast<unsigned>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        d = static_cast<unsigned>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        d = static_cast<unsigned>(h - 'A' + 10);
      } else {
        return fail("a \\u escape needs four hex digits");
      }
      code = code * 16 + d;
    }
    return true;
  }

  static void append_utf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  bool value(JsonValue& v, int depth) {
    v.line = line_;
    if (pos_ >= s_.size()) return fail(std::string(end_name_) + " ends where a value should start");
    const char c = s_[pos_];
    if (c == '{') return object(v, depth);
    if (c == '[') return array(v, depth);
    if (c == '"') {
      v.kind = JsonValue::Kind::string;
      return string(v.text);
    }
    if (literal("true") || literal("false")) {
      v.kind = JsonValue::Kind::boolean;
      v.boolean = c == 't';
      return true;
    }
    if (literal("null")) {
      v.kind = JsonValue::Kind::null;
      return true;
    }
    v.kind = JsonValue::Kind::number;
    return scalar_number(v.number);
  }

  bool object(JsonValue& v, int depth) {
    if (depth >= max_depth) return fail("values nest deeper than 64 levels");
    v.kind = JsonValue::Kind::object;
    ++pos_;
    skip_blanks();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return true;
    }
    while (true) {
      if (pos_ >= s_.size() || s_[pos_] != '"') return fail("a key in double quotes must follow here");
      std::string key;
      if (!string(key)) return false;
      if (v.find(key) != nullptr) return fail("the key \"" + key + "\" appears twice");
      skip_blanks();
      if (!literal(":")) return fail("a ':' must follow the key \"" + key + "\"");
      skip_blanks();
      v.members.emplace_back(std::move(key), JsonValue{});
      if (!value(v.members.back().value, depth + 1)) return false;
      skip_blanks();
      if (literal("}")) return true;
      if (!literal(",")) return fail("a ',' or '}' must follow a member");
      skip_blanks();
    }
  }

  // Turns a compact array back into a list of values, once an element that
  // does not fit it has come.
  static void widen(JsonValue& v) {
    if (v.kind == JsonValue::Kind::numbers) {
      for (std::size_t i = 0; i < v.numbers.size(); ++i) {
        JsonValue e;
        e.kind = std::isnan(v.numbers[i]) ? JsonValue::Kind::null : JsonValue::Kind::number;
        e.number = v.numbers[i];
        e.line = v.lines[i];
        v.items.push_back(std::move(e));
      }
    } else if (v.kind == JsonValue::Kind::rows) {
      for (std::size_t r = 0; r < v.row_count(); ++r) {
        JsonValue e;
        e.kind = JsonValue::Kind::numbers;
        e.line = v.lines[r];
        for (std::size_t i = v.row_begin[r]; i < v.row_begin[r + 1]; ++i) {
          e.numbers.push_back(v.numbers[i]);
          e.lines.push_back(v.lines[r]);
        }
        v.items.push_back(std::move(e));
      }
    } else if (v.kind == JsonValue::Kind::records) {
      std::size_t t = 0;
      for (std::size_t r = 0; r < v.row_count(); ++r) {
        JsonValue e;
        e.kind = JsonValue::Kind::object;
        e.line = v.lines[r];
        for (std::size_t i = v.row_begin[r]; i < v.row_begin[r + 1]; ++i) {
          JsonValue m;
          m.line = v.lines[r];
          if (t < v.texts.size() && v.texts[t].at == i) {
            m.kind = v.texts[t].kind;
            m.boolean = v.texts[t].text == "true";
            if (m.kind == JsonValue::Kind::string) m.text = std::move(v.texts[t].text);
            ++t;
          } else {
            m.kind = std::isnan(v.numbers[i]) ? JsonValue::Kind::null : JsonValue::Kind::number;
            m.number = v.numbers[i];
          }
          e.members.emplace_back(v.keys[v.key_at(i, r)], std::move(m));
        }
        v.items.push_back(std::move(e));
      }
    }
    v.numbers.clear();
    v.lines.clear();
    v.row_begin.clear();
    v.keys.clear();
    v.key_of.clear();
    v.texts.clear();
    v.kind = JsonValue::Kind::array;
  }

  // A row of a table, "[1.5, -2, null]": its samples appended to `numbers`
  // (NaN for null) straight away, as the elements of an array of numbers
  // would be. False, with nothing read, for any other text from here: the
  // caller then reads it as a value of its own, and says what is wrong.
  bool plain_row(std::vector<double>& numbers) {
    const std::size_t pos = pos_;
    const std::int64_t line = line_;
    const std::size_t size = numbers.size();
    const auto give_up = [&] {
      pos_ = pos;
      line_ = line;
      numbers.resize(size);
      return false;
    };
    ++pos_;
    skip_blanks();
    if (literal("]")) return true;
    while (true) {
      const char c = pos_ < s_.size() ? s_[pos_] : '\0';
      if (literal("null")) {
        numbers.push_back(std::numeric_limits<double>::quiet_NaN());
      } else if (c == '-' || (c >= '0' && c <= '9') || c == 'N' || c == 'n' || c == 'I') {
        double x = 0.0;
        if (!scalar_number(x)) return give_up();
        numbers.push_back(std::isnan(x) ? std::numeric_limits<double>::quiet_NaN() : x);
      } else {
        return give_up();
      }
      skip_blanks();
      if (literal("]")) return true;
      if (!literal(",")) return give_up();
      skip_blanks();
    }
  }

  // After the first row of a table (`row_bytes` long, its samples in
  // v.numbers): room for as many more as the rest of the text would hold if
  // the rows were alike, on huge pages. A million-row table otherwise grows
  // by copies through fresh memory, whose first touch is what costs.
  void make_room_for_table(JsonValue& v, std::size_t row_bytes) {
    v.row_begin.push_back(0);
    if (v.numbers.empty()) return;  // an empty row tells nothing of the rest
    const std::size_t rows = (s_.size() - pos_) / std::max<std::size_t>(row_bytes, 1) + 2;
    std::vector<double> numbers;
    reserve_bulk(numbers, rows * v.numbers.size());
    numbers.assign(v.numbers.begin(), v.numbers.end());
    v.numbers = std::move(numbers);
    reserve_bulk(v.lines, rows);
    std::vector<std::size_t> row_begin;
    reserve_bulk(row_begin, rows + 1);
    row_begin.push_back(0);
    v.row_begin = std::move(row_begin);
  }

  // The keys of a records value while it is read: each key's index, and the
  // last row that held it (1-based, 0 for none), to find a key twice in a row.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view k) const { return std::hash<std::string_view>{}(k); }
  };
  struct RecordKeys {
    std::unordered_map<std::string, std::uint32_t, KeyHash, std::equal_to<>> index;
    std::vector<std::size_t> last_row;
  };

  // A key in double quotes; a view of the text when it holds no escape.
  bool key_text(std::string& buffer, std::string_view& key) {
    const std::size_t begin = pos_ + 1;
    std::size_t i = begin;
    while (i < s_.size() && s_[i] != '"' && s_[i] != '\\' && static_cast<unsigned char>(s_[i]) >= 0x20) ++i;
    if (i < s_.size() && s_[i] == '"') {
      key = s_.substr(begin, i - begin);
      pos_ = i + 1;
      return true;
    }
    if (!string(buffer)) return false;
    key = buffer;
    return true;
  }

  // A row as an object of samples, {"time": 0.5, "force": null, "stamp":
  // "10:00:00"}: its samples appended to v's records (NaN for null and the
  // missing texts) straight away. False, with nothing read or kept, for any
  // other text from here (a value that is no sample, a key twice, a flaw):
  // the caller then reads it as a value of its own and says what is wrong.
  bool plain_record(JsonValue& v, RecordKeys& keys) {
    const std::size_t pos = pos_;
    const std::int64_t line = line_;
    const std::size_t samples = v.numbers.size();
    const std::size_t texts = v.texts.size();
    const std::size_t known = v.keys.size();
    const std::size_t row = v.lines.size() + 1;
    const std::size_t row_start = v.numbers.size();
    const auto give_up = [&] {
      pos_ = pos;
      line_ = line;
      v.numbers.resize(samples);
      if (!v.key_of.empty()) v.key_of.resize(samples);
      v.texts.resize(texts);
      for (std::size_t k = known; k < v.keys.size(); ++k) keys.index.erase(v.keys[k]);
      v.keys.resize(known);
      keys.last_row.resize(known);
      return false;
    };
    const auto done = [&] {
      if (v.row_begin.empty()) v.row_begin.push_back(0);
      v.row_begin.push_back(v.numbers.size());
      v.lines.push_back(line);
      return true;
    };
    ++pos_;
    skip_blanks();
    if (literal("}")) return done();
    std::string buffer;
    std::uint32_t next = 0;  // rows mostly repeat the keys of the first in its order
    while (true) {
      std::string_view key;
      if (pos_ >= s_.size() || s_[pos_] != '"' || !key_text(buffer, key)) return give_up();
      std::uint32_t k = next;
      if (k >= v.keys.size() || v.keys[k] != key) {
        if (const auto it = keys.index.find(key); it != keys.index.end()) {
          k = it->second;
        } else {
          k = static_cast<std::uint32_t>(v.keys.size());
          v.keys.emplace_back(key);
          keys.index.emplace(v.keys.back(), k);
          keys.last_row.push_back(0);
        }
      }
      if (keys.last_row[k] == row) return give_up();
      keys.last_row[k] = row;
      next = k + 1;
      skip_blanks();
      if (!literal(":")) return give_up();
      skip_blanks();
      const char c = pos_ < s_.size() ? s_[pos_] : '\0';
      double x = std::numeric_limits<double>::quiet_NaN();
      if (c == '"') {
        std::string text;
        if (!string(text)) return give_up();
        if (!json_missing_text(text)) v.texts.push_back({v.numbers.size(), JsonValue::Kind::string, std::move(text)});
      } else if (literal("true") || literal("false")) {
        v.texts.push_back({v.numbers.size(), JsonValue::Kind::boolean, c == 't' ? "true" : "false"});
      } else if (literal("null")) {
      } else if (c == '-' || (c >= '0' && c <= '9') || c == 'N' || c == 'n' || c == 'I') {
        if (!scalar_number(x)) return give_up();
        if (std::isnan(x)) x = std::numeric_limits<double>::quiet_NaN();
      } else {
        return give_up();
      }
      if (!v.key_of.empty() || k != v.numbers.size() - row_start) {
        if (v.key_of.empty()) spell_out_keys(v, row_start);
        v.key_of.push_back(k);
      }
      v.numbers.push_back(x);
      skip_blanks();
      if (literal("}")) return done();
      if (!literal(",")) return give_up();
      skip_blanks();
    }
  }

  // The key of every sample so far, once a row's keys are not the first of
  // the keys in their order; the current row's samples start at `row_start`.
  static void spell_out_keys(JsonValue& v, std::size_t row_start) {
    reserve_bulk(v.key_of, v.numbers.capacity());
    for (std::size_t r = 0; r + 1 < v.row_begin.size(); ++r) {
      for (std::size_t i = v.row_begin[r]; i < v.row_begin[r + 1]; ++i) {
        v.key_of.push_back(static_cast<std::uint32_t>(i - v.row_begin[r]));
      }
    }
    for (std::size_t i = row_start; i < v.numbers.size(); ++i) {
      v.key_of.push_back(static_cast<std::uint32_t>(i - row_start));
    }
  }

  // After the first record (`row_bytes` long): room for as many more as the
  // rest of the text would hold if the rows were alike, as for a table.
  void make_room_for_records(JsonValue& v, std::size_t row_bytes) {
    const std::size_t width = std::max<std::size_t>(v.numbers.size(), 1);
    const std::size_t rows = (s_.size() - pos_) / std::max<std::size_t>(row_bytes, 1) + 2;
    const auto move_into_room = [](auto& c, std::size_t n) {
      std::remove_reference_t<decltype(c)> room;
      reserve_bulk(room, n);
      room.assign(c.begin(), c.end());
      c = std::move(room);
    };
    move_into_room(v.numbers, rows * width);
    if (!v.key_of.empty()) move_into_room(v.key_of, rows * width);
    move_into_room(v.lines, rows);
    move_into_room(v.row_begin, rows + 1);
  }

  // JSON Lines: objects of samples one after another, each a row.
  bool json_lines(JsonValue& v) {
    v.kind = JsonValue::Kind::records;
    v.line = line_;
    RecordKeys keys;
    while (pos_ < s_.size()) {
      const std::size_t start = pos_;
      const std::int64_t at = line_;
      if (s_[pos_] != '{') return fail("a line of JSON Lines must hold an object of samples");
      if (!plain_record(v, keys)) {
        JsonValue e;
        if (value(e, 1)) {
          line_ = at;
          return fail("the object is no row of samples: " + not_a_sample(e));
        }
        if (line_ == at) return false;
        // A line cut short lets its object run on into the next lines; what
        // is wrong is told of its own line.
        const std::string_view all = s_;
        const std::size_t end = all.find('\n', start);
        s_ = all.substr(0, end);
        pos_ = start;
        line_ = at;
        end_name_ = "the line";
        e = JsonValue{};
        const bool whole = value(e, 1);
        s_ = all;
        if (whole) return fail("the object is no row of samples: " + not_a_sample(e));
        return false;
      }
      if (v.lines.size() == 1) make_room_for_records(v, pos_ - start);
      skip_blanks();
    }
    return true;
  }

  // JSON Lines from here read in line-aligned pieces on the thread team,
  // each piece's rows with keys of their own, then joined in order: the keys
  // in the order they first appear, the lines counted on from the pieces
  // before. False (`v` unspecified) when the text is too short to share or a
  // piece does not read alone (an object over the lines of two pieces, or a
  // fault).
  bool json_lines_in_pieces(JsonValue& v) {
    const std::size_t begin = pos_;
    const std::size_t bytes = s_.size() - begin;
    const std::size_t pieces =
        std::min(static_cast<std::size_t>(std::max(omp_get_max_threads(), 1)), bytes / min_lines_piece_bytes);
    if (pieces < 2) return false;
    std::vector<std::size_t> bound(pieces + 1, s_.size());
    bound[0] = begin;
    for (std::size_t k = 1; k < pieces; ++k) {
      const std::size_t at = s_.find('\n', std::max(begin + k * (bytes / pieces), bound[k - 1]));
      bound[k] = at == std::string_view::npos ? s_.size() : at + 1;
    }
    std::vector<JsonValue> part(pieces);
    std::vector<std::int64_t> newlines(pieces, 0);
    std::vector<char> read(pieces, 0);
#pragma omp parallel for schedule(static, 1) num_threads(static_cast<int>(pieces))
    for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(pieces); ++i) {
      const auto k = static_cast<std::size_t>(i);
      Parser p(s_.substr(0, bound[k + 1]));
      p.pos_ = bound[k];
      p.line_ = 0;  // lines counted from the piece's start
      p.skip_blanks();
      read[k] = p.json_lines(part[k]) ? 1 : 0;
      newlines[k] = p.line_;
    }
    if (std::ranges::find(read, 0) != read.end()) return false;
    v.kind = JsonValue::Kind::records;
    v.line = line_;
    // The pieces' keys as the whole text's, and whether every row still gives
    // its keys as the first of them in their order.
    RecordKeys keys;
    std::vector<std::vector<std::uint32_t>> key_map(pieces);
    bool in_order = true;
    std::size_t samples = 0;
    std::size_t rows = 0;
    for (std::size_t k = 0; k < pieces; ++k) {
      for (const std::string& key : part[k].keys) {
        auto it = keys.index.find(key);
        if (it == keys.index.end()) {
          it = keys.index.emplace(key, static_cast<std::uint32_t>(v.keys.size())).first;
          v.keys.push_back(key);
        }
        in_order = in_order && it->second == key_map[k].size();
        key_map[k].push_back(it->second);
      }
      in_order = in_order && part[k].key_of.empty();
      samples += part[k].numbers.size();
      rows += part[k].row_count();
    }
    reserve_bulk(v.numbers, samples);
    if (!in_order) reserve_bulk(v.key_of, samples);
    reserve_bulk(v.lines, rows);
    reserve_bulk(v.row_begin, rows + 1);
    v.row_begin.push_back(0);
    std::int64_t first_line = line_;
    for (std::size_t k = 0; k < pieces; ++k) {
      JsonValue& p = part[k];
      const std::size_t offset = v.numbers.size();
      v.numbers.insert(v.numbers.end(), p.numbers.begin(), p.numbers.end());
      for (std::size_t r = 0; r < p.row_count(); ++r) {
        if (!in_order) {
          for (std::size_t i = p.row_begin[r]; i < p.row_begin[r + 1]; ++i) v.key_of.push_back(key_map[k][p.key_at(i, r)]);
        }
        v.row_begin.push_back(offset + p.row_begin[r + 1]);
        v.lines.push_back(first_line + p.lines[r]);
      }
      for (JsonValue::Text& t : p.texts) v.texts.push_back({offset + t.at, t.kind, std::move(t.text)});
      first_line += newlines[k];
      p = JsonValue{};  // freed as soon as it is joined
    }
    pos_ = s_.size();
    line_ = first_line;
    return true;
  }

  // Why an object that reads as JSON is no row of samples.
  static std::string not_a_sample(const JsonValue& e) {
    for (const auto& [k, m] : e.members) {
      if (m.kind != JsonValue::Kind::null && m.kind != JsonValue::Kind::number &&
          m.kind != JsonValue::Kind::string && m.kind != JsonValue::Kind::boolean) {
        return "\"" + k + "\" holds " + (m.kind == JsonValue::Kind::object ? "an object" : "an array");
      }
    }
    return "it nests too deep";
  }

  bool array(JsonValue& v, int depth) {
    if (depth >= max_depth) return fail("values nest deeper than 64 levels");
    ++pos_;
    // An empty array is an array of numbers without any.
    v.kind = JsonValue::Kind::numbers;
    bool first = true;
    RecordKeys keys;
    skip_blanks();
    if (literal("]")) return true;
    while (true) {
      const std::int64_t at = line_;
      const std::size_t row_start = pos_;
      const char c = pos_ < s_.size() ? s_[pos_] : '\0';
      const bool sample_start = c == '-' || (c >= '0' && c <= '9') || c == 'N' || c == 'n' || c == 'I';
      if (sample_start && (v.kind == JsonValue::Kind::numbers) && !s_.substr(pos_).starts_with("null")) {
        double x = 0.0;
        if (!scalar_number(x)) return false;
        v.numbers.push_back(std::isnan(x) ? std::numeric_limits<double>::quiet_NaN() : x);
        v.lines.push_back(at);
      } else if (c == '{' && (first || v.kind == JsonValue::Kind::records) && depth + 1 < max_depth &&
                 plain_record(v, keys)) {
        if (first) {
          v.kind = JsonValue::Kind::records;
          make_room_for_records(v, pos_ - row_start);
        }
      } else if (c == '[' && (first || v.kind == JsonValue::Kind::rows) && depth + 1 < max_depth &&
                 plain_row(v.numbers)) {
        if (first) make_room_for_table(v, pos_ - row_start);
        v.kind = JsonValue::Kind::rows;
        v.row_begin.push_back(v.numbers.size());
        v.lines.push_back(at);
      } else {
        JsonValue e;
        if (!value(e, depth + 1)) return false;
        const bool missing = e.kind == JsonValue::Kind::null ||
                             (e.kind == JsonValue::Kind::string && json_missing_text(e.text));
        if (v.kind == JsonValue::Kind::numbers && (missing || e.kind == JsonValue::Kind::number)) {
          v.numbers.push_back(missing ? std::numeric_limits<double>::quiet_NaN() : e.number);
          v.lines.push_back(at);
        } else if (e.kind == JsonValue::Kind::numbers && (first || v.kind == JsonValue::Kind::rows)) {
          if (first) v.row_begin.push_back(0);
          v.kind = JsonValue::Kind::rows;
          v.numbers.insert(v.numbers.end(), e.numbers.begin(), e.numbers.end());
          v.row_begin.push_back(v.numbers.size());
          v.lines.push_back(at);
        } else {
          if (v.kind != JsonValue::Kind::array) widen(v);
          v.items.push_back(std::move(e));
        }
      }
      first = false;
      skip_blanks();
      if (literal("]")) return true;
      if (!literal(",")) return fail("a ',' or ']' must follow an element");
      skip_blanks();
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::int64_t line_ = 1;
  std::string cause_;
  std::string_view end_name_ = "the document";  // what ends where the text does, for messages
};

}  // namespace

bool json_missing_text(std::string_view text) {
  return text.empty() || text == "NaN" || text == "nan" || text == "null";
}

bool parse_json(std::string_view text, JsonValue& root, std::string& error) {
  root = JsonValue{};
  return Parser(text).document(root, error);
}

}  // namespace rig::import
