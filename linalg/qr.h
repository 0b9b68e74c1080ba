// Householder QR with column pivoting: A P = Q R, pivoting by the largest
// remaining column norm (ties to the lowest index), with the reflector
// rescaling and norm-downdate rules that the fits below rely on.
#pragma once

#include <cstdint>
#include <span>

#include "array/num_array.h"

namespace rig::linalg {

// Overflow-safe Euclidean norm of x[s-1] .. x[s+k-2] (s 1-based).
double scaled_norm2(std::int32_t k, std::span<const double> x, std::int32_t s);

// Factors the m x n column-major matrix A in place: R in the upper triangle,
// reflector vectors below it. tau gets min(m, n) scalars; jpvt (extents
// [1, n]) the 1-based input column of each position.
void qr_pivoted(array::DoubleArray& A, array::DoubleArray& tau, array::IntArray& jpvt);

}  // namespace rig::linalg
