# The applications runner: its logic driven directly (fixtures in data/applications), launches of
# real processes, and the plugin loaded from the build tree's plugin folder.
tern5_add_test(tst_applications SOURCES tst_applications.cpp LIBS applicationsrunner_core TIMEOUT 300)
target_compile_definitions(tst_applications PRIVATE TERN5_BUILD_PLUGIN_DIR="${TERN5_BUILD_PLUGIN_DIR}")
add_dependencies(tst_applications applicationsrunner)
tern5_add_test(tst_desktopexec SOURCES tst_desktopexec.cpp LIBS applicationsrunner_core)
