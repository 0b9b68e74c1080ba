#include "import/text_log.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "driver/file_lines.h"
#include "import/sample_text.h"
#include "import/time_stamp.h"

namespace rig::import {

namespace {

// The lines of a text. A text with a line feed anywhere ends its lines with
// LF (a CR before it dropped); one without any ends them with CR, as old
// spreadsheets wrote them. Lines are numbered from `line`.
class LineCursor {
 public:
  LineCursor(std::string_view text, char end, std::size_t pos, std::int64_t line)
      : text_(text), end_(end), pos_(pos), next_line_(line) {}

  bool next(std::string_view& line, std::int64_t& number) {
    if (pos_ >= text_.size()) return false;
    const void* hit = std::memchr(text_.data() + pos_, end_, text_.size() - pos_);
    const std::size_t end = hit == nullptr ? text_.size() : static_cast<std::size_t>(static_cast<const char*>(hit) - text_.data());
    number = next_line_++;
    line = text_.substr(pos_, end - pos_);
    if (end_ == '\n' && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos_ = end + 1;
    return true;
  }
  // Just after the line end of the last line given; one more when that
  // line ran to the end of the text without one.
  [[nodiscard]] std::size_t position() const { return pos_; }
  [[nodiscard]] static bool failed() { return false; }

 private:
  std::string_view text_;
  char end_;
  std::size_t pos_;
  std::int64_t next_line_;
};

// The same lines read from bytes [begin, end) of a file through `window`.
class WindowLines {
 public:
  WindowLines(int fd, std::size_t begin, std::size_t end, std::vector<char>& window, char line_end,
              std::int64_t line)
      : lines_(fd, begin, end, window, line_end), end_(line_end), next_line_(line) {}

  bool next(std::string_view& line, std::int64_t& number) {
    if (!lines_.next(line)) return false;
    number = next_line_++;
    if (!line.empty() && line.back() == end_) line.remove_suffix(1);
    if (end_ == '\n' && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
  }
  // A read failed or came up short: the file changed.
  [[nodiscard]] bool failed() const { return lines_.failed(); }

 private:
  driver::FileLines lines_;
  char end_;
  std::int64_t next_line_;
};

char line_end_of(std::string_view text) { return text.find('\n') == std::string_view::npos ? '\r' : '\n'; }

bool blank(char c, char delimiter) { return c == ' ' || c == '\r' || (c == '\t' && delimiter != '\t'); }

// Blank lines and comment lines carry no samples.
bool content_line(std::string_view line) {
  for (char c : line) {
    if (c != ' ' && c != '\t' && c != '\r') return c != '#';
  }
  return false;
}

// Hands each field of `line`, split at `delimiter` (' ': runs of blanks),
// to `on_field(field)`, without the blanks around it and, when quoted,
// without its quotes (a doubled quote inside stays doubled). False with
// `cause` set when a quote is not closed or text follows a closing one.
template <class OnField>
bool scan_fields(std::string_view line, char delimiter, OnField&& on_field, std::string& cause) {
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (true) {
    while (i < n && blank(line[i], delimiter)) ++i;
    if (delimiter == ' ' && i == n) return true;
    std::string_view field;
    if (i < n && line[i] == '"') {
      const std::size_t begin = ++i;
      while (true) {
        const std::size_t q = line.find('"', i);
        if (q == std::string_view::npos) {
          cause = "a quote is not closed";
          return false;
        }
        if (q + 1 < n && line[q + 1] == '"') {
          i = q + 2;
          continue;
        }
        field = line.substr(begin, q - begin);
        i = q + 1;
        break;
      }
      while (i < n && blank(line[i], delimiter)) ++i;
      if (i < n && line[i] != delimiter && delimiter != ' ') {
        cause = "text after a closing quote";
        return false;
      }
    } else {
      const std::size_t begin = i;
      if (delimiter == ' ') {
        while (i < n && !blank(line[i], delimiter)) ++i;
      } else {
        while (i < n && line[i] != delimiter) ++i;
      }
      std::size_t e = i;
      while (e > begin && blank(line[e - 1], delimiter)) --e;
      field = line.substr(begin, e - begin);
    }
    on_field(field);
    if (i >= n) return true;
    if (delimiter != ' ') ++i;  // past the delimiter; a line ending in one has one more, empty field
    if (delimiter != ' ' && i == n) {
      on_field(std::string_view());
      return true;
    }
  }
}

// The fields of `line` as scan_fields gives them.
bool split_fields(std::string_view line, char delimiter, std::vector<std::string_view>& fields, std::string& cause) {
  fields.clear();
  return scan_fields(line, delimiter, [&](std::string_view f) { fields.push_back(f); }, cause);
}

// A quoted label with its doubled quotes made single.
std::string unquote(std::string_view field) {
  std::string s;
  s.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    s += field[i];
    if (field[i] == '"' && i + 1 < field.size() && field[i + 1] == '"') ++i;
  }
  return s;
}

bool starts_like_number(std::string_view line) {
  std::size_t i = line.find_first_not_of(" \t\"");
  if (i == std::string_view::npos) return false;
  const char c = line[i];
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == ',';
}

// Which delimiter a line uses, outside quotes: a tab, else a semicolon, else
// a comma, unless the comma stands between two blank-separated numbers
// ("1,5 2,5": blanks delimit, the comma is a decimal mark). The blank
// between a timestamp's date and time ("2026-12-01 10:00:00.000,0.1") is
// no delimiter.
char detect_delimiter(std::string_view line) {
  bool tab = false;
  bool semicolon = false;
  bool comma = false;
  bool quoted = false;
  for (char c : line) {
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    tab = tab || c == '\t';
    semicolon = semicolon || c == ';';
    comma = comma || c == ',';
  }
  if (tab) return '\t';
  if (semicolon) return ';';
  if (comma) {
    std::vector<std::string_view> fields;
    std::string cause;
    if (!split_fields(line, ',', fields, cause)) return ',';
    const bool inner_blank = std::ranges::any_of(fields, [](std::string_view f) {
      TimeStamp stamp{};
      return f.find_first_of(" \t") != std::string_view::npos && f.front() != '"' && !parse_time_stamp(f, stamp);
    });
    return inner_blank ? ' ' : ',';
  }
  return ' ';
}

// A field as the head sees it: a timestamp is a sample too, so that a
// first data line of a timestamp and missing samples is no units line.
SampleKind kind_of(std::string_view field) {
  double v = 0.0;
  DecimalMark mark{};
  TimeStamp stamp{};
  const SampleKind kind = read_sample(field, v, mark);
  return kind == SampleKind::not_a_number && parse_time_stamp(field, stamp) ? SampleKind::number : kind;
}

bool any_text(const std::vector<std::string_view>& fields) {
  return std::ranges::any_of(fields, [](std::string_view f) { return kind_of(f) == SampleKind::not_a_number; });
}

bool any_number(const std::vector<std::string_view>& fields) {
  return std::ranges::any_of(fields, [](std::string_view f) { return kind_of(f) == SampleKind::number; });
}

// Field count without the empty fields a trailing delimiter leaves.
std::size_t used_fields(const std::vector<std::string_view>& fields) {
  std::size_t n = fields.size();
  while (n > 0 && fields[n - 1].empty()) --n;
  return n;
}

std::string at_line(const std::string& file, std::int64_t line) { return file + ":" + std::to_string(line) + ": "; }

std::string count_text(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// The head is searched for the table in the first this many lines that
// hold anything: enough for the metadata a logger writes before its table,
// and a bound on the bytes a windowed file's head takes (its first 64 KiB
// are doubled only until these lines, or the table, are in).
constexpr std::size_t head_search_lines = 1000;

struct HeadLine {
  std::string_view text;
  std::int64_t number;
  std::size_t end;  // just after its line end
};

// A line that looks like a row of data: it starts like a number, holds one
// and splits with `delimiter`; `width` gets its field count.
bool data_like(std::string_view line, char delimiter, std::vector<std::string_view>& fields, std::size_t& width) {
  std::string cause;
  if (!starts_like_number(line) || !split_fields(line, delimiter, fields, cause) || !any_number(fields)) return false;
  width = used_fields(fields);
  return true;
}

// The names a line holds when it holds names only (text, no number), else 0.
std::size_t names_only(std::string_view line, char delimiter, std::vector<std::string_view>& fields) {
  std::string cause;
  const bool names = split_fields(line, delimiter, fields, cause) && any_text(fields) && !any_number(fields);
  return names ? used_fields(fields) : 0;
}

// Whether a header of `names` names a data line's `fields` as the header
// check counts them: the data may add empty fields, not more.
bool names_fit(std::size_t names, const std::vector<std::string_view>& fields) {
  return names > 0 && fields.size() >= names && used_fields(fields) <= names;
}

enum class Search : std::uint8_t { found, none, more };

// Where the table's data starts among `lines`: the first line that looks
// like data, split with the delimiter it uses (`delimiter`), and has as
// many fields (`width`) as one of the next two (a damaged row may come
// between) or fits the names right before it; the last line seen stands
// alone. `more` when the lines seen end before that is known and `open`
// says more follow.
Search find_data(std::span<const HeadLine> lines, bool open, std::size_t& first, char& delimiter, std::size_t& width) {
  std::vector<std::string_view> fields;
  std::vector<std::string_view> other;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const char d = detect_delimiter(lines[i].text);
    std::size_t w = 0;
    if (!data_like(lines[i].text, d, fields, w)) continue;
    bool run = i > 0 && names_fit(names_only(lines[i - 1].text, d, other), fields);
    for (std::size_t j = i + 1; !run && j < std::min(i + 3, lines.size()); ++j) {
      std::size_t next = 0;
      run = data_like(lines[j].text, d, other, next) && next == w;
    }
    if (!run && open && i + 3 > lines.size()) return Search::more;
    if (run || i + 1 == lines.size()) {
      first = i;
      delimiter = d;
      width = w;
      return Search::found;
    }
  }
  return open ? Search::more : Search::none;
}

// Where the table whose data starts at `data` begins: at its header, a line
// of names only that fits the data, right before it or before a units
// line; at the data when there is none. A line of several names right
// before the data is its header even when they do not fit (refused where
// the counts are compared), never a preamble.
std::size_t table_start(std::span<const HeadLine> lines, std::size_t data, char delimiter) {
  std::vector<std::string_view> fields;
  std::vector<std::string_view> names;
  std::string cause;
  if (!split_fields(lines[data].text, delimiter, fields, cause)) return data;
  if (data >= 2 && names_only(lines[data - 1].text, delimiter, names) > 0 &&
      names_fit(names_only(lines[data - 2].text, delimiter, names), fields)) {
    return data - 2;
  }
  if (data >= 1) {
    const std::size_t n = names_only(lines[data - 1].text, delimiter, names);
    if (names_fit(n, fields) || n > 1) return data - 1;
  }
  return data;
}

// Whether `line`, before the table, is plainly no row of it: text without a
// number, or text among another count of fields than the table's. A line of
// numbers alone may be a damaged row and is never taken for a preamble.
bool preamble_line(std::string_view line, char delimiter, std::size_t width) {
  std::vector<std::string_view> fields;
  std::string cause;
  if (!split_fields(line, delimiter, fields, cause)) return !starts_like_number(line);  // a quote in free text
  return any_text(fields) && (!any_number(fields) || used_fields(fields) != width);
}

// What a refusal of `text` as no number adds: which timestamps are read,
// for a time column's text that looks like a time ("01.12.2026 10:00:00",
// "10:00 AM"), and that a timestamp elsewhere is read in the time column only.
std::string not_a_number_hint(std::string_view text, bool time_column) {
  if (time_column) {
    return text.find(':') == std::string_view::npos
               ? std::string()
               : ", nor a timestamp (" + std::string(time_stamp_forms) + ")";
  }
  TimeStamp stamp{};
  return parse_time_stamp(text, stamp) ? " (timestamps are read in the time column only)" : std::string();
}

}  // namespace

TextLog::Head TextLog::read_head(std::string_view text, bool whole, std::string& error) {
  columns_.clear();
  named_ = false;
  head_notes_.clear();
  head_lines_.clear();
  if (!whole && text.size() < 3) return Head::cut_short;
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
    error = file_ + ": UTF-16 text is not read; save the log as UTF-8 or plain text";
    return Head::refused;
  }
  const std::size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;

  // The lines that hold anything, up to the search's bound; `open` when the
  // bytes end before it and more may follow (a line they cut is not taken).
  std::vector<HeadLine> lines;
  LineCursor cursor(text, line_end_, start, 1);
  std::string_view line;
  std::int64_t number = 0;
  bool open = !whole;
  while (lines.size() < head_search_lines && cursor.next(line, number)) {
    if (!whole && cursor.position() > text.size()) break;
    if (content_line(line)) lines.push_back({line, number, cursor.position()});
  }
  if (lines.size() == head_search_lines) open = false;

  // The table starts at the first line as a rule: a header, a units line
  // and the first data line at most. Lines before its header (or its data)
  // are skipped only when every one of them is plainly no row of it.
  std::size_t first = 0;
  char delimiter = ',';
  std::size_t width = 0;
  const Search search = find_data(lines, open, first, delimiter, width);
  if (search == Search::more) return Head::cut_short;
  std::size_t table = 0;
  if (search == Search::found) {
    table = table_start(lines, first, delimiter);
    const bool preamble = std::all_of(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(table),
                                      [&](const HeadLine& h) { return preamble_line(h.text, delimiter, width); });
    if (!preamble) table = 0;
  }
  // Bytes that end before the head does are too few.
  if (open && lines.size() < table + 3) return Head::cut_short;
  const std::span<const HeadLine> head = std::span(lines).subspan(table, std::min<std::size_t>(lines.size() - table, 3));
  if (head.empty()) {
    error = file_ + ": no data rows";
    return Head::refused;
  }
  if (table == 0) {
    const auto sample = std::ranges::find_if(head, [](const HeadLine& h) { return starts_like_number(h.text); });
    delimiter = detect_delimiter(sample != head.end() ? sample->text : head.front().text);
  } else {
    const std::int64_t from = lines.front().number;
    const std::int64_t to = head.front().number - 1;
    head_notes_.push_back(file_ + ": " +
                          (from == to ? "line " + std::to_string(from)
                                      : "lines " + std::to_string(from) + "-" + std::to_string(to)) +
                          " before the " + (table < first ? "header" : "data") + " skipped (not part of the table)");
  }
  delimiter_ = delimiter;

  std::vector<std::string_view> fields;
  std::string cause;
  const auto split = [&](const HeadLine& h) {
    if (split_fields(h.text, delimiter, fields, cause)) return true;
    error = at_line(file_, h.number) + cause;
    return false;
  };
  if (!split(head[0])) return Head::refused;
  std::size_t data_line = 0;  // index in `head` of the first data line
  // A header holds names and no number: a first line with a number among
  // text ("0,OK,1.5") is data, and its text is refused where it is read.
  if (any_text(fields) && !any_number(fields)) {
    named_ = true;
    const std::size_t n = used_fields(fields);
    for (std::size_t c = 0; c < n; ++c) {
      ColumnInfo col;
      col.label = unquote(fields[c]);
      split_label(col.label, col.name, col.unit);
      columns_.push_back(std::move(col));
    }
    data_line = 1;
    head_lines_.assign(1, std::string(head[0].text));
    if (head.size() > 1) {
      if (!split(head[1])) return Head::refused;
      if (any_text(fields) && !any_number(fields)) {
        // A units line: "s;mm;N", "[s],[mm],[N]"; a unit here stands in for one the label lacks.
        for (std::size_t c = 0; c < std::min(fields.size(), columns_.size()); ++c) {
          if (columns_[c].unit.empty()) columns_[c].unit = strip_brackets(unquote(fields[c]));
        }
        data_line = 2;
        head_lines_.emplace_back(head[1].text);
      }
    }
  }
  if (data_line >= head.size()) {
    error = file_ + ": no data rows";
    return Head::refused;
  }
  if (!split(head[data_line])) return Head::refused;
  if (named_ && (fields.size() < columns_.size() || used_fields(fields) > columns_.size())) {
    // After a preamble, the header is not where the user looks first.
    error = at_line(file_, head[data_line].number) + std::to_string(fields.size()) + " fields, but the header " +
            (table > 0 ? "on line " + std::to_string(head[0].number) + " " : std::string()) + "names " +
            std::to_string(columns_.size()) + " columns";
    return Head::refused;
  }
  if (!named_) columns_.resize(used_fields(fields));
  // The data begins after the last line before it: the units line, the
  // header or the preamble's last line.
  data_begin_ = data_line == 0 ? (table == 0 ? start : lines[table - 1].end) : head[data_line - 1].end;
  data_first_line_ = data_line == 0 ? (table == 0 ? 1 : lines[table - 1].number + 1) : head[data_line - 1].number + 1;
  return Head::read;
}

TextLog::Head TextLog::read_file_head(std::string& error) {
  // Enough for the head of almost any log; doubled until the head fits.
  constexpr std::size_t head_bytes = std::size_t{1} << 16;
  std::string first;
  for (std::size_t n = head_bytes;; n *= 2) {
    if (!bytes_.first_bytes(n, first)) return Head::cut_short;
    const bool whole = first.size() == bytes_.file_size();
    if (n == head_bytes) {
      // A line feed anywhere makes it the line end: a file without one in
      // its first bytes is searched to its end.
      bool found = first.find('\n') != std::string::npos;
      std::size_t at = 0;
      std::vector<char> window(bytes_.reading().window_bytes);
      if (!found && !whole &&
          !driver::after_line_end(bytes_.descriptor(), first.size(), bytes_.file_size(), window, at, found)) {
        return Head::cut_short;
      }
      line_end_ = found ? '\n' : '\r';
    }
    const Head head = read_head(first, whole, error);
    if (head != Head::cut_short || whole) return head;
  }
}

std::unique_ptr<TextLog> TextLog::open(std::string file, LogBytes bytes, std::string& error) {
  std::unique_ptr<TextLog> log(new TextLog());
  log->file_ = std::move(file);
  log->bytes_ = std::move(bytes);
  if (log->bytes_.windowed()) {
    const Head head = log->read_file_head(error);
    if (head != Head::cut_short) return head == Head::read ? std::move(log) : nullptr;
    // The file changed while its head was read: it is read whole as it is now.
    LogBytes whole;
    if (!log->bytes_.read_whole(whole, error)) return nullptr;
    log->bytes_ = std::move(whole);
  }
  const std::string_view text = log->bytes_.view();
  log->line_end_ = line_end_of(text);
  return log->read_head(text, true, error) == Head::read ? std::move(log) : nullptr;
}

namespace {

// What one piece of the data lines gives: the samples of its rows, and what
// the whole file's verdict needs from it.
struct Piece {
  std::size_t first_row = 0;       // where its rows go in the whole
  std::size_t rows = 0;            // its data lines
  std::size_t damaged = 0;         // rows without the columns' field count
  std::int64_t first_damaged = 0;  // line of the first, 0 when none
  std::size_t repeated_head = 0;   // lines that repeat the header or units line
  std::int64_t first_repeated_head = 0;
  std::int64_t first_point = 0;    // first line with a decimal point, 0 when none
  std::int64_t first_comma = 0;    // first line with a decimal comma, 0 when none
  std::string error;               // the first malformed line's message
  // The time column's first sample of each kind: line (0 when none) and text.
  std::array<std::int64_t, time_kind_count> first_time_line{};
  std::array<std::string, time_kind_count> first_time_text;
  std::vector<TimeStamp> stamps;   // of its rows, once one of them has one
};

// A line of plain samples in every one of the `slot.size()` columns and
// nothing else ("0,5;-1,25;1000"), read in one pass: what scan_fields and
// read_sample give for it (the samples of the columns with a slot, and
// whether they used a decimal point or comma), without their work per field.
// False for any other line (blanks, quotes, text, missing samples,
// exponents, a field too many or too few): the caller reads that one field
// by field.
bool read_plain_line(std::string_view line, char delimiter, std::span<const std::ptrdiff_t> slot,
                     std::span<double> sample, bool& point, bool& comma) {
  if (delimiter == ' ' || slot.empty()) return false;
  const char* p = line.data();
  const char* const end = p + line.size();
  // A comma between samples is the delimiter, never a decimal mark.
  const bool decimal_comma = delimiter != ',';
  for (std::size_t c = 0; c < slot.size(); ++c) {
    double v = 0.0;
    DecimalMark mark{};
    const char* const stop = read_plain_sample(p, end, decimal_comma, v, mark);
    if (stop == nullptr) return false;
    if (c + 1 < slot.size()) {
      if (stop == end || *stop != delimiter) return false;
      p = stop + 1;
    } else if (stop != end) {
      return false;
    }
    if (slot[c] >= 0) {
      sample[static_cast<std::size_t>(slot[c])] = v;
      point = point || mark == DecimalMark::point;
      comma = comma || mark == DecimalMark::comma;
    }
  }
  return true;
}

// Where the rows of `text` begin in each of at most `wanted` pieces of
// about equal size: every piece starts at the start of a line.
std::vector<std::size_t> piece_starts(std::string_view text, std::size_t begin, char line_end, std::size_t wanted) {
  const std::size_t bytes = text.size() - begin;
  const std::size_t pieces = std::max<std::size_t>(1, std::min(wanted, bytes / min_piece_bytes));
  std::vector<std::size_t> starts{begin};
  for (std::size_t k = 1; k < pieces; ++k) {
    const std::size_t at = begin + bytes / pieces * k;
    const std::size_t end = text.find(line_end, std::max(at, starts.back()));
    if (end == std::string_view::npos) break;
    if (end + 1 < text.size()) starts.push_back(end + 1);
  }
  return starts;
}

std::size_t team_size() { return static_cast<std::size_t>(std::max(omp_get_max_threads(), 1)); }

// The data lines of a text in memory, cut into pieces; what read_pieces
// asks of the pieces of a file, which cannot change here.
class TextPieces {
 public:
  TextPieces(std::string_view text, std::size_t begin, char line_end)
      : text_(text), starts_(piece_starts(text, begin, line_end, team_size())), end_(line_end) {}
  [[nodiscard]] std::size_t count() const { return starts_.size(); }
  [[nodiscard]] static std::vector<char> window() { return {}; }
  [[nodiscard]] LineCursor lines(std::size_t k, std::int64_t first_line, std::vector<char>& /*window*/) const {
    return LineCursor(text_.substr(0, k + 1 < starts_.size() ? starts_[k + 1] : text_.size()), end_, starts_[k],
                      first_line);
  }
  static void after_pass(int /*pass*/) {}
  [[nodiscard]] static bool unchanged() { return true; }

 private:
  std::string_view text_;
  std::vector<std::size_t> starts_;
  char end_;
};

// The data lines of a windowed file from `begin` on, cut into line-aligned
// pieces, each read through a window of its own.
class FilePieces {
 public:
  FilePieces(const LogBytes& bytes, std::size_t begin, char line_end) : bytes_(bytes), end_(line_end) {
    const WindowReading& how = bytes.reading();
    const std::size_t size = bytes.file_size();
    const std::size_t pieces =
        std::max<std::size_t>(1, std::min(team_size(), (size - begin) / std::max<std::size_t>(how.piece_bytes, 1)));
    std::vector<char> window(how.window_bytes);
    if (!driver::line_aligned_pieces(bytes.descriptor(), begin, size, pieces, window, bound_, line_end)) {
      bound_.clear();
    }
  }
  // Whether the pieces could be cut (else the file changed).
  [[nodiscard]] bool cut() const { return !bound_.empty(); }
  [[nodiscard]] std::size_t count() const { return bound_.size() - 1; }
  [[nodiscard]] std::vector<char> window() const { return std::vector<char>(bytes_.reading().window_bytes); }
  [[nodiscard]] WindowLines lines(std::size_t k, std::int64_t first_line, std::vector<char>& window) const {
    return WindowLines(bytes_.descriptor(), bound_[k], bound_[k + 1], window, end_, first_line);
  }
  void after_pass(int pass) const {
    if (bytes_.reading().after_pass) bytes_.reading().after_pass(pass);
  }
  // Whether the file is still as it was when opened.
  [[nodiscard]] bool unchanged() const { return bytes_.unchanged(); }

 private:
  const LogBytes& bytes_;
  std::vector<std::size_t> bound_;
  char end_;
};

}  // namespace

// The pieces are read on the thread team: a first pass counts the lines and
// data lines of each, so that each then reads from its line number and
// writes its rows straight to their places. The result is what one reading
// from the top gives, for any number of threads. The pieces of a file are
// read twice: any sign that the file changed in between (a read that came
// up short, a piece with other data lines, other size or times at the end)
// gives `changed`, whatever else was found.
template <class Pieces>
TextLog::Outcome TextLog::read_pieces(const Pieces& source, std::span<const std::ptrdiff_t> slot,
                                      std::size_t time_column, std::size_t columns, ColumnData& out,
                                      std::vector<std::string>& notes, std::string& error) const {
  const std::size_t width = columns_.size();
  const bool timed = time_column < width;
  const std::size_t n_pieces = source.count();
  std::vector<Piece> pieces(n_pieces);
  std::vector<std::int64_t> line_ends(n_pieces, 0);
  bool failed = false;
#pragma omp parallel for schedule(static, 1) if (n_pieces > 1) reduction(|| : failed)
  for (std::size_t k = 0; k < n_pieces; ++k) {
    std::vector<char> window = source.window();
    auto cursor = source.lines(k, 0, window);
    std::string_view line;
    std::int64_t number = 0;
    // Counted in locals: the pieces' counts share cache lines.
    std::int64_t ends = 0;
    std::size_t rows = 0;
    while (cursor.next(line, number)) {
      ++ends;
      if (content_line(line)) ++rows;
    }
    line_ends[k] = ends;
    pieces[k].rows = rows;
    failed = failed || cursor.failed();
  }
  source.after_pass(1);
  if (failed) return Outcome::changed;
  std::vector<std::int64_t> first_line(n_pieces, data_first_line_);
  for (std::size_t k = 1; k < n_pieces; ++k) {
    first_line[k] = first_line[k - 1] + line_ends[k - 1];
    pieces[k].first_row = pieces[k - 1].first_row + pieces[k - 1].rows;
  }
  const std::size_t rows = pieces.back().first_row + pieces.back().rows;
  if (rows == 0) {
    if (!source.unchanged()) return Outcome::changed;
    error = file_ + ": no data rows";
    return Outcome::refused;
  }
  make_columns(out, columns, rows);

  const double missing = std::numeric_limits<double>::quiet_NaN();
#pragma omp parallel for schedule(static, 1) if (n_pieces > 1) reduction(|| : failed)
  for (std::size_t k = 0; k < n_pieces; ++k) {
    Piece& p = pieces[k];
    std::string cause;
    std::vector<char> window = source.window();
    auto cursor = source.lines(k, first_line[k], window);
    std::string_view line;
    std::int64_t number = 0;
    std::size_t row = p.first_row;
    // A file that changed since the first pass may hold more data lines
    // here than were counted: they are not written.
    const std::size_t row_end = p.first_row + p.rows;
    bool overrun = false;
    // One line's samples, kept until its field count says it is whole.
    std::vector<double> sample(columns);
    std::vector<std::string_view> fields;
    // The first sample of its kind in the time column, noted once the line is whole.
    const auto note_time = [&](TimeKind kind, std::string_view text) {
      const auto k = static_cast<std::size_t>(kind);
      if (p.first_time_line[k] != 0) return;
      p.first_time_line[k] = number;
      p.first_time_text[k] = text;
    };
    while (p.error.empty() && cursor.next(line, number)) {
      if (!content_line(line)) continue;
      if (row == row_end) {
        overrun = true;
        break;
      }
      out.lines[row] = number;
      bool point = false;
      bool comma = false;
      if (read_plain_line(line, delimiter_, slot, sample, point, comma)) {
        // Once a piece, the text of its first plain time sample, should
        // timestamps follow.
        if (timed && p.first_time_line[static_cast<std::size_t>(TimeKind::number)] == 0 &&
            split_fields(line, delimiter_, fields, cause)) {
          note_time(TimeKind::number, fields[time_column]);
        }
      } else {
        point = false;
        comma = false;
        TimeStamp stamp{0, 0, TimeKind::missing};
        SampleKind time_sample = SampleKind::missing;
        std::string_view time_text;
        std::size_t count = 0;
        bool extra = false;  // a non-empty field past the columns
        std::size_t bad = width;  // the first wanted field that is no number
        std::string_view bad_text;
        const auto on_field = [&](std::string_view f) {
          const std::size_t c = count++;
          if (c >= width) {
            extra = extra || !f.empty();
            return;
          }
          const std::ptrdiff_t s = slot[c];
          if (s < 0) return;
          DecimalMark mark{};
          double& value = sample[static_cast<std::size_t>(s)];
          const SampleKind kind = read_sample(f, value, mark);
          if (c == time_column) {
            time_sample = kind;
            time_text = f;
            if (kind == SampleKind::not_a_number && parse_time_stamp(f, stamp)) {
              value = missing;
              return;
            }
          }
          if (kind == SampleKind::not_a_number && bad == width) {
            bad = c;
            bad_text = f;
          }
          point = point || mark == DecimalMark::point;
          comma = comma || mark == DecimalMark::comma;
        };
        if (!scan_fields(line, delimiter_, on_field, cause)) {
          p.error = at_line(file_, number) + cause;
          break;
        }
        if (count < width || extra) {
          // No value on a damaged line can be trusted, numbers or not.
          if (p.damaged++ == 0) p.first_damaged = number;
          for (auto& v : out.values) v[row] = missing;
          ++row;
          continue;
        }
        if (bad < width && std::ranges::find(head_lines_, line) != head_lines_.end()) {
          // The header (or units line) again, as a logger writes it when it
          // restarts within a file: no samples, and no reason to refuse the log.
          if (p.repeated_head++ == 0) p.first_repeated_head = number;
          for (auto& v : out.values) v[row] = missing;
          ++row;
          continue;
        }
        if (bad < width) {
          p.error = at_line(file_, number) + column_text(columns_, bad) + ": '" + std::string(bad_text) + "' is not a number" +
                    not_a_number_hint(bad_text, bad == time_column);
          break;
        }
        if (stamp.kind != TimeKind::missing) {
          if (p.stamps.empty()) p.stamps.assign(p.rows, TimeStamp{0, 0, TimeKind::missing});
          p.stamps[row - p.first_row] = stamp;
          note_time(stamp.kind, time_text);
        } else if (time_sample == SampleKind::number) {
          note_time(TimeKind::number, time_text);
        }
      }
      if (point && p.first_point == 0) p.first_point = number;
      if (comma && p.first_comma == 0) p.first_comma = number;
      for (std::size_t w = 0; w < sample.size(); ++w) out.values[w][row] = sample[w];
      ++row;
    }
    failed = failed || cursor.failed() || overrun || (p.error.empty() && row != row_end);
  }
  source.after_pass(2);
  if (failed || !source.unchanged()) return Outcome::changed;

  // In order: the first malformed line is the one reported.
  std::size_t damaged = 0;
  std::int64_t first_damaged = 0;
  std::size_t repeated_head = 0;
  std::int64_t first_repeated_head = 0;
  std::int64_t first_point = 0;
  std::int64_t first_comma = 0;
  std::array<std::int64_t, time_kind_count> time_line{};
  std::array<std::string, time_kind_count> time_text;
  for (Piece& p : pieces) {
    if (!p.error.empty()) {
      error = p.error;
      return Outcome::refused;
    }
    if (first_damaged == 0) first_damaged = p.first_damaged;
    if (first_point == 0) first_point = p.first_point;
    if (first_comma == 0) first_comma = p.first_comma;
    damaged += p.damaged;
    if (first_repeated_head == 0) first_repeated_head = p.first_repeated_head;
    repeated_head += p.repeated_head;
    for (std::size_t k = 0; k < time_kind_count; ++k) {
      if (time_line[k] == 0 && p.first_time_line[k] != 0) {
        time_line[k] = p.first_time_line[k];
        time_text[k] = std::move(p.first_time_text[k]);
      }
    }
  }
  // The time column holds one kind: the kind of its first sample. The first
  // line of another kind is refused.
  const auto first_kind = [&](std::size_t except) {
    std::size_t found = 0;  // missing: none
    for (std::size_t k = 1; k < time_kind_count; ++k) {
      if (k != except && time_line[k] != 0 && (found == 0 || time_line[k] < time_line[found])) found = k;
    }
    return found;
  };
  const std::size_t kind = first_kind(0);
  const std::size_t other = first_kind(kind);
  if (other != 0) {
    error = at_line(file_, time_line[other]) + column_text(columns_, time_column) + ": " +
            kind_clash(time_text[other], static_cast<TimeKind>(other), "line " + std::to_string(time_line[kind]),
                       static_cast<TimeKind>(kind));
    return Outcome::refused;
  }
  out.time_kind = static_cast<TimeKind>(kind);
  out.time_line = time_line[kind];
  out.time_text = std::move(time_text[kind]);
  if (out.time_kind != TimeKind::missing && out.time_kind != TimeKind::number) {
    out.stamps.reserve(rows);
    for (const Piece& p : pieces) {
      if (p.stamps.empty()) {
        out.stamps.insert(out.stamps.end(), p.rows, TimeStamp{0, 0, TimeKind::missing});
      } else {
        out.stamps.insert(out.stamps.end(), p.stamps.begin(), p.stamps.end());
      }
    }
  }
  if (first_point != 0 && first_comma != 0) {
    error = at_line(file_, std::max(first_point, first_comma)) + "a decimal " +
            (first_point > first_comma ? "point" : "comma") + " where line " +
            std::to_string(std::min(first_point, first_comma)) + " has a decimal " +
            (first_point > first_comma ? "comma" : "point");
    return Outcome::refused;
  }
  if (damaged + repeated_head == rows) {
    error = damaged > 0 ? at_line(file_, first_damaged) + "no line has the " + std::to_string(width) +
                              " fields of the columns"
                        : file_ + ": no data rows";
    return Outcome::refused;
  }
  if (damaged > 0) {
    notes.push_back(file_ + ": " + count_text(damaged, "line", "lines") + " without the " + std::to_string(width) +
                    " fields of the columns (cut short or run together), first at line " +
                    std::to_string(first_damaged) + ": their samples are taken as missing");
  }
  if (repeated_head > 0) {
    notes.push_back(file_ + ": " + count_text(repeated_head, "line repeats", "lines repeat") +
                    " the header among the data (a logger's restart), first at line " +
                    std::to_string(first_repeated_head) + ": taken as rows of missing samples");
  }
  return Outcome::read;
}

bool TextLog::read_columns(std::span<const std::size_t> wanted, std::optional<std::size_t> time, ColumnData& out,
                   std::vector<std::string>& notes, std::string& error) const {
  std::vector<std::ptrdiff_t> slot(columns_.size(), -1);
  for (std::size_t k = 0; k < wanted.size(); ++k) slot[wanted[k]] = static_cast<std::ptrdiff_t>(k);
  const std::size_t time_column = time ? wanted[*time] : columns_.size();
  if (!bytes_.windowed()) {
    return read_pieces(TextPieces(bytes_.view(), data_begin_, line_end_), slot, time_column, wanted.size(), out,
                       notes, error) == Outcome::read;
  }
  const FilePieces pieces(bytes_, data_begin_, line_end_);
  const Outcome outcome =
      pieces.cut() ? read_pieces(pieces, slot, time_column, wanted.size(), out, notes, error) : Outcome::changed;
  if (outcome != Outcome::changed) return outcome == Outcome::read;
  return read_again(wanted, time, out, notes, error);
}

bool TextLog::read_again(std::span<const std::size_t> wanted, std::optional<std::size_t> time, ColumnData& out,
                         std::vector<std::string>& notes, std::string& error) const {
  // Read whole as it is now, the file gives what it holds then, unmixed;
  // its columns must be those mapped from its head before.
  LogBytes whole;
  if (!bytes_.read_whole(whole, error)) return false;
  const std::unique_ptr<TextLog> again = open(file_, std::move(whole), error);
  if (!again) return false;
  // The same head after another preamble would put the rows' lines
  // elsewhere than the note on it said.
  if (again->columns_ != columns_ || again->named_ != named_ || again->head_notes_ != head_notes_) {
    error = file_ + ": changed while it was read; try again once it is complete";
    return false;
  }
  out = ColumnData{};
  error.clear();
  return again->read(wanted, time, out, notes, error);
}

}  // namespace rig::import
