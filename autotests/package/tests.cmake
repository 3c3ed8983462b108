# Installing and consuming the package from outside the tree.
if(TERN5_SANITIZE)
    set(TERN5_CONSUMER_FLAGS "-fsanitize=address,undefined -fno-sanitize-recover=all")
endif()
add_test(NAME package_consumer
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package/package_test.sh ${CMAKE_BINARY_DIR}
            ${CMAKE_CURRENT_SOURCE_DIR}/package/consumer "${TERN5_CONSUMER_FLAGS}")
set_tests_properties(package_consumer PROPERTIES TIMEOUT 600
    ENVIRONMENT "ASAN_OPTIONS=halt_on_error=1;UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1;LSAN_OPTIONS=suppressions=${TERN5_LSAN_SUPPRESSIONS}")

# The installed front ends and the build tree's launcher find their runners with no QT_PLUGIN_PATH:
# those of the prefix, one built against the installed package, one in the user's plugin folder.
find_program(TERN5_XVFB Xvfb REQUIRED)
find_program(DBUS_RUN_SESSION dbus-run-session REQUIRED)
add_test(NAME package_frontends
    COMMAND ${DBUS_RUN_SESSION} -- bash ${CMAKE_CURRENT_SOURCE_DIR}/package/frontends_test.sh ${CMAKE_BINARY_DIR}
            ${CMAKE_CURRENT_SOURCE_DIR}/package/consumer "${TERN5_CONSUMER_FLAGS}" ${TERN5_XVFB})
set_tests_properties(package_frontends PROPERTIES TIMEOUT 900
    ENVIRONMENT "ASAN_OPTIONS=halt_on_error=1;UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1;LSAN_OPTIONS=suppressions=${TERN5_LSAN_SUPPRESSIONS}")
