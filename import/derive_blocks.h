// Row-wise work of the derivations on the OpenMP thread team: a stretch of
// rows is cut into blocks of a fixed length, each block is worked on by one
// thread, and the caller combines the blocks' results in block order. The
// blocks do not depend on the number of threads, so neither does any result.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <span>
#include <vector>

#include "import/derive_pieces.h"

namespace rig::import {

// Rows of one block. Long enough that a block's work outweighs handing it to
// a thread many times over, short enough that eight threads share a million
// rows evenly.
inline constexpr std::size_t block_rows = std::size_t{1} << 15;

// The blocks of rows [first, end), in order: block_rows each, the last one
// shorter. None when the range is empty.
inline std::vector<Piece> row_blocks(std::size_t first, std::size_t end) {
  std::vector<Piece> blocks;
  for (std::size_t from = first; from < end; from += std::min(block_rows, end - from)) {
    blocks.push_back({from, from + std::min(block_rows, end - from)});
  }
  return blocks;
}

// Calls work(k) for k in [0, count) on the thread team (inline for a single
// item) and returns when all are done. An exception thrown by an item (out of
// memory) is thrown again here, the one of the lowest k.
template <class Work>
void for_each_item(std::size_t count, const Work& work) {
  if (count == 1) {
    work(std::size_t{0});
    return;
  }
  std::vector<std::exception_ptr> failed(count);
#pragma omp parallel for schedule(dynamic, 1) if (count > 1)
  for (std::size_t k = 0; k < count; ++k) {
    try {
      work(k);
    } catch (...) {
      failed[k] = std::current_exception();
    }
  }
  for (const std::exception_ptr& e : failed) {
    if (e) std::rethrow_exception(e);
  }
}

// work(range) for every block of rows [first, end), on the thread team; the
// results in block order.
template <class Result, class Work>
std::vector<Result> for_each_block(std::size_t first, std::size_t end, const Work& work) {
  const std::vector<Piece> blocks = row_blocks(first, end);
  std::vector<Result> results(blocks.size());
  for_each_item(blocks.size(), [&](std::size_t k) { results[k] = work(blocks[k]); });
  return results;
}

// A block of one of several pieces.
struct PieceBlock {
  std::size_t piece;  // index into the pieces
  Piece rows;         // rows of the log, within the piece
};

// The blocks of every piece, piece by piece, in order.
inline std::vector<PieceBlock> blocks_of(std::span<const Piece> pieces) {
  std::vector<PieceBlock> blocks;
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    for (const Piece& rows : row_blocks(pieces[p].first, pieces[p].end)) blocks.push_back({p, rows});
  }
  return blocks;
}

}  // namespace rig::import
