#ifndef TASKMILL_JOBPOINTER_H
#define TASKMILL_JOBPOINTER_H

// Taskmill::JobPointer, the shared handle of a job, is declared together with JobInterface, whose
// full declaration its meta type needs. Include this header where only the handle is wanted.
#include "jobinterface.h"

#endif
