#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

namespace dorlemix::carpet {

// Who may go out on a pickup. The orders tab offers only staff whose
// "active" reads exactly as the whole number 1; the employees tab has a
// looser test of its own.
bool isStaffActive(const QJsonObject &staff);

// The role slug: the first role of `roles` with the staff member's
// "role_id" and a non-empty "slug", else the member's own "role_slug".
QString roleSlug(const QJsonObject &staff, const QList<QJsonObject> &roles);

bool isDriver(const QJsonObject &staff, const QList<QJsonObject> &roles);

// Active drivers, and every active member (drivers included), in list order.
QList<QJsonObject> drivers(const QList<QJsonObject> &staff, const QList<QJsonObject> &roles);
QList<QJsonObject> activeStaff(const QList<QJsonObject> &staff);

// "name · role", the name alone, or "—"; the name falls back to the login
// and the role to the name of the member's role row.
QString staffOptionLabel(const QJsonObject &staff, const QList<QJsonObject> &roles);

// A record value as text; empty for a missing or null value.
QString textValue(const QJsonValue &value);

} // namespace dorlemix::carpet
