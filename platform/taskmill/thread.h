#ifndef TASKMILL_THREAD_H
#define TASKMILL_THREAD_H

#include "tern5platform_export.h"

#include <QThread>

#include <memory>

namespace Taskmill {

class QueuePrivate;
class ThreadPrivate;

// A worker thread of the Queue, as handed to JobInterface::run(). Created and deleted by the queue only.
class TERN5PLATFORM_EXPORT Thread : public QThread
{
    Q_OBJECT

public:
    ~Thread() override;

    // Distinct among the threads one queue has made, counting from 1. Any thread.
    int id() const;

private:
    Thread(int id, QueuePrivate *queue);
    void run() override;

    friend class QueuePrivate;
    const std::unique_ptr<ThreadPrivate> d;
};

} // namespace Taskmill

#endif
