// The drawer figure is the money: along whole shifts over the platform, the
// cash the device shows in the register (what the shift screen shows and the
// close dialog proposes) is the cash the platform expects, after every step,
// online, offline and in between.
#include "services/shift_service_fixture.h"

#include "core/json_values.h"
#include "data/repositories/sync_repository.h"
#include "screens/sales_screen.h"

#include <QTimeZone>

#include <cstdlib>
#include <ctime>

using namespace std::chrono_literals;
using namespace dorlemix;
using namespace dorlemix::test;

namespace {

enum class Do {
    Open,      // a: opening cash
    CashIn,    // a: amount
    CashOut,   // a: amount
    Sale,      // a: quantity of the 389.90 product, b: of the 0.75 one; method, bonus, cash part for MIXED
    Close,     // with the drawer figure as the closing cash, as the close dialog proposes
    Offline,
    Online,    // back online: what waits is pushed and the sales pulled
    LoseReply, // the next request of `route` is done by the platform and its reply lost
    LoseState, // besides, the platform's shift state cannot be had until the next Online
};

struct Step {
    Do what;
    double a = 0;
    double b = 0;
    const char *method = "CASH";
    double bonus = 0;
    double mixedCash = 0;
    const char *route = "";
    int device = 0; // which cashier acts
};

Step open(double cash, int device = 0) { return Step{Do::Open, cash, 0, "", 0, 0, "", device}; }
Step cashIn(double amount, int device = 0) { return Step{Do::CashIn, amount, 0, "", 0, 0, "", device}; }
Step cashOut(double amount, int device = 0) { return Step{Do::CashOut, amount, 0, "", 0, 0, "", device}; }
Step sale(double a, double b, const char *method = "CASH", double bonus = 0, double mixedCash = 0, int device = 0)
{
    return Step{Do::Sale, a, b, method, bonus, mixedCash, "", device};
}
Step close(int device = 0) { return Step{Do::Close, 0, 0, "", 0, 0, "", device}; }
Step offline() { return Step{Do::Offline}; }
Step online() { return Step{Do::Online}; }
Step lose(const char *route) { return Step{Do::LoseReply, 0, 0, "", 0, 0, route}; }
Step loseState() { return Step{Do::LoseState}; }

struct Scenario {
    const char *name;
    std::vector<Step> steps;
    bool otherZone = false; // the device keeps Moscow time, the platform UTC+7
};

const double PriceA = 389.90;
const double PriceB = 0.75;

const Scenario Scenarios[] = {
    {"AllOnline",
     {open(1000), sale(3, 2), cashIn(250.50), sale(1, 0, "MIXED", 0, 100), sale(2, 4, "CARD"), cashOut(99.99),
      sale(1, 1, "CASH", 40.65), close()}},
    {"AllOfflineThenSynchronised",
     {offline(), open(500), sale(3, 2), cashIn(100), sale(1, 1, "CASH", 90.65), cashOut(20.05),
      sale(1, 0, "MIXED", 0, 200), close(), online()}},
    {"OnlineOfflineOnlineMidShift",
     {open(1000), sale(1, 0), offline(), cashIn(300), sale(2, 2), cashOut(45.50), sale(1, 3, "CASH", 10), online(),
      sale(1, 1), cashOut(5), offline(), cashIn(1.25), online(), close()}},
    {"ALostReplyOnEachShiftRequest",
     {lose("shift/open"), open(700), sale(1, 0), lose("shift/cash-in"), cashIn(100), lose("shift/cash-out"),
      cashOut(30), lose("sync/push"), sale(2, 1), sale(1, 2, "MIXED", 0, 50), lose("shift/close"), close()}},
    {"ALostReplyWhileTheStateCannotBeHad",
     {lose("shift/open"), loseState(), open(700), sale(1, 0), online(), lose("shift/cash-in"), loseState(),
      cashIn(100), sale(1, 1), online(), lose("shift/cash-out"), loseState(), cashOut(30), online(),
      lose("shift/close"), loseState(), close(), online()}},
    {"TwoCashiersOnTwoPoints",
     {open(1000, 0), sale(2, 0, "CASH", 0, 0, 0), open(300, 1), sale(1, 4, "CASH", 0, 0, 1), cashIn(50, 0),
      cashOut(20, 1), sale(1, 1, "CARD", 0, 0, 1), sale(3, 0, "CASH", 0, 0, 0), close(1), sale(1, 0, "CASH", 0, 0, 0),
      close(0)}},
    {"ADeviceInAnotherZoneThanThePlatform",
     {open(1000), sale(1, 1), offline(), sale(2, 0), cashIn(100), online(), offline(), cashOut(10), sale(1, 2),
      online(), close()},
     true},
};

// The zone of the device's clock for one test.
class DeviceZone {
public:
    explicit DeviceZone(const char *rule)
    {
        if (const char *tz = std::getenv("TZ"))
            saved = tz;
        setenv("TZ", rule, 1);
        tzset();
    }
    ~DeviceZone()
    {
        if (saved)
            setenv("TZ", saved->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> saved;
};

class ShiftDrawerTable : public ShiftServiceTest, public ::testing::WithParamInterface<Scenario> {
protected:
    // A second cashier's device, Борис on point 2.
    struct Device {
        std::unique_ptr<LocalDatabase> db;
        std::unique_ptr<AuthService> service;
        QString email;
        QString point;
        double expected = 0; // the cash the register holds, as the cashier counts it
        bool open = false;
    };

    void SetUp() override
    {
        ShiftServiceTest::SetUp();
        platform.setRows("sales", "orders", QJsonArray{});
        platform.setProfileField("sync_modules", QJsonArray{"sales"});
    }

    void TearDown() override
    {
        second.service.reset();
        second.db.reset();
        ShiftServiceTest::TearDown();
    }

    void startSecond()
    {
        QDir().mkpath(path() + "/second");
        second.db = openTestDatabase(path() + "/second", clock, std::make_shared<FakeLegacyPreferences>());
        AuthService::Options s = testServiceOptions(*second.db, clock, connectivity, server,
                                                    std::make_shared<FakeLegacyPreferences>(), 500ms);
        s.clearPictures = []() -> QCoro::Task<void> { co_return; };
        second.service = std::make_unique<AuthService>(std::move(s));
        syncWait(second.service->login("dev-2", Other, Password));
        syncWait(second.service->syncPull({"sales"}));
    }

    static QJsonObject stateOf(AuthService &service)
    {
        auto fetch = [](AuthService *s) -> QCoro::Task<QJsonObject> {
            auto task = s->fetchShiftState();
            QJsonObject state = co_await task;
            co_return state;
        };
        return syncWait(fetch(&service));
    }

    static double drawerOf(AuthService &service)
    {
        return stateOf(service).value("summary").toObject().value("cashInRegister").toDouble();
    }

    static void synchronise(AuthService &service)
    {
        syncWait(service.flushOutbox());
        syncWait(service.syncPull({"sales"}));
    }

    // One sale paid at the desk, handed to the push as the desk hands it.
    static double sell(AuthService &service, const Step &step)
    {
        QList<QJsonObject> lines;
        if (step.a > 0) {
            QJsonObject line = SalesScreen::cartLineFor(QJsonObject{{"id", 1}, {"name", "Ваниш"}, {"sell_price", PriceA}});
            line.insert("quantity", step.a);
            lines << line;
        }
        if (step.b > 0) {
            QJsonObject line = SalesScreen::cartLineFor(QJsonObject{{"id", 2}, {"name", "Пакет"}, {"sell_price", PriceB}});
            line.insert("quantity", step.b);
            lines << line;
        }
        const double total = step.a * PriceA + step.b * PriceB - step.bonus;
        SalesPaymentResult payment{QString::fromLatin1(step.method), std::nullopt, step.bonus, std::nullopt,
                                   std::nullopt};
        if (payment.paymentMethod == QLatin1String("MIXED")) {
            payment.cash = step.mixedCash;
            payment.card = total - step.mixedCash;
        }
        const std::optional<QJsonObject> shift = service.bootstrap()->value("shift").toObject();
        const QString id = service.newSaleSyncId();
        const QJsonObject op{{"id", id},
                             {"module", "sales"},
                             {"type", "create_sale"},
                             {"payload", SalesScreen::salePayload(lines, payment, id, shift)}};
        syncWait(service.pushCrmOrQueue({op}));
        if (payment.paymentMethod == QLatin1String("CASH"))
            return total;
        return payment.paymentMethod == QLatin1String("MIXED") ? step.mixedCash : 0;
    }

    Device first;
    Device second;
};

} // namespace

TEST_P(ShiftDrawerTable, TheDrawerIsThePlatformsExpectedCashAfterEveryStep)
{
    const Scenario &scenario = GetParam();
    std::optional<DeviceZone> zone;
    if (scenario.otherZone) {
        zone.emplace("MSK-3");
        platform.setTimeZone(QTimeZone(7 * 3600));
    }
    signIn();
    syncWait(service->syncPull({"sales"}));
    first.email = Email;
    first.point = "1";
    second.email = Other;
    second.point = "2";

    bool isOnline = true;
    bool stateLost = false;
    platform.setFaultHook([&stateLost](const QString &route) {
        return stateLost && route == QLatin1String("shift/state") ? FakePlatform::Fault::Drop : FakePlatform::Fault::None;
    });

    int stepNo = 0;
    for (const Step &step : scenario.steps) {
        ++stepNo;
        SCOPED_TRACE(::testing::Message() << "step " << stepNo);
        if (step.device == 1 && !second.service)
            startSecond();
        Device &who = step.device == 1 ? second : first;
        AuthService &cashier = step.device == 1 ? *second.service : *service;
        switch (step.what) {
        case Do::Open:
            ASSERT_EQ(outcomeOf(cashier.openShift("", who.point, step.a)), QString());
            who.expected = step.a;
            who.open = true;
            break;
        case Do::CashIn:
            ASSERT_EQ(outcomeOf(cashier.shiftCashIn(QString::fromUtf8("размен"), step.a)), QString());
            who.expected += step.a;
            break;
        case Do::CashOut:
            ASSERT_EQ(outcomeOf(cashier.shiftCashOut(QString::fromUtf8("курьер"), step.a)), QString());
            who.expected -= step.a;
            break;
        case Do::Sale:
            who.expected += sell(cashier, step);
            break;
        case Do::Close: {
            // The close dialog proposes the drawer figure; all of it stays in the register.
            const double proposed = drawerOf(cashier);
            EXPECT_NEAR(proposed, who.expected, 0.005);
            ASSERT_EQ(outcomeOf(cashier.closeShift(proposed)), QString());
            who.open = false;
            break;
        }
        case Do::Offline:
            goOffline();
            isOnline = false;
            break;
        case Do::Online:
            goOnline();
            isOnline = true;
            stateLost = false;
            break;
        case Do::LoseReply:
            platform.injectFault(QString::fromLatin1(step.route), FakePlatform::Fault::Cut);
            continue;
        case Do::LoseState:
            stateLost = true;
            continue;
        }

        for (Device *d : {&first, &second}) {
            AuthService *s = d == &first ? service.get() : d->service.get();
            if (!s)
                continue;
            // What the platform holds comes down first: a sale whose push
            // lost its reply is then both the platform's row and the device's.
            if (isOnline)
                syncWait(s->syncPull({"sales"}));
            EXPECT_EQ(s->isShiftOpen(), d->open) << d->email.toStdString();
            if (d->open) {
                EXPECT_NEAR(drawerOf(*s), d->expected, 0.005) << d->email.toStdString() << " sees its drawer";
            }
            if (!isOnline || stateLost)
                continue;
            synchronise(*s);
            if (d->open) {
                EXPECT_NEAR(drawerOf(*s), d->expected, 0.005) << d->email.toStdString() << " once synchronised";
            }
            // Everything has reached the platform: its figure is the cashier's.
            EXPECT_TRUE(s->db().getPendingSyncOps().isEmpty());
            const std::optional<FakePlatform::Shift> shift = platform.currentShiftOf(d->email);
            ASSERT_TRUE(shift.has_value());
            const std::optional<FakePlatform::ShiftFigures> figures = platform.shiftFigures(shift->id);
            EXPECT_NEAR(figures->expectedCash, d->expected, 0.005) << d->email.toStdString() << " on the platform";
            EXPECT_EQ(shift->open, d->open);
            if (!d->open) {
                ASSERT_TRUE(shift->closingCash.has_value());
                EXPECT_NEAR(*shift->closingCash, figures->expectedCash, 0.005) << "closed with the expected cash";
            }
        }
    }

    // One shift per cashier, each sale and movement booked once and into the
    // shift of the cashier who made it.
    int sales = 0;
    int movements = 0;
    for (const Step &step : scenario.steps) {
        sales += step.what == Do::Sale;
        movements += step.what == Do::CashIn || step.what == Do::CashOut;
    }
    EXPECT_EQ(platform.rows("sales", "orders").size(), sales);
    EXPECT_EQ(platform.shiftEvents("cash_in").size() + platform.shiftEvents("cash_out").size(), movements);
    EXPECT_EQ(platform.shifts().size(), second.service ? 2 : 1);
    for (const FakePlatform::ShiftEvent &e : platform.shiftLedger())
        EXPECT_EQ(platform.shiftById(e.shiftId)->user, e.user) << e.kind.toStdString();
}

INSTANTIATE_TEST_SUITE_P(, ShiftDrawerTable, ::testing::ValuesIn(Scenarios),
                         [](const auto &info) { return std::string(info.param.name); });
