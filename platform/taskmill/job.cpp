#include "job.h"
#include "queuepolicy.h"

#include <QMutex>

namespace Taskmill {

class JobPrivate
{
public:
    mutable QMutex mutex;
    QList<QueuePolicy *> policies;
};

Job::Job()
    : d(new JobPrivate)
{
}

Job::~Job()
{
    // Nobody else can reach the job any more, so the list needs no lock.
    for (QueuePolicy *policy : qAsConst(d->policies)) {
        policy->destructed(this);
    }
}

int Job::priority() const
{
    return 0;
}

QMutex *Job::mutex() const
{
    return &d->mutex;
}

void Job::assignQueuePolicy(QueuePolicy *policy)
{
    if (policy && !d->policies.contains(policy)) {
        d->policies.append(policy);
    }
}

QList<QueuePolicy *> Job::queuePolicies() const
{
    return d->policies;
}

} // namespace Taskmill
