#pragma once

#include <QObject>

namespace dorlemix {

// Tells whoever shows a count of the outbox that it changed: an operation
// queued, sent, settled or dropped, or the outbox emptied at sign-out.
// Changes made in one pass of the event loop give one `changed`, on the
// next pass, when the outbox already reads as changed.
class OutboxNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void notify();

Q_SIGNALS:
    void changed();

private:
    bool scheduled = false;
};

} // namespace dorlemix
