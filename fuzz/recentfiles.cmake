# The recent files runner's reader of the recently-used list (XBEL).
if(TARGET recentfilesrunner_core)
    tern5_fuzz_target(xbel LIBS recentfilesrunner_core)
endif()
