# The bookmarks runner's readers of Firefox's profile list and of Chromium's Bookmarks file.
if(TARGET bookmarksrunner_core)
    tern5_fuzz_target(firefoxprofiles LIBS bookmarksrunner_core)
    tern5_fuzz_target(chromiumbookmarks LIBS bookmarksrunner_core)
endif()
