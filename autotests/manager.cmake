# The session driver with a test runner linked in statically ("tern5test/delayrunner").
tern5_add_plugin(delayrunner STATIC NAMESPACE tern5test JSON runners/delayrunner.json SOURCES runners/delayrunner.cpp)
target_link_libraries(delayrunner PUBLIC Tern5::Runner)
target_include_directories(delayrunner PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/runners)
tern5_add_test(tst_runnermanager SOURCES tst_runnermanager.cpp LIBS delayrunner TIMEOUT 600)
target_link_libraries(tst_runnermanager PRIVATE Tern5::RunnerPrivate)
tern5_add_test(tst_runnerstate SOURCES tst_runnerstate.cpp LIBS delayrunner samplerunner TIMEOUT 600)
tern5_add_test(tst_runnerjobs SOURCES tst_runnerjobs.cpp LIBS delayrunner Tern5::RunnerPrivate)

# Discovery and loading: a plugin folder of the build tree with good and bad runner plugins.
set(TERN5_LOADTEST_PATH ${CMAKE_CURRENT_BINARY_DIR}/loadtest)
foreach(plugin offrunner wrongclass unknownapi)
    tern5_add_plugin(loadtest_${plugin} JSON runners/${plugin}.json SOURCES runners/${plugin}.cpp
        OUTPUT_DIRECTORY ${TERN5_LOADTEST_PATH}/tern5/findra)
    target_link_libraries(loadtest_${plugin} PRIVATE Tern5::Runner)
endforeach()
file(WRITE ${TERN5_LOADTEST_PATH}/tern5/findra/libjunk.so "not a library\n")
tern5_add_test(tst_runnerloading SOURCES tst_runnerloading.cpp DBUS TIMEOUT 600)
target_compile_definitions(tst_runnerloading PRIVATE
    TERN5_LOADTEST_PATH="${TERN5_LOADTEST_PATH}" TERN5_SAMPLE_PLUGIN_DIR="${TERN5_SAMPLE_PLUGIN_DIR}")
target_link_libraries(tst_runnerloading PRIVATE Tern5::RunnerPrivate)
add_dependencies(tst_runnerloading loadtest_offrunner loadtest_wrongclass loadtest_unknownapi sampleplugins)
tern5_add_test(tst_runneractivities SOURCES tst_runneractivities.cpp LIBS delayrunner orvactivitiestestservice DBUS)
tern5_add_test(tst_matchthrottle SOURCES tst_matchthrottle.cpp LIBS Tern5::RunnerPrivate)
