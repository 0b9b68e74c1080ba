// STAND-IN for derive_channels until the derivations are merged; delete this
// file then. It makes only what needs no measurement (a missing temperature,
// a stroke given on the command line) and refuses a log that lacks any other
// channel, so rig-import runs on logs that hold them all.
#include <cmath>
#include <limits>

#include "import/imported_log.h"

namespace rig::import {

bool derive_channels(ImportedLog& log, const DeriveOptions& options, std::vector<std::string>& messages,
                     std::string& error) {
  if (!log.has(Role::temperature)) {
    log[Role::temperature].assign(log.rows(), std::numeric_limits<double>::quiet_NaN());
    messages.emplace_back("temperature: not in the log: written as nan");
  }
  if (!log.has(Role::stroke) && options.stroke) {
    log[Role::stroke].assign(log.rows(), *options.stroke);
    messages.emplace_back("stroke: not in the log: the given stroke");
  }
  for (std::size_t r = 0; r < role_count; ++r) {
    if (log.channel[r].empty()) {
      error = log.files.front() + ": no " + std::string(role_name(static_cast<Role>(r))) + " channel";
      return false;
    }
  }
  return true;
}

}  // namespace rig::import
