# The session driver with a test runner linked in statically ("tern5test/delayrunner").
tern5_add_plugin(delayrunner STATIC NAMESPACE tern5test JSON support/runners/delayrunner.json SOURCES support/runners/delayrunner.cpp)
target_link_libraries(delayrunner PUBLIC Tern5::Runner)
target_include_directories(delayrunner PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/support/runners)
tern5_add_test(tst_runnermanager SOURCES manager/tst_runnermanager.cpp LIBS delayrunner TIMEOUT 600)
target_link_libraries(tst_runnermanager PRIVATE Tern5::RunnerPrivate)
tern5_add_test(tst_runnerstate SOURCES manager/tst_runnerstate.cpp LIBS delayrunner samplerunner TIMEOUT 600)
tern5_add_test(tst_runnerjobs SOURCES manager/tst_runnerjobs.cpp LIBS delayrunner Tern5::RunnerPrivate)
# One worker for the whole process: a query that starts nothing, and jobs left queued by a manager that went.
tern5_add_test(tst_querylifecycle SOURCES manager/tst_querylifecycle.cpp LIBS delayrunner)
# A query's completion, suspended runners included, and the thread its changes arrive on.
tern5_add_test(tst_querycomplete SOURCES manager/tst_querycomplete.cpp LIBS delayrunner)

# Discovery and loading: a plugin folder of the build tree with good and bad runner plugins.
set(TERN5_LOADTEST_PATH ${CMAKE_CURRENT_BINARY_DIR}/loadtest)
foreach(plugin offrunner wrongclass unknownapi)
    tern5_add_plugin(loadtest_${plugin} JSON support/runners/${plugin}.json SOURCES support/runners/${plugin}.cpp
        OUTPUT_DIRECTORY ${TERN5_LOADTEST_PATH}/tern5/findra)
    target_link_libraries(loadtest_${plugin} PRIVATE Tern5::Runner)
endforeach()
file(WRITE ${TERN5_LOADTEST_PATH}/tern5/findra/libjunk.so "not a library\n")
tern5_add_test(tst_runnerloading SOURCES manager/tst_runnerloading.cpp DBUS TIMEOUT 600)
target_compile_definitions(tst_runnerloading PRIVATE
    TERN5_LOADTEST_PATH="${TERN5_LOADTEST_PATH}" TERN5_SAMPLE_PLUGIN_DIR="${TERN5_SAMPLE_PLUGIN_DIR}")
target_link_libraries(tst_runnerloading PRIVATE Tern5::RunnerPrivate)
add_dependencies(tst_runnerloading loadtest_offrunner loadtest_wrongclass loadtest_unknownapi sampleplugins)
tern5_add_test(tst_runneractivities SOURCES manager/tst_runneractivities.cpp LIBS delayrunner orvactivitiestestservice DBUS)
tern5_add_test(tst_matchthrottle SOURCES manager/tst_matchthrottle.cpp LIBS Tern5::RunnerPrivate)
tern5_add_test(tst_typingdelay SOURCES manager/tst_typingdelay.cpp LIBS Tern5::RunnerPrivate)

# The front end killed at random moments while it writes its state.
add_executable(statekill_child manager/statekill/statekill_child.cpp)
target_link_libraries(statekill_child PRIVATE Tern5::Runner delayrunner)
tern5_add_test(tst_statekill SOURCES manager/tst_statekill.cpp TIMEOUT 900)
target_compile_definitions(tst_statekill PRIVATE STATEKILL_CHILD="$<TARGET_FILE:statekill_child>")
add_dependencies(tst_statekill statekill_child)

# The state folder on a small file system that fills up or turns read-only (needs root to mount).
tern5_add_test(tst_statefailure SOURCES manager/tst_statefailure.cpp LIBS delayrunner)

# Several front ends writing the same state file at once, each its own launch counts.
add_executable(statewriter_child manager/statekill/statewriter_child.cpp)
target_link_libraries(statewriter_child PRIVATE Tern5::Runner delayrunner)
tern5_add_test(tst_statewriters SOURCES manager/tst_statewriters.cpp TIMEOUT 900)
target_compile_definitions(tst_statewriters PRIVATE STATEWRITER_CHILD="$<TARGET_FILE:statewriter_child>")
add_dependencies(tst_statewriters statewriter_child)

# The manager's thread makes no file-system call when a query starts: the test executable's own
# definitions of the C library's file functions count those made on the main thread.
tern5_add_test(tst_querytypethread SOURCES manager/tst_querytypethread.cpp manager/mainthreadfscalls.cpp LIBS delayrunner)
set_target_properties(tst_querytypethread PROPERTIES ENABLE_EXPORTS ON)
target_link_libraries(tst_querytypethread PRIVATE ${CMAKE_DL_LIBS})
