# The derivations: the channels a log lacks (angle, rate, setting, stroke,
# temperature) and the clean-ups (clock resets, fragments, spikes).
add_library(rig_import_derive
  imported_log.h
  derive.cpp
  derive_blocks.h
  derive_stats.cpp derive_stats.h
  derive_pieces.cpp derive_pieces.h
  derive_spikes.cpp derive_spikes.h
  derive_angle.cpp derive_angle.h
  derive_angle_from_displacement.cpp derive_angle_from_displacement.h
  derive_rate.cpp derive_rate.h
  derive_setting.cpp derive_setting.h
  derive_stroke.cpp derive_stroke.h
)
target_include_directories(rig_import_derive PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(rig_import_derive PUBLIC rig_array OpenMP::OpenMP_CXX)

# Unit tests of each derivation, the blocks on the thread team against the
# serial routines and with one thread against eight, and round trips
# through block-analyser.
rig_add_test(import_derive_tests
  SOURCES derive_parts_test.cpp derive_round_trip_test.cpp derive_threads_test.cpp
  LIBS rig_import_derive rig_sim)
rig_test_runs_programs(import_derive_tests)

rig_add_benchmark(import_derive_bench SOURCES derive_bench.cpp LIBS rig_import_derive rig_sim OpenMP::OpenMP_CXX)
