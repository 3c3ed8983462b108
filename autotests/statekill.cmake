# The front end killed at random moments while it writes its state.
add_executable(statekill_child statekill/statekill_child.cpp)
target_link_libraries(statekill_child PRIVATE Tern5::Runner delayrunner)
tern5_add_test(tst_statekill SOURCES tst_statekill.cpp TIMEOUT 900)
target_compile_definitions(tst_statekill PRIVATE STATEKILL_CHILD="$<TARGET_FILE:statekill_child>")
add_dependencies(tst_statekill statekill_child)

# The state folder on a small file system that fills up or turns read-only (needs root to mount).
tern5_add_test(tst_statefailure SOURCES tst_statefailure.cpp LIBS delayrunner)

# Several front ends writing the same state file at once, each its own launch counts.
add_executable(statewriter_child statekill/statewriter_child.cpp)
target_link_libraries(statewriter_child PRIVATE Tern5::Runner delayrunner)
tern5_add_test(tst_statewriters SOURCES tst_statewriters.cpp TIMEOUT 900)
target_compile_definitions(tst_statewriters PRIVATE STATEWRITER_CHILD="$<TARGET_FILE:statewriter_child>")
add_dependencies(tst_statewriters statewriter_child)
