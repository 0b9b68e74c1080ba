// derive_channels: the clean-ups and derivations in the order they depend on
// each other. Pieces first (nothing may interpolate across a clock reset),
// spikes next (they would fake a bottom dead centre or a turn), then the
// angle, which every later derivation measures its turns on.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "import/derive_angle.h"
#include "import/derive_angle_from_displacement.h"
#include "import/derive_blocks.h"
#include "import/derive_pieces.h"
#include "import/derive_rate.h"
#include "import/derive_setting.h"
#include "import/derive_spikes.h"
#include "import/derive_stroke.h"
#include "import/imported_log.h"

namespace rig::import {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The analysers skip every speed of a recording whose stroke lies outside this range.
constexpr double shortest_stroke = 10.0;
constexpr double longest_stroke = 110.0;
// A measured travel this far from the given stroke is worth a warning.
constexpr double stroke_tolerance = 0.01;

// Every value `value`, in blocks on the thread team.
void fill_rows(Samples& values, double value) {
  for_each_block<char>(0, values.size(), [&](Piece rows) {
    std::fill(values.begin() + static_cast<std::ptrdiff_t>(rows.first),
              values.begin() + static_cast<std::ptrdiff_t>(rows.end), value);
    return 0;
  });
}

std::string number(double value, int digits = 6) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*g", digits, value);
  return text;
}

std::string count(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::span<double> rows_of(Samples& channel, const Piece& piece) {
  return std::span<double>(channel).subspan(piece.first, piece.rows());
}
std::span<const double> rows_of(std::span<const double> channel, const Piece& piece) {
  return channel.subspan(piece.first, piece.rows());
}

class Deriver {
 public:
  Deriver(ImportedLog& log, const DeriveOptions& options, std::vector<std::string>& messages)
      : log_(log), options_(options), messages_(messages) {}

  bool run(std::string& error);

 private:
  std::string at_row(std::size_t row) const {
    const SourceLine& s = log_.source[row];
    const std::string file =
        s.file >= 0 && static_cast<std::size_t>(s.file) < log_.files.size() ? log_.files[s.file] : "log";
    return file + ":" + std::to_string(s.line);
  }
  std::string whole_log() const { return log_.files.empty() ? std::string("log") : log_.files.front(); }
  bool fail(std::string& error, const std::string& where, const std::string& cause) const {
    error = where + ": " + cause;
    return false;
  }

  bool check_shape(std::string& error) const;
  void remove_spikes();
  void derive_angle();
  bool drop_fragments(std::string& error);
  void continue_pieces_by_turns();
  void find_turns();
  void derive_rate();
  bool derive_setting(std::string& error);
  bool derive_stroke(std::string& error);
  void fill_missing(Role role, const char* name);
  void make_room();
  Samples& new_channel(Role role, double value);
  void compact();

  ImportedLog& log_;
  const DeriveOptions& options_;
  std::vector<std::string>& messages_;
  std::vector<Piece> pieces_;
  std::vector<char> dropped_;          // per piece
  std::vector<PieceCycles> turns_;     // of the kept pieces
  std::vector<double> travels_;        // of every turn, in order
  Samples row_numbers_;                // the clock where the log has no time channel
  // Storage for each channel the log lacks, all NaN (see make_room).
  std::array<Samples, role_count> room_;
  std::span<const double> clock_;      // the time channel, or the row numbers
  bool made_angle_ = false;            // the angle did not come as a cumulative one from the log
};

bool Deriver::check_shape(std::string& error) const {
  const std::size_t n = log_.rows();
  if (n == 0) return fail(error, whole_log(), "the log has no rows");
  static constexpr const char* names[] = {"time",         "setting", "rate",        "angle",
                                          "displacement", "force",   "temperature", "stroke"};
  for (std::size_t r = 0; r < role_count; ++r) {
    if (!log_.channel[r].empty() && log_.channel[r].size() != n) {
      return fail(error, whole_log(),
                  std::string("the ") + names[r] + " channel has " + std::to_string(log_.channel[r].size()) +
                      " values for " + std::to_string(n) + " rows");
    }
  }
  if (!log_.has(Role::displacement)) return fail(error, whole_log(), "the log has no displacement channel");
  if (!log_.has(Role::force)) return fail(error, whole_log(), "the log has no force channel");
  if (options_.stroke && !(*options_.stroke > 0.0 && std::isfinite(*options_.stroke))) {
    return fail(error, whole_log(), "the stroke must be a positive number of mm, not " + number(*options_.stroke));
  }
  return true;
}

void Deriver::remove_spikes() {
  if (!options_.remove_spikes) {
    messages_.push_back("spikes: not looked for (turned off)");
    return;
  }
  std::size_t found[3] = {0, 0, 0};
  const Role roles[3] = {Role::displacement, Role::force, Role::temperature};
  std::vector<std::span<double>> spans;
  std::vector<std::size_t> channel_of;
  for (std::size_t c = 0; c < 3; ++c) {
    if (!log_.has(roles[c])) continue;
    for (const Piece& piece : pieces_) {
      spans.push_back(rows_of(log_[roles[c]], piece));
      channel_of.push_back(c);
    }
  }
  const std::vector<std::size_t> counts = mark_spikes(spans);
  for (std::size_t k = 0; k < counts.size(); ++k) found[channel_of[k]] += counts[k];
  messages_.push_back("spikes: " + count(found[0] + found[1] + found[2], "single-sample spike", "single-sample spikes") +
                      " marked as missing (displacement " + std::to_string(found[0]) + ", force " +
                      std::to_string(found[1]) + ", temperature " + std::to_string(found[2]) + ")");
}

void Deriver::derive_angle() {
  Samples& angle = log_[Role::angle];
  if (log_.has(Role::angle)) {
    AngleTraits traits = angle_traits(angle);
    if (traits.wraps) {
      for_each_item(pieces_.size(), [&](std::size_t p) { unwrap_angle(rows_of(angle, pieces_[p])); });
      messages_.push_back("angle: absolute, wrapping every turn; unwrapped into a cumulative angle");
      made_angle_ = true;
      traits.runs_backwards = angle_runs_backwards(angle);
    }
    if (traits.runs_backwards) {
      for_each_block<char>(0, angle.size(), [&](Piece rows) {
        for (double& a : rows_of(angle, rows)) a = -a;
        return 0;
      });
      messages_.push_back("angle: decreases (an encoder counting down); negated");
    }
    return;
  }
  new_channel(Role::angle, nan);
  std::size_t bottoms = 0;
  for (const Piece& piece : pieces_) {
    bottoms += angle_from_displacement(rows_of(clock_, piece), rows_of(log_[Role::displacement], piece),
                                       options_.stroke.value_or(nan), rows_of(angle, piece));
  }
  messages_.push_back("angle: none in the log; made from the displacement, locked to " +
                      count(bottoms, "bottom dead centre", "bottom dead centres") +
                      " (its smallest value in each turn), linear in time between them in steady turns and following the "
                      "slider's position in turns of a speed change");
  made_angle_ = true;
}

bool Deriver::drop_fragments(std::string& error) {
  const Samples& angle = log_[Role::angle];
  // The range of each piece's angle, from its blocks on the thread team.
  const std::vector<PieceBlock> blocks = blocks_of(pieces_);
  std::vector<std::pair<double, double>> ranges(blocks.size());
  for_each_item(blocks.size(), [&](std::size_t k) {
    double lo = INFINITY;
    double hi = -INFINITY;
    for (const double a : rows_of(angle, blocks[k].rows)) {
      lo = a < lo ? a : lo;  // false for NaN
      hi = a > hi ? a : hi;
    }
    ranges[k] = {lo, hi};
  });
  std::vector<double> lo(pieces_.size(), INFINITY);
  std::vector<double> hi(pieces_.size(), -INFINITY);
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    const std::size_t p = blocks[k].piece;
    lo[p] = ranges[k].first < lo[p] ? ranges[k].first : lo[p];
    hi[p] = ranges[k].second > hi[p] ? ranges[k].second : hi[p];
  }
  dropped_.assign(pieces_.size(), 0);
  std::size_t short_pieces = 0;
  std::size_t short_rows = 0;
  std::size_t first_short = 0;
  std::size_t turning = 0;
  for (std::size_t p = 0; p < pieces_.size(); ++p) {
    if (hi[p] - lo[p] >= 360.0) {
      ++turning;
      continue;
    }
    if (short_pieces == 0) first_short = pieces_[p].first;
    ++short_pieces;
    short_rows += pieces_[p].rows();
    dropped_[p] = options_.drop_fragments ? 1 : 0;
  }
  if (turning == 0) return fail(error, whole_log(), "no piece of the log turns through a full revolution");
  if (short_pieces == 0) {
    messages_.push_back("fragments: none (every piece turns through a full revolution)");
  } else {
    messages_.push_back(std::string("fragments: ") + count(short_pieces, "piece", "pieces") + " of " +
                        count(short_rows, "row", "rows") + " shorter than one revolution (the first at " +
                        at_row(first_short) + ") " +
                        (options_.drop_fragments ? "dropped" : "kept (dropping is turned off)"));
  }
  // An angle made here is locked to the crank's phase in every piece, so
  // whole turns carry it on from piece to piece; the analysers then see one
  // cumulative angle.
  if (made_angle_) continue_pieces_by_turns();
  return true;
}

void Deriver::continue_pieces_by_turns() {
  Samples& angle = log_[Role::angle];
  const auto known = [&](std::size_t i) { return !std::isnan(angle[i]); };
  // Each kept piece's shift follows from its first known angle and the
  // last known one before it (shifted alike); the shifts are then added on
  // the thread team. A shift that is not a finite number (a wild angle)
  // is added at once, so the last known angle is looked for afterwards.
  std::vector<double> shifts(pieces_.size(), 0.0);
  std::vector<char> shifted(pieces_.size(), 0);
  double previous = nan;
  for (std::size_t p = 0; p < pieces_.size(); ++p) {
    if (dropped_[p] != 0) continue;
    const Piece piece = pieces_[p];
    std::size_t first = piece.first;
    while (first < piece.end && !known(first)) ++first;
    if (first == piece.end) continue;
    std::size_t last = piece.end - 1;
    while (!known(last)) --last;
    if (std::isnan(previous)) {
      previous = angle[last];
      continue;
    }
    const double shift = 360.0 * std::ceil((previous - angle[first]) / 360.0);
    if (std::isfinite(shift) && std::isfinite(angle[last] + shift)) {
      shifts[p] = shift;
      shifted[p] = 1;
      previous = angle[last] + shift;
      continue;
    }
    const std::span<double> piece_angle = rows_of(angle, piece);
    continue_by_turns(piece_angle, previous);
    for (const double a : piece_angle) {
      if (!std::isnan(a)) previous = a;
    }
  }
  const std::vector<PieceBlock> blocks = blocks_of(pieces_);
  for_each_item(blocks.size(), [&](std::size_t k) {
    if (shifted[blocks[k].piece] == 0) return;
    const double shift = shifts[blocks[k].piece];
    for (double& a : rows_of(angle, blocks[k].rows)) a += shift;
  });
}

void Deriver::find_turns() {
  for (std::size_t p = 0; p < pieces_.size(); ++p) {
    if (dropped_[p] == 0) turns_.push_back({pieces_[p], {}});
  }
  for_each_item(turns_.size(), [&](std::size_t k) {
    turns_[k].cycles = find_cycles(rows_of(clock_, turns_[k].piece), rows_of(log_[Role::angle], turns_[k].piece));
  });
  travels_ = turn_travels(turns_, log_[Role::displacement]);
}

void Deriver::derive_rate() {
  const bool setpoint = log_.has(Role::rate) && log_.rate_is_setpoint;
  if (log_.has(Role::rate) && !setpoint) return;
  Samples& rate = new_channel(Role::rate, nan);
  for (const PieceCycles& pc : turns_) {
    rate_over_last_turn(rows_of(clock_, pc.piece), rows_of(log_[Role::angle], pc.piece), rows_of(rate, pc.piece));
  }
  messages_.push_back(std::string("rate: ") +
                      (setpoint ? "the log's rate is a set point, not a measured rate; "
                                : "none in the log; ") +
                      "made from the angle's slope over the last turn");
}

bool Deriver::derive_setting(std::string& error) {
  if (log_.has(Role::setting)) return true;
  new_channel(Role::setting, nan);  // every row is written below
  const SettingSummary found =
      setting_from_speeds(turns_, travels_, log_[Role::rate], log_[Role::setting]);
  if (found.speeds == 0) {
    return fail(error, whole_log(),
                "no setting channel, and no steady speed to make one from (no two consecutive turns of equal "
                "period)");
  }
  messages_.push_back("setting: none in the log; " + count(found.speeds, "speed", "speeds") +
                      " found in steady runs of turns of equal period (" +
                      count(found.steady_cycles, "turn", "turns") + "), setting = 1500 x rate; " +
                      count(found.other_cycles, "turn", "turns") +
                      " of ramps and idle stretches get setting 0, which the analysers skip");
  return true;
}

bool Deriver::derive_stroke(std::string& error) {
  const MeasuredTravel measured = measured_travel(travels_);
  const bool from_log = log_.has(Role::stroke) && !options_.stroke;
  double nominal = nan;
  if (options_.stroke) {
    nominal = *options_.stroke;
    new_channel(Role::stroke, nominal);
    messages_.push_back("stroke: " + number(nominal) + " mm as given, on every row");
  } else if (from_log) {
    for (const double s : log_[Role::stroke]) {
      if (!std::isnan(s)) {
        nominal = s;
        break;
      }
    }
  } else {
    if (std::isnan(measured.travel)) {
      return fail(error, whole_log(), "no complete turn to measure the stroke on, and no stroke given");
    }
    new_channel(Role::stroke, measured.travel);
    messages_.push_back("stroke: none given; " + number(measured.travel) + " mm, the median travel of " +
                        count(measured.turns, "turn", "turns") + ", on every row");
  }
  if (!std::isnan(nominal) && !std::isnan(measured.travel) &&
      std::fabs(measured.travel - nominal) > stroke_tolerance * nominal) {
    messages_.push_back("warning: the measured travel (" + number(measured.travel) + " mm, the median of " +
                        count(measured.turns, "turn", "turns") + ") differs from the " +
                        (from_log ? "log's stroke " : "given stroke ") + number(nominal) + " mm by " +
                        number(100.0 * std::fabs(measured.travel - nominal) / nominal, 3) + " %");
  }
  const double written = from_log ? nominal : log_[Role::stroke].front();
  if (!from_log && !(written >= shortest_stroke && written <= longest_stroke)) {
    messages_.push_back("warning: a stroke of " + number(written) + " mm is outside " + number(shortest_stroke) +
                        " to " + number(longest_stroke) + " mm; the analysers skip every speed");
  }
  return true;
}

void Deriver::fill_missing(Role role, const char* name) {
  if (log_.has(role)) return;
  if (role == Role::time && row_numbers_.size() == log_.rows()) {
    // The row numbers that stood in for the missing clock are done with:
    // their storage becomes the channel.
    clock_ = {};
    log_[role] = std::move(row_numbers_);
    fill_rows(log_[role], nan);
  } else {
    new_channel(role, nan);
  }
  messages_.push_back(std::string(name) + ": none in the log; written as nan");
}

// A channel of the log is made by writing each of its rows, and the system
// maps the pages of new storage as they are first written, which costs more
// than the writing itself. So the storage of every channel the log lacks
// (and of the row numbers) is made up front, each on a thread of its own.
void Deriver::make_room() {
  const std::size_t n = log_.rows();
  std::vector<Samples*> wanted;
  for (std::size_t r = 0; r < role_count; ++r) {
    if (!log_.has(static_cast<Role>(r)) && r != static_cast<std::size_t>(Role::time)) wanted.push_back(&room_[r]);
  }
  if (!log_.has(Role::time)) wanted.push_back(&row_numbers_);
  for_each_item(wanted.size(), [&](std::size_t k) {
    Samples& values = *wanted[k];
    if (&values == &row_numbers_) {
      values.resize(n);
      for (std::size_t i = 0; i < n; ++i) values[i] = static_cast<double>(i);
    } else {
      values.assign(n, nan);
    }
  });
}

// The channel `role` with `value` on every row, in the storage made for it
// (or the channel's own).
Samples& Deriver::new_channel(Role role, double value) {
  Samples& channel = log_[role];
  Samples& room = room_[static_cast<std::size_t>(role)];
  if (channel.size() == log_.rows() || room.size() != log_.rows()) {
    channel.assign(log_.rows(), value);
    return channel;
  }
  channel.swap(room);
  room = Samples();
  if (!std::isnan(value)) fill_rows(channel, value);  // the room is all NaN
  return channel;
}

void Deriver::compact() {
  if (std::find(dropped_.begin(), dropped_.end(), 1) == dropped_.end()) return;
  // A file's first row becomes the number of kept rows before it.
  std::vector<std::size_t> dropped_before(pieces_.size() + 1, 0);
  for (std::size_t p = 0; p < pieces_.size(); ++p) {
    dropped_before[p + 1] = dropped_before[p] + (dropped_[p] != 0 ? pieces_[p].rows() : 0);
  }
  for (std::size_t& first : log_.file_first_row) {
    const std::size_t row = std::min(first, log_.rows());
    const auto after = std::upper_bound(pieces_.begin(), pieces_.end(), row,
                                        [](std::size_t r, const Piece& piece) { return r < piece.first; });
    const auto p = static_cast<std::size_t>(after - pieces_.begin()) - 1;  // the piece that holds the row
    first = row - dropped_before[p] - (dropped_[p] != 0 ? std::min(row, pieces_[p].end) - pieces_[p].first : 0);
  }
  // The kept pieces move down over the dropped ones, every channel on a
  // thread of its own.
  const auto squeeze = [&](auto& values) {
    std::size_t out = 0;
    for (std::size_t p = 0; p < pieces_.size(); ++p) {
      if (dropped_[p] != 0) continue;
      std::copy(values.begin() + static_cast<std::ptrdiff_t>(pieces_[p].first),
                values.begin() + static_cast<std::ptrdiff_t>(pieces_[p].end),
                values.begin() + static_cast<std::ptrdiff_t>(out));
      out += pieces_[p].rows();
    }
    values.resize(out);
  };
  for_each_item(role_count + 1, [&](std::size_t c) {
    if (c < role_count) {
      squeeze(log_.channel[c]);
    } else {
      squeeze(log_.source);
    }
  });
}

bool Deriver::run(std::string& error) {
  if (!check_shape(error)) return false;
  const bool has_time = log_.has(Role::time);
  const bool needs_time = !log_.has(Role::angle) || !log_.has(Role::rate) || log_.rate_is_setpoint ||
                          !log_.has(Role::setting);
  if (needs_time && !has_time) {
    return fail(error, whole_log(),
                "the log has no time channel, which the missing angle, rate or setting must be made from");
  }
  const PieceSplit split = split_into_pieces(log_[Role::time], log_.file_first_row, log_.rows(),
                                             options_.split_clock_resets);
  pieces_ = split.pieces;
  if (split.clock_resets == 0) {
    messages_.push_back("clock resets: none");
  } else if (options_.split_clock_resets) {
    messages_.push_back("clock resets: " + std::to_string(split.clock_resets) +
                        " (the time jumps back; the first at " + at_row(split.first_reset) +
                        "); the log is cut at each into pieces");
  } else if (needs_time) {
    return fail(error, at_row(split.first_reset),
                "the time jumps back (a clock reset), and cutting the log there is turned off");
  } else {
    messages_.push_back("clock resets: " + std::to_string(split.clock_resets) + " (the first at " +
                        at_row(split.first_reset) + "), left as they are (cutting is turned off)");
  }
  make_room();
  clock_ = has_time ? std::span<const double>(log_[Role::time]) : std::span<const double>(row_numbers_);

  remove_spikes();
  derive_angle();
  if (!drop_fragments(error)) return false;
  find_turns();
  derive_rate();
  if (!derive_setting(error)) return false;
  if (!derive_stroke(error)) return false;
  fill_missing(Role::temperature, "temperature");
  fill_missing(Role::time, "time");
  compact();
  return true;
}

}  // namespace

bool derive_channels(ImportedLog& log, const DeriveOptions& options, std::vector<std::string>& messages,
                     std::string& error) {
  Deriver deriver(log, options, messages);
  return deriver.run(error);
}

}  // namespace rig::import
