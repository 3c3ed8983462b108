# The job queue. The test re-runs its own executable as a child process to check the shutdown at exit.
tern5_add_test(tst_taskmill SOURCES tst_taskmill.cpp)
