# Remote runner client against services that send what they should not. The private bus ends
# unanswered calls after a few seconds, which bounds the tests of services that never answer.
set(TERN5_HOSTILE_BUS_CONFIG ${CMAKE_CURRENT_SOURCE_DIR}/remote/short-timeout-session.conf)
tern5_add_test(tst_dbushostile SOURCES tst_dbushostile.cpp LIBS delayrunner Qt5::Gui
    DBUS DBUS_CONFIG ${TERN5_HOSTILE_BUS_CONFIG} TIMEOUT 240)
target_link_libraries(tst_dbushostile PRIVATE Tern5::RunnerPrivate)
target_compile_definitions(tst_dbushostile PRIVATE
    HOSTILE_SERVICE="${CMAKE_CURRENT_SOURCE_DIR}/remote/hostile_service.py"
    HOSTILE_BUS_CONFIG="${TERN5_HOSTILE_BUS_CONFIG}")
