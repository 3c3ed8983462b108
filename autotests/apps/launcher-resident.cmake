# The resident launcher: one process a session on the test's private bus, its window read back with
# X tools on a display of the test's own (two screens where Xephyr is installed), a Wayland run
# under a headless weston, and the GNOME hotkey commands of the manual page.
tern5_add_test(tst_launcher_resident SOURCES apps/tst_launcher_resident.cpp LIBS Qt5::Gui Qt5::DBus DBUS TIMEOUT 600)
target_compile_definitions(tst_launcher_resident PRIVATE
    LAUNCHER_PATH="$<TARGET_FILE:tern5-launcher>"
    SAMPLEREMOTE_PATH="$<TARGET_FILE:sampleremote>"
    LAUNCHER_MANUAL_PAGE="${CMAKE_SOURCE_DIR}/debian/tern5-launcher.1"
    XVFB_PATH="${TERN5_XVFB}")
add_dependencies(tst_launcher_resident tern5-launcher sampleremote)
# One test installs the build into a prefix of its own, whose service file a bus of the test's own
# reads.
target_compile_definitions(tst_launcher_resident PRIVATE
    TERN5_BUILD_DIR="${CMAKE_BINARY_DIR}"
    TERN5_CMAKE_COMMAND="${CMAKE_COMMAND}")
