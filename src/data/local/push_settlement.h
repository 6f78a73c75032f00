#pragma once

#include "data/models/sync_operation.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// Rules of settling a push over plain values: the local database reads the
// rows or the outbox, calls one of these and writes the answer back without
// waiting in between.
namespace dorlemix::settlement {

// Gives the row made here under `localId` the server's id and lets `edit`
// change it. The list may already hold the server's copy under that id (a
// pull ran while the push reply was lost, and the push was sent again): one
// row stays, the renamed one, where the local row stood. Answers whether a
// row was renamed.
bool renameRow(QList<QJsonObject> &rows, const QString &localId, const QString &serverId,
               const std::function<void(QJsonObject &)> &edit = {});

// Points the payload's `keys` that name `localId` at `serverId`. Answers
// whether anything changed.
bool rewriteReferences(QJsonObject &payload, const QStringList &keys, const QString &localId, const QString &serverId);

// Whether a queued carpet operation creates or changes the order made here
// under `localOrderId` (a "local:" id): its creation, or any operation whose
// "order_id" names it by the local id or by the bare operation id.
bool belongsToLocalCarpetOrder(const SyncOperation &op, const QString &localOrderId);

} // namespace dorlemix::settlement
