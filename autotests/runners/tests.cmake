# The calculator runner: its query layer and evaluator linked in directly, the engine module opened
# from the build tree, and the plugin from the build tree's plugin folder. The test runs a second
# time under a plain QCoreApplication (no clipboard) to check that the copy action does without one,
# and a third time without the engine module, as on a machine without libqalculate.
tern5_add_test(tst_calculator SOURCES runners/tst_calculator.cpp LIBS calculatorengine Qt5::Gui)
target_compile_definitions(tst_calculator PRIVATE TERN5_BUILD_PLUGIN_DIR="${TERN5_BUILD_PLUGIN_DIR}")
add_dependencies(tst_calculator calculator_plugin)
if(TARGET calculatorengine_qalculate)
    target_compile_definitions(tst_calculator PRIVATE
        CALCULATOR_ENGINE_MODULE="$<TARGET_FILE:calculatorengine_qalculate>")
else()
    target_compile_definitions(tst_calculator PRIVATE CALCULATOR_ENGINE_MODULE="")
endif()

get_test_property(tst_calculator ENVIRONMENT tst_calculator_environment)
get_test_property(tst_calculator TIMEOUT tst_calculator_timeout)
add_test(NAME tst_calculator_coreapp
    COMMAND tst_calculator -coreapp ordinaryTextLeavesEngineUnloaded pluginThroughManager copyAction)
set_tests_properties(tst_calculator_coreapp PROPERTIES
    ENVIRONMENT "${tst_calculator_environment}" TIMEOUT ${tst_calculator_timeout})
add_test(NAME tst_calculator_firstuse COMMAND tst_calculator firstQueriesWaitForTheEngine)
set_tests_properties(tst_calculator_firstuse PROPERTIES
    ENVIRONMENT "${tst_calculator_environment}" TIMEOUT ${tst_calculator_timeout})
add_test(NAME tst_calculator_fallback COMMAND tst_calculator builtinFallback values answers)
set_tests_properties(tst_calculator_fallback PROPERTIES
    ENVIRONMENT "${tst_calculator_environment};CALCULATOR_TEST_FALLBACK=1" TIMEOUT ${tst_calculator_timeout})

# The applications runner: its logic driven directly (fixtures in data/applications), launches of
# real processes, and the plugin loaded from the build tree's plugin folder.
tern5_add_test(tst_applications SOURCES runners/tst_applications.cpp LIBS applicationsrunner_core TIMEOUT 300)
target_compile_definitions(tst_applications PRIVATE TERN5_BUILD_PLUGIN_DIR="${TERN5_BUILD_PLUGIN_DIR}")
add_dependencies(tst_applications applicationsrunner)
tern5_add_test(tst_desktopexec SOURCES runners/tst_desktopexec.cpp LIBS applicationsrunner_core)

# The places runner: its logic driven directly in a home folder of the test's own, and the plugin
# loaded from the build tree's plugin folder.
tern5_add_test(tst_places SOURCES runners/tst_places.cpp LIBS placesrunner_core TIMEOUT 300)
target_compile_definitions(tst_places PRIVATE TERN5_BUILD_PLUGIN_DIR="${TERN5_BUILD_PLUGIN_DIR}")
add_dependencies(tst_places placesrunner)

# Runners with a tests fragment of their own.
foreach(runner webshortcuts sshhosts recentfiles bookmarks sessionactions commands)
    include(runners/${runner}.cmake OPTIONAL)
endforeach()
