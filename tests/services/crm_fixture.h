/*
 * Fills the fake platform with one CRM data set, its operations and two routes, then runs
 * CrmPushRefresh::run with callbacks that write down what they were told. A test usually signs in
 * and pulls, builds operations with op(), passes them to run() and compares the strings in
 * RunOutcome. The route handlers and the mounted callback read members of the fixture when they
 * are called, so a test can change those members after SetUp. The small static helpers count and
 * find rows by id in a list.
 */
#pragma once

#include "helpers/crm_push_refresh.h"
#include "services/session_fixture.h"

#include <QUrlQuery>

namespace dorlemix::test {

// A company with both CRM sections, its sales and the two CRM routes of the
// session service, and the push-or-queue routine run as a screen runs it.
class CrmTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        platform.setProfileField("sync_modules", QJsonArray{"core", "sales", "crm_dry_cleaning"});
        platform.setProfileField("menu_sections", QJsonArray{QJsonObject{{"key", "crm_carpet_cleaning"}}});
        platform.setRows("sales", "orders",
                         QJsonArray{QJsonObject{{"id", 1}, {"total", 10}, {"updated_at", "2025-12-01T00:00:00Z"}}});
        // One order goes into both lists below, so a test starts with id 300 present in "orders"
        // and in "database_orders".
        const QJsonObject order{{"id", 300},
                                {"status", "new"},
                                {"customer_name", "Ольга"},
                                {"phone", "+7 (916) 111-22-33"},
                                {"display_no", "К-300"},
                                {"updated_at", "2025-12-01T00:00:00Z"}};
        platform.setRows("crm_carpet", "orders", QJsonArray{order});
        platform.setRows("crm_carpet", "database_orders", QJsonArray{order});
        platform.setRows("crm_carpet", "staff", QJsonArray{QJsonObject{{"id", 5}, {"login", "petr"}, {"name", "Пётр"}}});
        platform.setRows("crm_carpet", "salary_entries",
                         QJsonArray{QJsonObject{{"id", 700}, {"date", "2026-01-10"}, {"staff_id", 5}, {"amount", 1000}}});
        platform.setRows("crm_carpet", "delivery_types", QJsonArray{QJsonObject{{"id", 2}, {"name", "Самовывоз"}}});

        platform.defineOperation("crm_carpet", "create_order", "orders", FakePlatform::OpKind::Create);
        platform.defineOperation("crm_carpet", "cancel_order", "orders", FakePlatform::OpKind::Update);
        platform.answerUnknownLocalAsLocalOnly("crm_carpet", "cancel_order");
        platform.defineOperation("crm_carpet", "db_edit_order", "orders", FakePlatform::OpKind::Update);
        platform.defineOperation("crm_carpet", "staff_save", "staff", FakePlatform::OpKind::Create);
        platform.defineOperation("crm_carpet", "salary_save_entry", "salary_entries", FakePlatform::OpKind::Create);
        platform.defineOperation("crm_carpet", "salary_update_status", "salary_entries", FakePlatform::OpKind::Update);
        platform.defineOperation("crm_dry_cleaning", "pay_order", "orders", FakePlatform::OpKind::Update);
        platform.defineOperation("crm_dry_cleaning", "update_order_status", "orders", FakePlatform::OpKind::Update);

        platform.onAuthorizedRoute("crm/salaries", [this](const QString &, const RecordedRequest &request) {
            // Looked up at each request, so a test can set a fixed answer at any time. While it is
            // empty, the reply is worked out from the platform's current salary rows.
            if (salariesReply)
                return *salariesReply;
            const QString from = request.query.queryItemValue("date_from", QUrl::FullyDecoded);
            const QString to = request.query.queryItemValue("date_to", QUrl::FullyDecoded);
            const QString staff = request.query.queryItemValue("staff_id", QUrl::FullyDecoded);
            QJsonArray entries;
            for (const QJsonValue &entry : platform.rows("crm_carpet", "salary_entries")) {
                const QJsonObject row = entry.toObject();
                const QString date = row.value("date").toString();
                // Dates are compared as text, which gives the right order because they are written
                // year first with fixed widths. Both ends count: the row of 2026-01-10 passes when
                // date_from and date_to are both 2026-01-10. Without date_to the upper bound is
                // empty text and no dated row passes. An empty staff_id means no filter by person,
                // and textForm lets the number 5 in the row equal the "5" of the query.
                if (date >= from && date <= to && (staff.isEmpty() || textForm(row.value("staff_id")) == staff))
                    entries.append(row);
            }
            return FakeReply::json(QJsonObject{{"ok", true}, {"entries", entries}});
        });
        // Captures the fixture and not the reply, so a counterpartyReply assigned after SetUp is
        // the one sent.
        platform.onAuthorizedRoute("crm/counterparty_lookup", [this](const QString &, const RecordedRequest &) {
            return counterpartyReply;
        });
    }

    void signInAndPull()
    {
        signIn();
        syncWait(service->syncPull({}));
    }

    // Takes a new id from the service on each call, so two operations with equal payloads are
    // still two operations. It also moves the fixture's clock, so a time noted before the call is
    // already in the past.
    QJsonObject op(const QString &module, const QString &type, const QJsonObject &payload = {})
    {
        clock.advance(std::chrono::milliseconds(1)); // queue times keep the order
        return QJsonObject{{"id", service->newOpId()}, {"module", module}, {"type", type}, {"payload", payload}};
    }

    QJsonArray rows(const QString &module, const QString &collection) { return localRows(module, collection); }

    // Counts repeats as well, so a test can tell a row that is there once from a duplicated one; 0
    // means absent.
    static int countId(const QJsonArray &list, const QString &id)
    {
        return int(idsOf(list).count(id));
    }

    static int countLocal(const QJsonArray &list)
    {
        int n = 0;
        for (const QString &id : idsOf(list))
            n += id.startsWith("local:") ? 1 : 0;
        return n;
    }

    // Returns the first match, comparing ids in text form, so "300" finds a row whose id is the
    // number 300. A missing row gives an empty object, which reads the same as a row without the
    // field asked for.
    static QJsonObject rowWithId(const QJsonArray &list, const QString &id)
    {
        for (const QJsonValue &row : list)
            if (textForm(row.toObject().value("id")) == id)
                return row.toObject();
        return {};
    }

    // What a run showed and answered, in the order it happened.
    struct RunOutcome {
        bool answer = false;
        // Entries are "start", "refresh", "done", "error:" with its text, or "notice:" with text,
        // duration and placement split by "|".
        QStringList events;
    };

    // Each text is worded differently and carries its count, so the recorded event shows which one
    // was chosen: two failed operations while online give "не отправлено 2 онлайн".
    CrmPushRefreshStyle style(bool floating = false) const
    {
        CrmPushRefreshStyle s;
        s.offlineText = [](int n) { return QStringLiteral("офлайн %1").arg(n); };
        s.pushFailedText = [](int n, bool online) {
            return QStringLiteral("не отправлено %1%2").arg(n).arg(online ? " онлайн" : "");
        };
        s.networkText = [](int n) { return QStringLiteral("сеть %1").arg(n); };
        s.offlineDuration = std::chrono::seconds(5);
        s.networkDuration = std::chrono::seconds(5);
        s.floating = floating;
        return s;
    }

    RunOutcome run(bool online, QList<QJsonObject> operations, bool floating = false)
    {
        // Shared by the callbacks, so the list stays alive for as long as one of their copies
        // does, even after this method has returned.
        auto events = std::make_shared<QStringList>();
        std::function<bool()> isMounted = [this] { return mounted; };
        std::function<void()> onDone = [events] { events->append("done"); };
        std::function<void()> onStart = [events] { events->append("start"); };
        std::function<void()> onRefresh = [events] { events->append("refresh"); };
        std::function<void(QString)> showError = [events](QString text) { events->append("error:" + text); };
        std::function<void(CrmNotice)> showNotice = [events](CrmNotice notice) {
            events->append(QStringLiteral("notice:%1|%2|%3")
                               .arg(notice.text,
                                    notice.duration ? QString::number(notice.duration->count()) : QStringLiteral("none"),
                                    notice.floating ? QStringLiteral("floating") : QStringLiteral("fixed")));
        };
        RunOutcome out;
        out.answer = syncWait(CrmPushRefresh::run(*service, isMounted, onDone, onStart, onRefresh, online,
                                                  std::move(operations), showError, showNotice, style(floating)));
        // Copied once the run has finished; an event added later does not reach the outcome.
        out.events = *events;
        return out;
    }

    // Read on every isMounted call, so a test can clear it in the middle of a run to act as a
    // closed screen.
    bool mounted = true;
    std::optional<FakeReply> salariesReply;
    FakeReply counterpartyReply = FakeReply::json(QJsonObject{{"ok", true}, {"found", false}});
};

} // namespace dorlemix::test
