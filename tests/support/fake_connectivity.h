#pragma once

#include "core/network/connectivity_source.h"

namespace dorlemix::test {

// A connectivity source that reports what the test sets. Every set emits,
// even an unchanged list, so consumers must do their own change filtering.
class FakeConnectivity final : public ConnectivitySource {
    Q_OBJECT
public:
    explicit FakeConnectivity(QList<ConnectionKind> initial = {}, QObject *parent = nullptr)
        : ConnectivitySource(parent), kinds(std::move(initial)) {}

    QList<ConnectionKind> activeKinds() const override { return kinds; }
    void setKinds(QList<ConnectionKind> next)
    {
        kinds = std::move(next);
        Q_EMIT kindsChanged(kinds);
    }

private:
    QList<ConnectionKind> kinds;
};

} // namespace dorlemix::test
