# findra, the command-line front end, run as a separate process against the sample runner plugin and
# the reference service on a private session bus; its interactive screen is driven through tmux.
tern5_add_test(tst_findra SOURCES tst_findra.cpp DBUS TIMEOUT 600)
target_compile_definitions(tst_findra PRIVATE
    FINDRA_PATH="$<TARGET_FILE:findra>"
    SAMPLEREMOTE_PATH="$<TARGET_FILE:sampleremote>"
    TERN5_BUILD_PLUGIN_DIR="${TERN5_BUILD_PLUGIN_DIR}")
add_dependencies(tst_findra findra sampleremote samplerunner_plugin)
