// The driver around an analysis that copies its input to its result, so the
// output holds exactly the matrix that was read. Used by the driver tests.
#include <string>
#include <vector>

#include "driver/driver.h"

namespace {

void copy_matrix(rig::array::DoubleArray&& input, const rig::driver::TextTally& /*text*/,
                 rig::array::DoubleArray& result, std::vector<std::string>& /*notes*/) {
  result.resize({input.extent(0), input.extent(1)});
  const auto from = input.all();
  const auto to = result.all();
  for (std::size_t k = 0; k < from.size(); ++k) to[k] = from[k];
}

}  // namespace

int main(int argc, char** argv) { return rig::driver::run(argc, argv, &copy_matrix); }
