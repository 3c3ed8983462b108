# Decoders of the library and its runners for data from outside: the applications runner's index
# file, loaded through its cache over the test data's desktop files, and the icons of search
# providers' result metas.
if(TARGET applicationsrunner_core)
    tern5_fuzz_target(appindex LIBS applicationsrunner_core)
    if(TERN5_FUZZ)
        set(appindex_target fuzz_appindex)
    else()
        set(appindex_target replay_appindex)
    endif()
    target_compile_definitions(${appindex_target} PRIVATE
        TERN5_FUZZ_APPLICATIONS_DIR="${PROJECT_SOURCE_DIR}/autotests/data/applications")
endif()
tern5_fuzz_target(providericon LIBS Qt5::DBus Qt5::Gui)
