#include "jobinterface.h"

namespace Taskmill {

JobInterface::~JobInterface() = default;

namespace {

// Jobs travel in queued signals (a job reporting from its worker thread), which look the type up
// by this name.
void registerJobPointer()
{
    qRegisterMetaType<JobPointer>("Taskmill::JobPointer");
}

} // namespace

Q_CONSTRUCTOR_FUNCTION(registerJobPointer)

} // namespace Taskmill
