#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace dorlemix {

class AuthService;

namespace carpet {

// Builds the delivery notes of the orders for the company and writes them
// as a new file (both on a worker: the event loop never waits for the
// disk), then opens it with the window's document opener; answers the
// file's path. Fails with a plain failure "Не удалось определить название
// компании" or "Не удалось открыть файл печати", or with the template's or
// the file's own failure.
QCoro::Task<QString> printDeliveryNotes(AuthService &auth, QList<QJsonObject> orders);

} // namespace carpet
} // namespace dorlemix
