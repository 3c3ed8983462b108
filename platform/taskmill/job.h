#ifndef TASKMILL_JOB_H
#define TASKMILL_JOB_H

#include "jobinterface.h"

#include <memory>

namespace Taskmill {

class JobPrivate;

/*
 * The usual base of a job: priority 0, a mutex of its own and a list of policies it does not own.
 * Subclasses implement run(), and priority() when they need another one.
 */
class TERN5PLATFORM_EXPORT Job : public JobInterface
{
public:
    Job();
    // Tells every assigned policy through QueuePolicy::destructed().
    ~Job() override;

    int priority() const override;
    // Never null. Job itself locks it nowhere: the queue and callers of assignQueuePolicy() do.
    QMutex *mutex() const override;
    // A null policy, or one already assigned, is ignored, so each policy admits the job at most once.
    void assignQueuePolicy(QueuePolicy *policy) override;
    QList<QueuePolicy *> queuePolicies() const override;

private:
    const std::unique_ptr<JobPrivate> d;
};

} // namespace Taskmill

#endif
