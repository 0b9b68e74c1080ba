#include "import/recording_writer.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

namespace rig::import {
namespace {

// A log of many blocks of rows with values of every kind a recording can
// hold: a logger's short decimals, values that need 17 digits, integers,
// zeros of both signs, huge and tiny ones, missing samples and infinities;
// two files, one of whose names needs quoting.
ImportedLog varied_log(std::size_t rows) {
  ImportedLog log;
  log.files = {"a.csv", "run 2, \"slow\".csv"};
  log.file_first_row = {0, rows / 3};
  std::mt19937_64 random(99);
  const double specials[] = {0.0, -0.0, std::numeric_limits<double>::quiet_NaN(),
                             -std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 1e300, -4.9e-324, 1e-5, 123456.0, 1e6};
  for (std::size_t i = 0; i < rows; ++i) {
    log.source.push_back({i < rows / 3 ? 0 : 1, static_cast<std::int64_t>(i * 3 + 7)});
    for (std::size_t r = 0; r < role_count; ++r) {
      double v = 0.0;
      switch (random() % 4) {
        case 0:  // a reading with up to six decimals
          v = static_cast<double>(static_cast<std::int64_t>(random() % 20'000'000) - 10'000'000) /
              std::pow(10.0, static_cast<double>(random() % 7));
          break;
        case 1:  // anything
          v = std::bit_cast<double>(random());
          break;
        case 2:  // a result of arithmetic
          v = static_cast<double>(random() % 100'000) / 7.0;
          break;
        default:
          v = specials[random() % std::size(specials)];
      }
      log.channel[r].push_back(v);
    }
  }
  return log;
}

// The texts as std::to_chars writes them, value by value: the oracle.
std::string plain_recording(const ImportedLog& log) {
  std::string text;
  char buffer[64];
  for (std::size_t i = 0; i < log.rows(); ++i) {
    for (std::size_t r = 0; r < role_count; ++r) {
      if (r > 0) text += ',';
      const double v = log.channel[r][i];
      text += std::isnan(v) ? std::string("nan") : std::string(buffer, std::to_chars(buffer, buffer + 64, v).ptr);
    }
    text += '\n';
  }
  return text;
}

std::string plain_provenance(const ImportedLog& log) {
  const std::string names[] = {"a.csv", "\"run 2, \"\"slow\"\".csv\""};
  std::string text = "line,file,file_line\n";
  for (std::size_t i = 0; i < log.rows(); ++i) {
    text += std::to_string(i + 1) + "," + names[log.source[i].file] + "," + std::to_string(log.source[i].line) + "\n";
  }
  return text;
}

// Made a block at a time on any number of threads, the texts are the ones
// the values give one by one.
TEST(RecordingWriter, TheSameTextOnAnyNumberOfThreads) {
  const ImportedLog log = varied_log(30'000);  // several blocks of rows
  const std::string recording = plain_recording(log);
  const std::string provenance = plain_provenance(log);
  const int threads = omp_get_max_threads();
  for (int team : {1, 3, 8}) {
    omp_set_num_threads(team);
    EXPECT_TRUE(format_recording(log) == recording) << team << " threads";
    EXPECT_TRUE(format_provenance(log) == provenance) << team << " threads";
  }
  omp_set_num_threads(threads);
}

// A sink that refuses a piece gets no more; one that throws has the
// exception passed on, once every thread has stopped. A team of one thread
// hands its blocks to a writing thread of their own, a larger team writes
// them itself: both stop alike.
TEST(RecordingWriter, ASinkStopsTheMaker) {
  const ImportedLog log = varied_log(30'000);
  const int threads = omp_get_max_threads();
  for (int team : {1, 4}) {
    omp_set_num_threads(team);
    int calls = 0;
    make_recording(log, [&](std::string_view) { return ++calls < 3; });
    EXPECT_EQ(calls, 3) << team << " threads";
    calls = 0;
    EXPECT_THROW(make_recording(log,
                                [&](std::string_view) -> bool {
                                  if (++calls == 2) throw std::runtime_error("disk gone");
                                  return true;
                                }),
                 std::runtime_error);
    EXPECT_EQ(calls, 2) << team << " threads";
  }
  omp_set_num_threads(threads);
}

}  // namespace
}  // namespace rig::import
