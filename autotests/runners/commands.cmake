# The commands runner: how queries become commands, and the plugin behind a runner manager starting
# real processes (recording scripts in data/commands/bin put first on PATH).
tern5_add_test(tst_commands SOURCES runners/tst_commands.cpp LIBS commandsrunner_core)
target_compile_definitions(tst_commands PRIVATE TERN5_BUILD_PLUGIN_DIR="${TERN5_BUILD_PLUGIN_DIR}")
add_dependencies(tst_commands commandsrunner)
