# Our provider against the manager it wraps: GetInitialResultSet + GetResultMetas from
# tern5-search-provider over the sample runners, against the same query through RunnerManager in
# the benchmark's own process. Needs a private session bus (dbus-run-session). The wait for a
# query to be done is findra's, as the provider's is.
add_executable(bench_providerservice bench_providerservice.cpp)
target_link_libraries(bench_providerservice PRIVATE Tern5::Runner Qt5::Gui Qt5::DBus)
tern5_strict_target(bench_providerservice)
target_compile_definitions(bench_providerservice PRIVATE
    TERN5_BENCH_SEARCHPROVIDER="$<TARGET_FILE:tern5-search-provider>"
    TERN5_BENCH_SAMPLEREMOTE="$<TARGET_FILE:sampleremote>"
    TERN5_BENCH_SAMPLERUNNER_PLUGIN="$<TARGET_FILE:samplerunner_plugin>")
add_dependencies(bench_providerservice tern5-search-provider sampleremote samplerunner_plugin)
