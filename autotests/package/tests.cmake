# Installing and consuming the package from outside the tree.
if(TERN5_SANITIZE)
    set(TERN5_CONSUMER_FLAGS "-fsanitize=address,undefined -fno-sanitize-recover=all")
endif()
add_test(NAME package_consumer
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package/package_test.sh ${CMAKE_BINARY_DIR}
            ${CMAKE_CURRENT_SOURCE_DIR}/package/consumer "${TERN5_CONSUMER_FLAGS}")
set_tests_properties(package_consumer PROPERTIES TIMEOUT 600
    ENVIRONMENT "ASAN_OPTIONS=halt_on_error=1;UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1;LSAN_OPTIONS=suppressions=${TERN5_LSAN_SUPPRESSIONS}")
