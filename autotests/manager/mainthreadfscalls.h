#ifndef MAINTHREADFSCALLS_H
#define MAINTHREADFSCALLS_H

// Counts the file-system calls the process's main thread makes while counting is on: the stat,
// statx, access, open, opendir, readlink and realpath calls that Qt and the C library make by
// path. Linked into a test executable, whose own definitions of those functions come before the C
// library's for every library of the process; each passes the call on to the next definition.

#ifdef __cplusplus
extern "C" {
#endif

// Starts counting from 0.
void mainThreadFsCallsStart();
// Stops counting; returns how many calls the main thread made since the start.
int mainThreadFsCallsStop();
// The path of the @p index th counted call (the first few are kept), or null.
const char *mainThreadFsCallPath(int index);

#ifdef __cplusplus
}
#endif

#endif
