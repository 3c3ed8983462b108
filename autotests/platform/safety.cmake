# Nothing from outside blocks, floods the log or loses state: files of others opened without
# blocking, a peer's repeated faults logged once with a count, state set aside while it is locked.

tern5_add_test(tst_untrustedfiles SOURCES platform/tst_untrustedfiles.cpp)

tern5_add_test(tst_warninglimiter SOURCES platform/tst_warninglimiter.cpp LIBS Tern5::RunnerPrivate DBUS)

# The session child of the state writers' test, run while another process holds the lock.
tern5_add_test(tst_statelocked SOURCES platform/tst_statelocked.cpp TIMEOUT 600)
target_compile_definitions(tst_statelocked PRIVATE STATEWRITER_CHILD="$<TARGET_FILE:statewriter_child>")
add_dependencies(tst_statelocked statewriter_child)

# Icon files named by matches, drawn by the QML model's image provider.
tern5_add_test(tst_untrustedicons SOURCES platform/tst_untrustedicons.cpp LIBS runnermodel Qt5::Gui Qt5::Qml)
