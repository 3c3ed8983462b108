# The soak test: one program (soak/soak.cpp) driving a RunnerManager over the build tree's runner
# plugins and three reference services for a long time. The suite runs a 60 s variant; scripts/soak
# runs the long one (100,000 queries by default).
add_executable(soak soak/soak.cpp)
target_link_libraries(soak PRIVATE Tern5::Runner Qt5::Gui Qt5::DBus)
target_compile_definitions(soak PRIVATE
    TERN5_BUILD_PLUGIN_DIR="${TERN5_BUILD_PLUGIN_DIR}"
    SAMPLEREMOTE_PATH="$<TARGET_FILE:sampleremote>")
tern5_strict_target(soak)
# The runners it loads from the plugin folder, and the service it starts; the applications runner
# only where it is part of the build.
add_dependencies(soak sampleremote samplerunner_plugin calculator_plugin)
if(TARGET applicationsrunner)
    add_dependencies(soak applicationsrunner)
endif()

find_program(DBUS_RUN_SESSION dbus-run-session REQUIRED)
add_test(NAME tst_soak_short COMMAND ${DBUS_RUN_SESSION} -- $<TARGET_FILE:soak> --seconds 60)
# The same environment as every other test (sanitizer options, offscreen platform, logging rules).
get_test_property(tst_sampleremote ENVIRONMENT tst_soak_environment)
set_tests_properties(tst_soak_short PROPERTIES TIMEOUT 400 ENVIRONMENT "${tst_soak_environment}")
