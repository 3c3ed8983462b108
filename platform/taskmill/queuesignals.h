#ifndef TASKMILL_QUEUESIGNALS_H
#define TASKMILL_QUEUESIGNALS_H

#include "tern5platform_export.h"

#include <QObject>

namespace Taskmill {

// The signals of the Queue, kept in a base of their own so that they can be named without it.
class TERN5PLATFORM_EXPORT QueueSignals : public QObject
{
    Q_OBJECT

public:
    ~QueueSignals() override;

Q_SIGNALS:
    /*
     * The queue has run out of work: the last queued or running job has finished or was dequeued.
     * Emitted on the thread where that happened, mostly a worker thread, without any queue lock
     * held; connect with an automatic or queued connection and ask Queue::isIdle() in the slot,
     * since new work may have arrived in the meantime.
     */
    void finished();

protected:
    explicit QueueSignals(QObject *parent = nullptr);
};

} // namespace Taskmill

#endif
