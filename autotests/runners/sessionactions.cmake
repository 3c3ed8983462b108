# The session actions runner: its matching and confirmation rules driven directly, and the plugin
# behind a runner manager talking to a fake login manager (fakelogind) on a system bus the test
# starts for itself; the test aborts rather than reach the machine's own system bus.
add_executable(fakelogind runners/fakelogind.cpp)
target_link_libraries(fakelogind PRIVATE Qt5::Core Qt5::DBus)
tern5_strict_target(fakelogind)

tern5_add_test(tst_sessionactions DBUS SOURCES runners/tst_sessionactions.cpp LIBS sessionactions_core Qt5::DBus)
target_compile_definitions(tst_sessionactions PRIVATE
    TERN5_BUILD_PLUGIN_DIR="${TERN5_BUILD_PLUGIN_DIR}" FAKELOGIND="$<TARGET_FILE:fakelogind>")
add_dependencies(tst_sessionactions sessionactionsrunner fakelogind)
