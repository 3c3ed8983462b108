# Recent files runner: match over a list of 1,000 files, against a linear contains() scan of their names.
if(TARGET recentfilesrunner_core)
    add_executable(bench_recentfiles runners/bench_recentfiles.cpp)
    target_link_libraries(bench_recentfiles PRIVATE recentfilesrunner_core)
    tern5_strict_target(bench_recentfiles)
endif()
