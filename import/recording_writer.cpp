#include "import/recording_writer.h"

#include "import/number_text.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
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

// Hands `head`, then the text of rows 0 .. rows-1, to `sink` a block of rows
// at a time, in order; each row is written by `put_row(i, at)` from `at` on
// (returning its end), in at most `max_row_bytes` (scratch past a row's end
// included). The blocks are made on the thread team when `on_team` (else
// on the calling thread alone), each thread in a buffer of its own that it
// reuses (fresh memory costs a page fault a page), and handed over in order
// as they are done, so the text is the same for any number of threads and
// never held whole.
template <class PutRow>
void stream_rows(std::string_view head, std::size_t rows, std::size_t max_row_bytes, const PutRow& put_row,
                 const TextSink& sink, bool on_team) {
  if (!sink(head)) return;
  // Blocks of some 300 KB of text: small enough to stay in the cache while
  // they are written, large enough that a write costs little beside them.
  constexpr std::size_t block_bytes = std::size_t{1} << 20;
  const std::size_t block_rows = std::max<std::size_t>(1, block_bytes / max_row_bytes);
  const std::size_t blocks = (rows + block_rows - 1) / block_rows;
  const auto make_block = [&](std::size_t b, char* end) {
    for (std::size_t i = b * block_rows; i < std::min(rows, (b + 1) * block_rows); ++i) end = put_row(i, end);
    return end;
  };
  // Blocks are taken in order, so every block before one that waits for
  // its turn is being made or handed over: the waits end. A thread waits
  // asleep, not spinning as the team's barriers do: on a machine whose
  // cores other programs hold, spinning threads would keep the one whose
  // turn it is from its core.
  std::atomic<std::size_t> next = 0;  // the next block to make
  std::atomic<std::size_t> turn = 0;  // the next block to hand over
  std::atomic<bool> stop = false;     // the sink refused a block, or threw
  std::exception_ptr thrown;
#pragma omp parallel if (on_team && blocks > 1)
  {
    // Without room for a buffer this thread makes no block; the others make them all.
    std::unique_ptr<char[]> buffer;
    try {
      buffer = std::make_unique_for_overwrite<char[]>(block_rows * max_row_bytes);
    } catch (const std::bad_alloc&) {
    }
    for (std::size_t b = 0; buffer && !stop && (b = next++) < blocks;) {
      char* end = make_block(b, buffer.get());
      for (std::size_t t = turn.load(); t != b; t = turn.load()) turn.wait(t);
      if (!stop) {
        try {
          if (!sink(std::string_view(buffer.get(), static_cast<std::size_t>(end - buffer.get())))) stop = true;
        } catch (...) {
          thrown = std::current_exception();
          stop = true;
        }
      }
      turn = b + 1;
      turn.notify_all();
    }
  }
  if (thrown) std::rethrow_exception(thrown);
  if (!stop && turn < blocks) throw std::bad_alloc();  // no thread had room for a block
}

// The text a maker hands over, in one string.
template <class Make>
std::string collected(const ImportedLog& log, const Make& make) {
  std::string text;
  make(log, [&](std::string_view piece) {
    text += piece;
    return true;
  });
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
    // Named first, as every other refusal of a log is.
    std::string files;
    for (const std::string& f : log.files) files += (files.empty() ? "" : ", ") + f;
    error = files + ": " + (log.files.size() == 1 ? "the log gives " : "the logs give ") +
            std::to_string(log.rows()) + " rows; a recording needs at least " + std::to_string(min_recording_rows);
    return false;
  }
  return true;
}

void make_recording(const ImportedLog& log, const TextSink& sink) {
  // Eight values of at most 24 characters, seven commas and a line end; the
  // last value may scribble up to number_room bytes from its start.
  stream_rows(
      {}, log.rows(), (role_count - 1) * 25 + number_room + 1,
      [&](std::size_t i, char* p) {
        for (std::size_t r = 0; r < role_count; ++r) {
          if (r > 0) *p++ = ',';
          p = put_value(p, log.channel[r][i]);
        }
        *p++ = '\n';
        return p;
      },
      sink, true);
}

void make_provenance(const ImportedLog& log, const TextSink& sink) {
  std::vector<std::string> names;
  std::size_t longest = 0;
  for (const std::string& f : log.files) {
    names.push_back(csv_field(f) + ",");
    longest = std::max(longest, names.back().size());
  }
  // Two numbers of at most 20 digits (each may scribble up to number_room
  // bytes from its start), a comma and the name. On one thread: the table
  // is made beside the recording, whose thread team has the cores, and costs
  // a few nanoseconds a row.
  stream_rows(
      "line,file,file_line\n", log.rows(), longest + 2 * number_room + 2,
      [&](std::size_t i, char* p) {
        p = put_count(p, i + 1);
        *p++ = ',';
        const std::string& name = names[static_cast<std::size_t>(log.source[i].file)];
        std::memcpy(p, name.data(), name.size());
        p = put_line(p + name.size(), log.source[i].line);
        *p++ = '\n';
        return p;
      },
      sink, false);
}

std::string format_recording(const ImportedLog& log) { return collected(log, make_recording); }

std::string format_provenance(const ImportedLog& log) { return collected(log, make_provenance); }

}  // namespace rig::import
