#include "driver/runtime.h"

#include <atomic>

#include <omp.h>

namespace rig::runtime {
namespace {

// The lock exists from start-up to shut-down; nothing acquires it, but
// callers that embed the analysis may rely on its lifetime.
omp_nest_lock_t runtime_lock;
std::atomic<bool> initialized{false};

}  // namespace

void analysis_initialize() {
  if (initialized.load()) {
    omp_destroy_nest_lock(&runtime_lock);
  }
  omp_init_nest_lock(&runtime_lock);
  initialized.store(true);
}

void analysis_terminate() {
  if (initialized.load()) {
    omp_destroy_nest_lock(&runtime_lock);
  }
  initialized.store(false);
}

bool runtime_initialized() { return initialized.load(); }

}  // namespace rig::runtime
