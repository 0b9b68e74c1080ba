#include "import/recording_writer.h"

#include "import/bulk_reserve.h"

#include <omp.h>

#include <algorithm>
#include <charconv>
#include <cmath>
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
  return std::to_chars(p, p + 32, v).ptr;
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
// `max_row_bytes` a row: made in pieces on the thread team and joined in
// order, so the bytes are the same for any number of threads.
template <class PutRow>
std::string join_rows(std::string_view head, std::size_t rows, std::size_t row_bytes, std::size_t max_row_bytes,
                      const PutRow& put_row) {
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
  if (pieces == 1) return std::move(texts.front());
  std::size_t total = 0;
  for (const std::string& t : texts) total += t.size();
  std::string text;
  reserve_bulk(text, total);
  for (std::string& t : texts) {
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

std::string format_recording(const ImportedLog& log) {
  // Eight values of at most 24 characters, seven commas and a line end.
  return join_rows({}, log.rows(), 72, role_count * 25, [&](std::size_t i, char* p) {
    for (std::size_t r = 0; r < role_count; ++r) {
      if (r > 0) *p++ = ',';
      p = put_value(p, log.channel[r][i]);
    }
    *p++ = '\n';
    return p;
  });
}

std::string format_provenance(const ImportedLog& log) {
  std::vector<std::string> names;
  std::size_t longest = 0;
  for (const std::string& f : log.files) {
    names.push_back(csv_field(f) + ",");
    longest = std::max(longest, names.back().size());
  }
  // Two numbers of at most 20 digits, a comma and a line end beside the name.
  return join_rows("line,file,file_line\n", log.rows(), 40, longest + 48, [&](std::size_t i, char* p) {
           p = std::to_chars(p, p + 24, i + 1).ptr;
           *p++ = ',';
           const std::string& name = names[static_cast<std::size_t>(log.source[i].file)];
           p = std::copy(name.begin(), name.end(), p);
           p = std::to_chars(p, p + 24, log.source[i].line).ptr;
           *p++ = '\n';
           return p;
         });
}

}  // namespace rig::import
