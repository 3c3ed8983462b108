# The places runner: its logic driven directly in a home folder of the test's own, and the plugin
# loaded from the build tree's plugin folder.
tern5_add_test(tst_places SOURCES tst_places.cpp LIBS placesrunner_core TIMEOUT 300)
target_compile_definitions(tst_places PRIVATE TERN5_BUILD_PLUGIN_DIR="${TERN5_BUILD_PLUGIN_DIR}")
add_dependencies(tst_places placesrunner)
