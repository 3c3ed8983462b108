# The activities client, tested against a small activities service of our own on the test's private
# session bus. That service is a static library any test can link to switch activities:
#     tern5_add_test(tst_foo SOURCES tst_foo.cpp LIBS orvactivitiestestservice DBUS)
#     #include <orvactivitiestestservice.h>
set(orvactivities_adaptor_sources)
qt5_add_dbus_adaptor(orvactivities_adaptor_sources
    ${PROJECT_SOURCE_DIR}/platform/activities/org.tern5.Activities.xml
    orvactivitiestestservice.h OrvActivities::TestService orvactivitiesadaptor OrvActivitiesAdaptor)
add_library(orvactivitiestestservice STATIC
    activities/orvactivitiestestservice.cpp
    ${orvactivities_adaptor_sources})
target_link_libraries(orvactivitiestestservice PUBLIC Tern5::Platform Qt5::DBus)
target_include_directories(orvactivitiestestservice
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/activities
    PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
tern5_strict_target(orvactivitiestestservice)

tern5_add_test(tst_orvactivities SOURCES tst_orvactivities.cpp LIBS orvactivitiestestservice DBUS)
