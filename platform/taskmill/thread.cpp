/*
 * Hands a worker's whole run to its queue's work loop.
 */
#include "thread.h"
#include "queue_p.h"

namespace Taskmill {

Thread::Thread(int id, QueuePrivate *queue)
    : d(new ThreadPrivate(id, queue))
{
}

// Defined here because deleting d needs the complete ThreadPrivate.
Thread::~Thread() = default;

int Thread::id() const
{
    return d->id;
}

void Thread::run()
{
    d->queue->work(this);
}

} // namespace Taskmill
