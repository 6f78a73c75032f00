/*
 * Reads staff and role records to decide who is active, who drives and how a person is labelled in
 * a choice. Fields go through textValue before they are compared, so ids match by their text form
 * and a missing field acts as empty text. The driver test joins the activity check with the slug
 * that roleSlug finds.
 */
#include "screens/crm_carpet/staff_rules.h"

#include "core/json_values.h"

namespace dorlemix::carpet {

QString textValue(const QJsonValue &value)
{
    return (value.isNull() || value.isUndefined()) ? QString() : textForm(value);
}

bool isStaffActive(const QJsonObject &staff)
{
    // Only a whole decimal number counts: true, "true" and "1.0" are not 1.
    const QString text = textValue(staff.value(QStringLiteral("active"))).trimmed();
    bool ok = false;
    // Empty text or text that is not a number leaves ok false and counts as inactive. " 1 " passes
    // because of the trimming.
    const qlonglong number = text.toLongLong(&ok, 10);
    return ok && number == 1;
}

QString roleSlug(const QJsonObject &staff, const QList<QJsonObject> &roles)
{
    const QString roleId = textValue(staff.value(QStringLiteral("role_id")));
    for (const QJsonObject &role : roles) {
        if (textValue(role.value(QStringLiteral("id"))) != roleId)
            continue;
        const QString slug = textValue(role.value(QStringLiteral("slug")));
        // A matching role with an empty slug does not end the search: a later row with the same id
        // may still supply one.
        if (!slug.isEmpty())
            return slug;
    }
    return textValue(staff.value(QStringLiteral("role_slug")));
}

bool isDriver(const QJsonObject &staff, const QList<QJsonObject> &roles)
{
    return isStaffActive(staff) && roleSlug(staff, roles) == QLatin1String("driver");
}

QList<QJsonObject> drivers(const QList<QJsonObject> &staff, const QList<QJsonObject> &roles)
{
    QList<QJsonObject> out;
    for (const QJsonObject &member : staff)
        if (isDriver(member, roles))
            out.append(member);
    return out;
}

QList<QJsonObject> activeStaff(const QList<QJsonObject> &staff)
{
    QList<QJsonObject> out;
    for (const QJsonObject &member : staff)
        if (isStaffActive(member))
            out.append(member);
    return out;
}

QString staffOptionLabel(const QJsonObject &staff, const QList<QJsonObject> &roles)
{
    QString name = textValue(staff.value(QStringLiteral("name")));
    if (name.isEmpty())
        name = textValue(staff.value(QStringLiteral("login")));
    QString role = textValue(staff.value(QStringLiteral("role_name")));
    if (role.isEmpty()) {
        const QString roleId = textValue(staff.value(QStringLiteral("role_id")));
        // Unlike in roleSlug, the search stops at the first matching id even when that row has no
        // name; the label is then the staff name alone.
        for (const QJsonObject &r : roles)
            if (textValue(r.value(QStringLiteral("id"))) == roleId) {
                role = textValue(r.value(QStringLiteral("name")));
                break;
            }
    }
    if (!name.isEmpty() && !role.isEmpty())
        return name + QStringLiteral(" · ") + role;
    if (!name.isEmpty())
        return name;
    return QStringLiteral("—");
}

} // namespace dorlemix::carpet
