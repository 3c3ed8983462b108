# The resident launcher: Toggle to first frame, resident against a cold start, and its memory after
# ten queries against Qt Quick's floor (an empty window). Starts its own bus daemon and, where
# installed, its own Xvfb.
if(TARGET tern5-launcher)
    find_package(Qt5 5.15 REQUIRED COMPONENTS Gui Quick Qml DBus Test)
    add_executable(bench_launcher bench_launcher.cpp)
    target_link_libraries(bench_launcher PRIVATE Qt5::Gui Qt5::Quick Qt5::Qml Qt5::DBus Qt5::Test)
    tern5_strict_target(bench_launcher)
    target_compile_definitions(bench_launcher PRIVATE TERN5_BENCH_LAUNCHER="$<TARGET_FILE:tern5-launcher>")
    add_dependencies(bench_launcher tern5-launcher)
endif()
