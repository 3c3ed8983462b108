# The query model and the runner base: matches, contexts (with launch counts and query types),
# syntaxes and the runner base class.
tern5_add_test(tst_querymatch SOURCES core/tst_querymatch.cpp)
tern5_add_test(tst_matcher SOURCES core/tst_matcher.cpp)
tern5_add_test(tst_runnercontext SOURCES core/tst_runnercontext.cpp)
tern5_add_test(tst_runnersyntax SOURCES core/tst_runnersyntax.cpp)
tern5_add_test(tst_abstractrunner SOURCES core/tst_abstractrunner.cpp)

tern5_add_test(tst_contextconcurrency SOURCES core/tst_contextconcurrency.cpp TIMEOUT 600)
