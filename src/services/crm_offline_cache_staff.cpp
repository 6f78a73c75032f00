/*
 * Applies queued staff and salary operations to the "staff" and "salary_entries" lists of the
 * cached CRM module. Each coroutine works out its values from the payload, rewrites one list
 * inside a closure and awaits updateCrmCache, which keeps the captured locals alive while the
 * closure needs them. New records get an id made of "local:" and the operation id. Salary entries
 * copy the person's name and login from the staff rows at that moment, so a staff change shows in
 * them only if it was applied first.
 */
#include "services/crm_offline_cache.h"

#include "core/json_values.h"
#include "services/auth_service.h"

#include <cmath>

namespace dorlemix {

namespace {

const QString PendingKey = QStringLiteral("pending_offline");
const QString StaffKey = QStringLiteral("staff");
const QString RolesKey = QStringLiteral("roles");
const QString SalaryKey = QStringLiteral("salary_entries");
// The staff password travels only inside the queued operation; a row the
// appliers write never carries one.
const QString PasswordKey = QStringLiteral("password");

// The fallback label covers types not listed here, so an entry still has a readable label; the
// type itself is stored unchanged.
QString entryTypeLabel(const QString &entryType)
{
    if (entryType == u"bonus")
        return QStringLiteral("Бонус");
    if (entryType == u"penalty")
        return QStringLiteral("Штраф");
    if (entryType == u"expense")
        return QStringLiteral("Расход");
    return QStringLiteral("Запись");
}

// Any status other than "approved" gets the label of a new entry, though updateSalaryStatus stores
// the status text as it came.
QString salaryStatusLabel(const QString &status)
{
    return status == u"approved" ? QStringLiteral("проведено") : QStringLiteral("новый");
}

// "sqm" and "rate_per_sqm": typed with a decimal comma or a point; an empty
// or unreadable text stores none.
QJsonValue measure(const QJsonValue &value)
{
    // Null keeps "not given" apart from a real 0. A typed "12,5" becomes "12.5" and is stored as
    // the number 12.5.
    if (isAbsent(value))
        return QJsonValue::Null;
    QString text = textForm(value).trimmed();
    if (text.isEmpty())
        return QJsonValue::Null;
    text.replace(u',', u'.');
    const auto number = tryReadDouble(QJsonValue(text));
    return number ? QJsonValue(*number) : QJsonValue(QJsonValue::Null);
}

} // namespace

// A non-empty staff_id means an edit of that account, an empty one a new account. Role name and
// slug are copied into the staff row, so they are looked up again on each save.
QCoro::Task<void> CrmOfflineCache::saveStaff(AuthService &auth, QJsonObject payload, QString opId)
{
    const QString staffId = readString(payload.value(u"staff_id"));
    const QString login = readString(payload.value(u"login"));
    const QString name = readString(payload.value(u"name"));
    const QString roleId = readString(payload.value(u"role_id"));

    AuthService::ModuleEdit edit = [&](QJsonObject &module) {
        const QList<QJsonObject> roles = rowsOf(module, RolesKey);
        QString roleName;
        QString roleSlug;
        // If the role id is empty or not in the cached roles, name and slug stay empty, and an
        // edit then overwrites the old ones with empty text.
        for (const QJsonObject &role : roles) {
            if (!roleId.isEmpty() && readString(role.value(u"id")) == roleId) {
                roleName = readString(role.value(u"name"));
                roleSlug = readString(role.value(u"slug"));
                break;
            }
        }

        QList<QJsonObject> staff = rowsOf(module, StaffKey);
        if (!staffId.isEmpty()) {
            // An edit of an unknown account adds nothing.
            for (QJsonObject &row : staff) {
                if (readString(row.value(u"id")) != staffId)
                    continue;
                // An edit leaves "active" and any other key of the row as they were.
                row.insert(QStringLiteral("login"), login);
                row.insert(QStringLiteral("name"), name);
                row.insert(QStringLiteral("role_id"), roleId);
                row.insert(QStringLiteral("role_name"), roleName);
                row.insert(QStringLiteral("role_slug"), roleSlug);
                row.insert(PendingKey, true);
                // Clears a password that the cached row may already hold, since this edit keeps
                // the keys it does not set.
                row.remove(PasswordKey);
            }
        } else {
            QJsonObject row;
            // Operation id "a1" gives the row id "local:a1", which marks the account as made on
            // this client.
            row.insert(QStringLiteral("id"), QStringLiteral("local:") + opId);
            row.insert(QStringLiteral("login"), login);
            row.insert(QStringLiteral("name"), name);
            row.insert(QStringLiteral("active"), 1);
            row.insert(QStringLiteral("role_id"), roleId);
            row.insert(QStringLiteral("role_name"), roleName);
            row.insert(QStringLiteral("role_slug"), roleSlug);
            row.insert(PendingKey, true);
            staff.append(row);
        }
        module.insert(StaffKey, toArray(staff));
    };
    auto save = auth.updateCrmCache(edit);
    co_await save;
}

// Builds the complete entry first, then merges it into the row with the same id or puts it at the
// front of the journal. Unlike saveStaff, an id that is not found adds an entry.
QCoro::Task<void> CrmOfflineCache::saveSalary(AuthService &auth, QJsonObject payload, QString opId)
{
    QString entryId = readString(payload.value(u"id"));
    if (entryId.isEmpty())
        entryId = QStringLiteral("local:") + opId;
    const QJsonValue dateValue = payload.value(u"date");
    // Without a date the first ten characters of the timestamp are used, which relies on it
    // beginning with a date of the form yyyy-MM-dd.
    const QString date = isAbsent(dateValue) ? timestamp(auth).left(10) : readString(dateValue);
    const QString staffId = readString(payload.value(u"staff_id"));
    const QString entryType = readString(payload.value(u"entry_type"), QStringLiteral("bonus"));

    // The journal's sign comes from the entry type, whatever was typed.
    const QJsonValue amountValue = payload.value(u"amount");
    // A missing or unreadable amount counts as 0 and the entry is still saved.
    double amount = isAbsent(amountValue) ? 0.0 : looseNumber(QJsonValue(textForm(amountValue))).value_or(0.0);
    // Only "bonus" is positive; every other type, unknown ones included, is negative. A bonus
    // typed as -500 is stored as 500, a penalty typed as 500 as -500.
    amount = entryType == u"bonus" ? std::fabs(amount) : -std::fabs(amount);
    // Negating 0.0 gives -0.0, which compares equal to 0, so a zero penalty reaches the assignment
    // and becomes plain 0.
    if (amount == 0)
        amount = 0; // no "-0" in the journal

    const QJsonValue comment = payload.value(u"comment");

    AuthService::ModuleEdit edit = [&](QJsonObject &module) {
        // Looks in the module being edited, so the names come from the same state the entry is
        // written to. An unknown person gives empty names.
        const QJsonObject names = staffNamesIn(rowsOf(module, StaffKey), staffId);
        QJsonObject entry;
        entry.insert(QStringLiteral("id"), entryId);
        entry.insert(QStringLiteral("date"), date);
        entry.insert(QStringLiteral("staff_id"), staffId);
        entry.insert(QStringLiteral("emp_name"), names.value(u"name"));
        entry.insert(QStringLiteral("emp_login"), names.value(u"login"));
        entry.insert(QStringLiteral("entry_type"), entryType);
        entry.insert(QStringLiteral("entry_type_label"), entryTypeLabel(entryType));
        entry.insert(QStringLiteral("amount"), amount);
        entry.insert(QStringLiteral("sqm"), measure(payload.value(u"sqm")));
        entry.insert(QStringLiteral("rate_per_sqm"), measure(payload.value(u"rate_per_sqm")));
        entry.insert(QStringLiteral("comment"), isAbsent(comment) ? QJsonValue(QString()) : comment);
        entry.insert(QStringLiteral("status"), QStringLiteral("new"));
        entry.insert(QStringLiteral("status_label"), salaryStatusLabel(QStringLiteral("new")));
        entry.insert(PendingKey, true);
        // Ties the entry to the operation that wrote it last; an edit replaces the earlier
        // operation's id.
        entry.insert(QStringLiteral("outbox_id"), opId);

        QList<QJsonObject> entries = rowsOf(module, SalaryKey);
        bool found = false;
        for (QJsonObject &row : entries) {
            if (readString(row.value(u"id")) != entryId)
                continue;
            // An edit sets an approved entry back to "new" with the new operation.
            for (auto it = entry.begin(); it != entry.end(); ++it)
                row.insert(it.key(), it.value());
            found = true;
            // Only the first row with the id is merged. Keys the new entry lacks stay in that row.
            break;
        }
        if (!found)
            entries.prepend(entry);
        module.insert(SalaryKey, toArray(entries));
    };
    auto save = auth.updateCrmCache(edit);
    co_await save;
}

// Changes the status, its label and the pending flag of the matching entry; outbox_id keeps naming
// the operation that saved it. An unknown id changes no entry.
QCoro::Task<void> CrmOfflineCache::updateSalaryStatus(AuthService &auth, QString entryId, QString status)
{
    if (entryId.isEmpty())
        co_return;
    const RowMatch matches = [&](const QJsonObject &row) { return readString(row.value(u"id")) == entryId; };
    const RowEdit mark = [&](QJsonObject &row) {
        row.insert(QStringLiteral("status"), status);
        row.insert(QStringLiteral("status_label"), salaryStatusLabel(status));
        row.insert(PendingKey, true);
    };
    AuthService::ModuleEdit edit = [&](QJsonObject &module) { editRows(module, {SalaryKey}, matches, mark); };
    auto save = auth.updateCrmCache(edit);
    co_await save;
}

// The entry is dropped from the cached list outright, so no row is left to carry the pending flag.
QCoro::Task<void> CrmOfflineCache::deleteSalary(AuthService &auth, QString entryId)
{
    if (entryId.isEmpty())
        co_return;
    AuthService::ModuleEdit edit = [&](QJsonObject &module) {
        QList<QJsonObject> entries = rowsOf(module, SalaryKey);
        // Rows without an id stay: they never match a non-empty id.
        entries.removeIf([&](const QJsonObject &row) { return readString(row.value(u"id")) == entryId; });
        module.insert(SalaryKey, toArray(entries));
    };
    auto save = auth.updateCrmCache(edit);
    co_await save;
}

} // namespace dorlemix
