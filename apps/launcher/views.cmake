# The launcher's views: the clipboard, the placeholder letter and the theme icons for its QML.
target_sources(tern5-launcher PRIVATE ${CMAKE_CURRENT_LIST_DIR}/launcherviews.cpp)
