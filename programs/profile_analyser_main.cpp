/*
 * Runs the shared command-line driver with the cycle-profile analysis.
 */
#include "analysis/profile_analysis.h"
#include "driver/driver.h"

int main(int argc, char** argv) { return rig::driver::run(argc, argv, &rig::analysis::analyse_matrix); }
