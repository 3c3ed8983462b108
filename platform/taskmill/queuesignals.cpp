/*
 * Out-of-line constructor and destructor for the queue's signal base.
 */
#include "queuesignals.h"

namespace Taskmill {

QueueSignals::QueueSignals(QObject *parent)
    : QObject(parent)
{
}

QueueSignals::~QueueSignals() = default;

} // namespace Taskmill
