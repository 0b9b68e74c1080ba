#include "import/recording_writer.h"

#include <charconv>
#include <cmath>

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
  std::string text;
  text.reserve(log.rows() * 64);
  char line[role_count * 32 + 8];
  for (std::size_t i = 0; i < log.rows(); ++i) {
    char* p = line;
    for (std::size_t r = 0; r < role_count; ++r) {
      if (r > 0) *p++ = ',';
      p = put_value(p, log.channel[r][i]);
    }
    *p++ = '\n';
    text.append(line, p);
  }
  return text;
}

std::string format_provenance(const ImportedLog& log) {
  std::vector<std::string> names;
  for (const std::string& f : log.files) names.push_back(csv_field(f) + ",");
  std::string text = "line,file,file_line\n";
  text.reserve(text.size() + log.rows() * 32);
  char number[24];
  for (std::size_t i = 0; i < log.rows(); ++i) {
    text.append(number, std::to_chars(number, number + sizeof number, i + 1).ptr);
    text += ',';
    text += names[static_cast<std::size_t>(log.source[i].file)];
    text.append(number, std::to_chars(number, number + sizeof number, log.source[i].line).ptr);
    text += '\n';
  }
  return text;
}

}  // namespace rig::import
