# The reference remote runner service, started as a real process on the test's private session bus.
tern5_add_test(tst_sampleremote SOURCES tst_sampleremote.cpp DBUS)
target_include_directories(tst_sampleremote PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(tst_sampleremote PRIVATE SAMPLEREMOTE_PATH="$<TARGET_FILE:sampleremote>")
add_dependencies(tst_sampleremote sampleremote)
