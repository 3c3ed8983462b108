# The reference remote runner service, started as a real process on the test's private session bus.
tern5_add_test(tst_sampleremote SOURCES remote/tst_sampleremote.cpp DBUS)
target_link_libraries(tst_sampleremote PRIVATE Tern5::RunnerPrivate)
target_compile_definitions(tst_sampleremote PRIVATE SAMPLEREMOTE_PATH="$<TARGET_FILE:sampleremote>")
add_dependencies(tst_sampleremote sampleremote)

# The remote runner client against the reference service, and desktop-file runners in the manager;
# the hostile service for a call that is never answered, on a bus that does not end it early.
tern5_add_test(tst_dbusrunner SOURCES remote/tst_dbusrunner.cpp LIBS delayrunner DBUS)
target_link_libraries(tst_dbusrunner PRIVATE Tern5::RunnerPrivate)
target_compile_definitions(tst_dbusrunner PRIVATE SAMPLEREMOTE_PATH="$<TARGET_FILE:sampleremote>"
    TERN5_SAMPLE_PLUGIN_DIR="${TERN5_SAMPLE_PLUGIN_DIR}"
    HOSTILE_SERVICE="${CMAKE_CURRENT_SOURCE_DIR}/remote/hostile_service.py"
    SLOW_SERVICE="${CMAKE_CURRENT_SOURCE_DIR}/remote/slow_service.py")
add_dependencies(tst_dbusrunner sampleremote sampleplugins)

# The Python example service, as its desktop file installs it.
tern5_add_test(tst_pythonremote SOURCES remote/tst_pythonremote.cpp LIBS Qt5::Gui DBUS)
target_compile_definitions(tst_pythonremote PRIVATE PYTHONREMOTE_DIR="${PROJECT_SOURCE_DIR}/samples/pythonremote")

# Remote runner client against services that send what they should not. The private bus ends
# unanswered calls after a few seconds, which bounds the tests of services that never answer.
set(TERN5_HOSTILE_BUS_CONFIG ${CMAKE_CURRENT_SOURCE_DIR}/remote/short-timeout-session.conf)
tern5_add_test(tst_dbushostile SOURCES remote/tst_dbushostile.cpp LIBS delayrunner Qt5::Gui
    DBUS DBUS_CONFIG ${TERN5_HOSTILE_BUS_CONFIG} TIMEOUT 240)
target_link_libraries(tst_dbushostile PRIVATE Tern5::RunnerPrivate)
target_compile_definitions(tst_dbushostile PRIVATE
    HOSTILE_SERVICE="${CMAKE_CURRENT_SOURCE_DIR}/remote/hostile_service.py"
    HOSTILE_BUS_CONFIG="${TERN5_HOSTILE_BUS_CONFIG}")
