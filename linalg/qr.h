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

// The same factorisation on caller-owned storage: a holds the m x n matrix
// column-major (at least m * n elements), tau at least min(m, n) elements,
// jpvt at least n. tau is zeroed and jpvt set to 1 .. n before factoring.
// The fits use this on their own small matrices.
void qr_pivoted(std::span<double> a, std::int32_t m, std::int32_t n, std::span<double> tau,
                std::span<std::int32_t> jpvt);

// Elementary reflector H = I - tau v v' with H' (alpha; x) = (beta; 0).
// x holds the k - 1 elements below alpha and is overwritten with the
// essential part of v (v[0] = 1 is implicit); alpha becomes beta.
// Returns tau (0.0 when x is already zero, H then being the identity).
double make_reflector(std::int32_t k, double& alpha, std::span<double> x);

// C := (I - tau v v') C for the k x nc block C stored column-major with
// leading dimension ldc starting at c[0]; k = v.size(), v[0] = 1.
// work needs nc elements.
void apply_reflector(std::span<const double> v, double tau, std::span<double> c, std::int32_t ldc,
                     std::int32_t nc, std::span<double> work);

}  // namespace rig::linalg
