# Bookmarks runner: match over 10,000 bookmarks, against a linear contains() scan of their titles and addresses.
if(TARGET bookmarksrunner_core)
    add_executable(bench_bookmarks runners/bench_bookmarks.cpp)
    target_link_libraries(bench_bookmarks PRIVATE bookmarksrunner_core)
    tern5_strict_target(bench_bookmarks)
endif()
