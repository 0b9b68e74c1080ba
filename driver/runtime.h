// Process-wide values shared by the analysis routines: the NaN that marks a
// missing value, the two infinities, and the runtime start-up/shut-down pair.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

namespace rig::runtime {

// Quiet NaN with the sign bit set (bits FFF8000000000000): the same value that
// invalid arithmetic produces on x86-64, so missing values and computed NaNs
// print identically ("-nan(ind)").
inline constexpr double nan_value = std::bit_cast<double>(std::uint64_t{0xFFF8000000000000ULL});
inline constexpr double pos_inf = std::numeric_limits<double>::infinity();
inline constexpr double neg_inf = -std::numeric_limits<double>::infinity();

// True exactly when x compares unequal to itself.
constexpr bool is_nan(double x) noexcept { return x != x; }
// True for +inf and -inf; false for NaN and every finite value.
constexpr bool is_inf(double x) noexcept { return x == pos_inf || x == neg_inf; }

// Starts the runtime (creates the process-wide nestable lock); may be called
// again, which recreates the lock.
void analysis_initialize();
// Destroys the lock; the constants above stay valid.
void analysis_terminate();
// True between analysis_initialize and analysis_terminate.
bool runtime_initialized();

}  // namespace rig::runtime
