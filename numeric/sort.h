// Stable sorts with permutation output: a merge sort whose runs of four come
// from a comparison network fused with the NaN split, merged inside blocks of
// 256 and then bottom-up. The permutation is 1-based: idx[k] is the input
// position of the element now at k.
#pragma once

#include <cstdint>
#include <span>

#include "array/num_array.h"

namespace rig::numeric {

// Ascending, NaN entries last (in input order), stable.
void sort_ascend_idx(std::span<double> x, array::IntArray& idx);
// Descending, NaN entries first (in input order), stable.
void sort_descend_idx(std::span<double> x, array::IntArray& idx);

// Merges the adjacent sorted runs xv[offset, offset+np) and
// xv[offset+np, offset+np+nq), moving iv alongside; ties take the left run.
void merge_runs_ascend(std::span<std::int32_t> iv, std::span<double> xv, std::int32_t offset, std::int32_t np,
                       std::int32_t nq, std::span<std::int32_t> iwork, std::span<double> xwork);
void merge_runs_descend(std::span<std::int32_t> iv, std::span<double> xv, std::int32_t offset, std::int32_t np,
                        std::int32_t nq, std::span<std::int32_t> iwork, std::span<double> xwork);
// Merges a segment made of sorted runs of 2^level elements into one run.
void merge_run_pairs_ascend(std::span<std::int32_t> iv, std::span<double> xv, std::int32_t offset, std::int32_t len,
                            std::int32_t level, std::span<std::int32_t> iwork, std::span<double> xwork);
void merge_run_pairs_descend(std::span<std::int32_t> iv, std::span<double> xv, std::int32_t offset,
                             std::int32_t len, std::int32_t level, std::span<std::int32_t> iwork,
                             std::span<double> xwork);

}  // namespace rig::numeric
