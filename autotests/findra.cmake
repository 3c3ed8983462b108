# findra, the command-line front end, run as a separate process against the sample runner plugin and
# the reference service on a private session bus; its interactive screen is driven through tmux. A
# few tests use the calculator and the Python sample service, one installs the build into a
# temporary prefix and runs the installed findra.
tern5_add_test(tst_findra SOURCES tst_findra.cpp DBUS TIMEOUT 600)
target_compile_definitions(tst_findra PRIVATE
    FINDRA_PATH="$<TARGET_FILE:findra>"
    FINDRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}/apps/findra"
    FINDRA_VERSION="${PROJECT_VERSION}"
    SAMPLEREMOTE_PATH="$<TARGET_FILE:sampleremote>"
    PYTHONREMOTE_DIR="${PROJECT_SOURCE_DIR}/samples/pythonremote"
    TERN5_BUILD_PLUGIN_DIR="${TERN5_BUILD_PLUGIN_DIR}"
    TERN5_BUILD_DIR="${CMAKE_BINARY_DIR}"
    TERN5_CMAKE_COMMAND="${CMAKE_COMMAND}")
add_dependencies(tst_findra findra sampleremote samplerunner_plugin calculator_plugin)
