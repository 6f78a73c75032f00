/*
 * Folds repeated notify() calls into one queued changed(), clearing the flag before emitting so a
 * slot may call notify() again.
 */
#include "data/local/outbox_notifier.h"

#include <QMetaObject>

namespace dorlemix {

void OutboxNotifier::notify()
{
    if (scheduled)
        return;
    scheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            scheduled = false;
            Q_EMIT changed();
        },
        Qt::QueuedConnection);
}

} // namespace dorlemix
