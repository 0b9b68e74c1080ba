/*
 * Runs the shared command-line driver with the block-table analysis.
 */
#include "blocktable/block_table.h"
#include "driver/driver.h"

int main(int argc, char** argv) { return rig::driver::run(argc, argv, &rig::blocktable::analyse_matrix); }
