#include "import/recording_writer.h"

#include "import/bulk_reserve.h"
#include "import/number_text.h"

#include <omp.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace rig::import {

namespace {

char* put_value(char* p, double v) {
  if (std::isnan(v)) {
    // A missing sample, whatever its sign bit: an inverted channel's NaN is
    // no different.
    for (char c : {'n', 'a', 'n'}) *p++ = c;
    return p;
  }
  return put_shortest(p, v);
}

// A line number; the readers count from 1, so the sign is never there.
char* put_line(char* p, std::int64_t line) {
  return line >= 0 ? put_count(p, static_cast<std::uint64_t>(line)) : std::to_chars(p, p + number_room, line).ptr;
}

std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
}

// `head`, then the text of rows 0 .. rows-1, each written by `put_row(i, at)`
// from `at` on (returning its end), about `row_bytes` and at most
// `max_row_bytes` a row (scratch past a row's end included): made in pieces
// on the thread team, in order, so the bytes are the same for any number of
// threads.
template <class PutRow>
std::vector<std::string> rows_in_pieces(std::string_view head, std::size_t rows, std::size_t row_bytes,
                                        std::size_t max_row_bytes, const PutRow& put_row) {
  constexpr std::size_t min_piece_rows = 1 << 14;
  const std::size_t pieces = std::clamp<std::size_t>(rows / min_piece_rows, 1,
                                                     static_cast<std::size_t>(std::max(omp_get_max_threads(), 1)));
  std::vector<std::string> texts(pieces);
  bool out_of_memory = false;
#pragma omp parallel for schedule(static, 1) if (pieces > 1) reduction(|| : out_of_memory)
  for (std::size_t k = 0; k < pieces; ++k) {
    try {
      const std::size_t first = rows / pieces * k;
      const std::size_t last = k + 1 == pieces ? rows : rows / pieces * (k + 1);
      // Rows are written straight into the text, which grows ahead of them
      // by whole blocks, so that no row pays for an append of its own.
      std::string& text = texts[k];
      reserve_bulk(text, (last - first) * row_bytes + max_row_bytes + (k == 0 ? head.size() : 0));
      text.resize(text.capacity());
      std::size_t used = 0;
      if (k == 0) used = static_cast<std::size_t>(std::ranges::copy(head, text.data()).out - text.data());
      for (std::size_t i = first; i < last; ++i) {
        if (text.size() - used < max_row_bytes) text.resize(text.size() * 2);
        used = static_cast<std::size_t>(put_row(i, text.data() + used) - text.data());
      }
      text.resize(used);
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    }
  }
  if (out_of_memory) throw std::bad_alloc();
  return texts;
}

std::string joined(std::vector<std::string> pieces) {
  if (pieces.size() == 1) return std::move(pieces.front());
  std::size_t total = 0;
  for (const std::string& t : pieces) total += t.size();
  std::string text;
  reserve_bulk(text, total);
  for (std::string& t : pieces) {
    text += t;
    std::string().swap(t);
  }
  return text;
}

}  // namespace

bool check_recording(const ImportedLog& log, std::string& error) {
  for (std::size_t r = 0; r < role_count; ++r) {
    if (log.channel[r].size() != log.rows()) {
      error = "the " + std::string(role_name(static_cast<Role>(r))) + " channel has " +
              std::to_string(log.channel[r].size()) + " values for " + std::to_string(log.rows()) + " rows";
      return false;
    }
  }
  if (log.rows() < min_recording_rows) {
    error = "the logs give " + std::to_string(log.rows()) + " rows; a recording needs at least " +
            std::to_string(min_recording_rows);
    return false;
  }
  return true;
}

std::vector<std::string> recording_pieces(const ImportedLog& log) {
  // Eight values of at most 24 characters, seven commas and a line end; the
  // last value may scribble up to number_room bytes from its start.
  return rows_in_pieces({}, log.rows(), 72, (role_count - 1) * 25 + number_room + 1, [&](std::size_t i, char* p) {
    for (std::size_t r = 0; r < role_count; ++r) {
      if (r > 0) *p++ = ',';
      p = put_value(p, log.channel[r][i]);
    }
    *p++ = '\n';
    return p;
  });
}

std::vector<std::string> provenance_pieces(const ImportedLog& log) {
  std::vector<std::string> names;
  std::size_t longest = 0;
  for (const std::string& f : log.files) {
    names.push_back(csv_field(f) + ",");
    longest = std::max(longest, names.back().size());
  }
  // Two numbers of at most 20 digits (each may scribble up to number_room
  // bytes from its start), a comma and the name.
  return rows_in_pieces("line,file,file_line\n", log.rows(), 40, longest + 2 * number_room + 2,
                        [&](std::size_t i, char* p) {
                          p = put_count(p, i + 1);
                          *p++ = ',';
                          const std::string& name = names[static_cast<std::size_t>(log.source[i].file)];
                          std::memcpy(p, name.data(), name.size());
                          p = put_line(p + name.size(), log.source[i].line);
                          *p++ = '\n';
                          return p;
                        });
}

std::string format_recording(const ImportedLog& log) { return joined(recording_pieces(log)); }

std::string format_provenance(const ImportedLog& log) { return joined(provenance_pieces(log)); }

}  // namespace rig::import
