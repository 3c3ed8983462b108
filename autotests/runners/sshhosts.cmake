# The SSH hosts runner: parsing and the cached reading driven directly on a realistic ~/.ssh
# (data/sshhosts/home), and the plugin from the build tree's plugin folder, starting ssh in a
# recording stand-in for the terminal emulator (data/sshhosts/bin, first on PATH).
tern5_add_test(tst_sshhosts SOURCES runners/tst_sshhosts.cpp LIBS sshhosts_core)
target_compile_definitions(tst_sshhosts PRIVATE TERN5_BUILD_PLUGIN_DIR="${TERN5_BUILD_PLUGIN_DIR}")
add_dependencies(tst_sshhosts sshhostsrunner)
