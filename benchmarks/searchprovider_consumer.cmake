# Search providers consumed as runners: 8 providers (searchproviderservice, each answering after
# 20 ms) against one, through the manager. Needs a private session bus (dbus-run-session).
add_executable(searchproviderservice searchproviderservice.cpp)
target_link_libraries(searchproviderservice PRIVATE Qt5::Core Qt5::DBus)
tern5_strict_target(searchproviderservice)
add_executable(bench_searchproviders bench_searchproviders.cpp)
target_link_libraries(bench_searchproviders PRIVATE Tern5::Runner Qt5::DBus)
tern5_strict_target(bench_searchproviders)
target_compile_definitions(bench_searchproviders PRIVATE
    TERN5_BENCH_SEARCHPROVIDERSERVICE="$<TARGET_FILE:searchproviderservice>")
add_dependencies(bench_searchproviders searchproviderservice)
