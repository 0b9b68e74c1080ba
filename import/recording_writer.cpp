#include "import/recording_writer.h"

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

// The text of rows 0 .. rows-1, each appended by `put_row(i, text)`: made in
// pieces on the thread team and joined in order, so the bytes are the same
// for any number of threads.
template <class PutRow>
std::string join_rows(std::size_t rows, std::size_t row_bytes, const PutRow& put_row) {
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
      texts[k].reserve((last - first) * row_bytes);
      for (std::size_t i = first; i < last; ++i) put_row(i, texts[k]);
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    }
  }
  if (out_of_memory) throw std::bad_alloc();
  if (pieces == 1) return std::move(texts.front());
  std::size_t total = 0;
  for (const std::string& t : texts) total += t.size();
  std::string text;
  text.reserve(total);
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
  return join_rows(log.rows(), 80, [&](std::size_t i, std::string& text) {
    char line[role_count * 32 + 8];
    char* p = line;
    for (std::size_t r = 0; r < role_count; ++r) {
      if (r > 0) *p++ = ',';
      p = put_value(p, log.channel[r][i]);
    }
    *p++ = '\n';
    text.append(line, p);
  });
}

std::string format_provenance(const ImportedLog& log) {
  std::vector<std::string> names;
  for (const std::string& f : log.files) names.push_back(csv_field(f) + ",");
  return "line,file,file_line\n" + join_rows(log.rows(), 40, [&](std::size_t i, std::string& text) {
           char number[24];
           text.append(number, std::to_chars(number, number + sizeof number, i + 1).ptr);
           text += ',';
           text += names[static_cast<std::size_t>(log.source[i].file)];
           text.append(number, std::to_chars(number, number + sizeof number, log.source[i].line).ptr);
           text += '\n';
         });
}

}  // namespace rig::import
