/*
 * Tells a JSON log from delimited text, hands its bytes to the matching reader, and holds the
 * helpers that take labels apart and make messages printable. open_log settles the kind first,
 * from growing prefixes when the file is windowed, and returns a source or null. Calls to read()
 * on that source then go through the reader's own read_columns, and the messages it leaves are put
 * through one_line.
 */
#include "import/log_source.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "import/json_log.h"
#include "import/text_log.h"

namespace rig::import {

std::string_view trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string strip_brackets(std::string_view text) {
  text = trim(text);
  // Only one matching pair comes off: "[[N]]" gives "[N]", and "[N)" stays as it is.
  if (text.size() >= 2 && ((text.front() == '[' && text.back() == ']') || (text.front() == '(' && text.back() == ')'))) {
    text = trim(text.substr(1, text.size() - 2));
  }
  return std::string(text);
}

std::string lower_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void split_label(std::string_view label, std::string& name, std::string& unit) {
  label = trim(label);
  // Cleared before `label` is read, so `label` must not view the characters of `unit`.
  unit.clear();
  if (label.size() >= 2 && (label.back() == ']' || label.back() == ')')) {
    const char open = label.back() == ']' ? '[' : '(';
    const std::size_t at = label.rfind(open);
    // The last opening bracket counts: "Load (a) [N]" gives "Load (a)" and "N". A label that is
    // all bracket, such as "[N]", stays the name and has no unit.
    if (at != std::string_view::npos && at > 0) {
      unit = strip_brackets(label.substr(at));
      label = trim(label.substr(0, at));
    }
  }
  name = label;
}

namespace {

bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether the first byte of `text` that is not blank (after a byte-order
// mark) opens a JSON document; nullopt when `text` holds no such byte, or
// too few to tell. A '[' before a word other than JSON's own (true, null,
// NaN...) is a text log's section marker ("[Header]"), not an array.
std::optional<bool> opens_json(std::string_view text) {
  const std::size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  const std::size_t first = text.find_first_not_of(" \t\r\n", start);
  if (first == std::string_view::npos) return std::nullopt;
  if (text[first] != '[') return text[first] == '{';
  const std::size_t word = text.find_first_not_of(" \t\r\n", first + 1);
  if (word == std::string_view::npos) return std::nullopt;
  std::size_t end = word;
  while (end < text.size() && letter(text[end])) ++end;
  // No letter after the '[', as in "[1, 2]" or "[]", so it is an array.
  if (end == word) return true;
  // The word may go on past this prefix: "[nu" could still become "null".
  if (end == text.size()) return std::nullopt;
  static constexpr std::string_view json_words[] = {"true", "false", "null", "NaN", "nan", "Infinity"};
  return std::ranges::find(json_words, text.substr(word, end - word)) != std::end(json_words);
}

}  // namespace

std::unique_ptr<LogSource> open_log(std::string file, LogBytes bytes, std::string& error) {
  if (bytes.windowed()) {
    // A large file is peeked at: a text log reads it through windows, a
    // JSON document is read whole.
    std::string head;
    std::optional<bool> json;
    // The last n tried is at least the file size, so a file of 5000 bytes is peeked at with 4096
    // and then 8192.
    for (std::size_t n = 4096; !json && n < 2 * bytes.file_size(); n *= 2) {
      if (!bytes.first_bytes(n, head)) break;
      json = opens_json(head);
    }
    // An undecided peek or a failed read counts here too, not just JSON; only a definite text log
    // stays windowed.
    if (json != false) {
      LogBytes whole;
      if (!bytes.read_whole(whole, error)) return nullptr;
      bytes = std::move(whole);
    }
  }
  std::unique_ptr<LogSource> log;
  // A windowed file has an empty view, which gives nullopt and so goes to the text reader.
  if (opens_json(bytes.view()) == true) {
    log = JsonLog::open(std::move(file), bytes, error);
  } else {
    log = TextLog::open(std::move(file), std::move(bytes), error);
  }
  if (!log) error = one_line(error);
  return log;
}

bool LogSource::read(std::span<const std::size_t> wanted, std::optional<std::size_t> time, ColumnData& out,
                     std::vector<std::string>& notes, std::string& error) const {
  // Notes the caller already had in the list are left untouched.
  const std::size_t first_note = notes.size();
  const bool ok = read_columns(wanted, time, out, notes, error);
  for (std::size_t k = first_note; k < notes.size(); ++k) notes[k] = one_line(notes[k]);
  if (!ok) error = one_line(error);
  return ok;
}

std::string one_line(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Unsigned, so that bytes from 0x80 up pass as UTF-8 and the shift below gives an index within
    // `hex`: 0x1b becomes "\x1b".
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 0x20 && u != 0x7f) || c == '\t') {
      out += c;
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += "\\x";
      out += hex[u >> 4];
      out += hex[u & 15];
    }
  }
  return out;
}

std::string column_text(const std::vector<ColumnInfo>& columns, std::size_t c) {
  return "column " + std::to_string(c + 1) + (columns[c].label.empty() ? std::string() : " (" + columns[c].label + ")");
}

// Sizes only the values and lines; the stamps and time fields of `out` keep what they held.
void make_columns(ColumnData& out, std::size_t columns, std::size_t rows) {
  out.values.assign(columns, {});
  for (Samples& v : out.values) v.resize(rows);
  out.lines.resize(rows);
}

}  // namespace rig::import
