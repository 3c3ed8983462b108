#include "queuepolicy.h"

namespace Taskmill {

QueuePolicy::~QueuePolicy() = default;

} // namespace Taskmill
