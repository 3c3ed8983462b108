# SSH hosts runner: match() over 500 hosts (300 aliases of a generated ~/.ssh/config, 200 known
# hosts) against a plain case-insensitive substring scan of the same names.
if(TARGET sshhosts_core)
    add_executable(bench_sshhosts runners/bench_sshhosts.cpp)
    target_link_libraries(bench_sshhosts PRIVATE sshhosts_core)
    tern5_strict_target(bench_sshhosts)
endif()
