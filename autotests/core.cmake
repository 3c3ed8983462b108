# The query model and the runner base: matches, contexts (with launch counts and query types),
# syntaxes and the runner base class.
tern5_add_test(tst_querymatch SOURCES tst_querymatch.cpp)
tern5_add_test(tst_matcher SOURCES tst_matcher.cpp)
tern5_add_test(tst_runnercontext SOURCES tst_runnercontext.cpp)
tern5_add_test(tst_runnersyntax SOURCES tst_runnersyntax.cpp)
tern5_add_test(tst_abstractrunner SOURCES tst_abstractrunner.cpp)
