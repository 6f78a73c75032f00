/*
 * Drives the booking form's customer lookup by phone, both the silent one that follows typing and
 * the one behind the button. Typing starts a single-shot timer, and a full number sets off a
 * lookup when it runs out. The fixture signs in, pulls, then adds a customer known to the fake
 * server alone, so a test can tell stored data from the server's answer. Request counts, notices
 * and field texts are the evidence, which is why the logs are cleared before a step that counts.
 */
#include "crm_carpet/carpet_fixture.h"

#include "utils/phone_format.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTimer>
#include <QUrlQuery>

using namespace std::chrono_literals;
using namespace dorlemix;
using namespace dorlemix::carpet;
using namespace dorlemix::test;

namespace {

class CarpetLookupTest : public CarpetScreenTest {
protected:
    void SetUp() override
    {
        CarpetScreenTest::SetUp();
        signInAndPull();
        // Known to the server only: added after the pull.
        QJsonArray counterparties = platform.rows("crm_carpet", "counterparties");
        counterparties.append(QJsonObject{{"id", 33}, {"name", "Сервер Сергей"}, {"phone", "79990001122"},
                                          {"city", "Химки"}, {"district", "Левобережный"}, {"street", "ул. Заречная, 2"}});
        platform.setRows("crm_carpet", "counterparties", counterparties);
        showScreen();
        // Sign-in and pull are dropped from the log, so counts start at zero for the test.
        server.clearRequests();
    }

    QLineEdit *field(const char *name) const { return find<QLineEdit>(QString::fromLatin1(name)); }
    BookingTab *booking() const { return screen->bookingTab(); }
    int lookups() const { return server.countRoute("crm/counterparty_lookup"); }
    // Waits for the timer to run out, then a little longer so a request it set off can reach the
    // server's log.
    void waitForLookupTimer() const
    {
        ASSERT_TRUE(waitUntil([&] { return !booking()->isLookupTimerActive(); }));
        spinFor(20ms);
    }
};

} // namespace

TEST_F(CarpetLookupTest, OneSilentLookupAfterTheTenthDigitRestartedByTyping)
{
    // Typing starts the timer even with nine digits, yet no request follows when it runs out.
    typeInto(field("bookingPhone"), "999000112");
    EXPECT_TRUE(booking()->isLookupTimerActive());
    waitForLookupTimer();
    EXPECT_EQ(lookups(), 0) << "nine digits start nothing";

    typeInto(field("bookingPhone"), "2");
    ASSERT_TRUE(booking()->isLookupTimerActive());
    ASSERT_TRUE(waitUntil([&] { return lookups() == 1 && !booking()->isLookingUp(); }));
    // Filling the form may touch the phone field too, so any timer left is waited out before the
    // count is checked again.
    waitForLookupTimer();
    EXPECT_EQ(lookups(), 1);
    // Silent: the form is filled, no notice.
    EXPECT_EQ(field("bookingName")->text(), "Сервер Сергей");
    EXPECT_EQ(field("bookingCity")->text(), "Химки");
    EXPECT_EQ(field("bookingPhone")->text(), "7 999 000 11 22");
    EXPECT_TRUE(noticeTexts().isEmpty()) << noticeTexts().join(" | ").toStdString();
    // The server is asked with the field's text as shown, blanks included.
    const RecordedRequest asked = server.requestsFor("crm/counterparty_lookup").first();
    EXPECT_EQ(asked.query.queryItemValue("phone", QUrl::FullyDecoded), "7 999 000 11 22");
}

TEST_F(CarpetLookupTest, TypingOnRestartsTheWait)
{
    typeInto(field("bookingPhone"), "9990001122");
    ASSERT_TRUE(booking()->isLookupTimerActive());
    QTimer *timer = nullptr;
    // The timer is picked out by its interval, since the tab may hold others.
    for (QTimer *t : booking()->findChildren<QTimer *>())
        if (t->interval() == BookingTab::LookupDelayMs)
            timer = t;
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isSingleShot());
    spinFor(120ms);
    if (!timer->isActive())
        GTEST_SKIP() << "the machine was too slow to see the wait before it ended";
    // After 120 ms part of the delay is used up, so a restart has to show more time left than
    // this.
    const int left = timer->remainingTime();
    typeInto(field("bookingPhone"), "3");
    EXPECT_GT(timer->remainingTime(), left);
}

TEST_F(CarpetLookupTest, TheButtonTellsWhatItFound)
{
    struct Case {
        const char *name;
        bool online;
        const char *phone;
        const char *notice;
        const char *filledName;
        // Zero where the number is too short, found on the device or looked up offline.
        int serverLookups;
    };
    const QList<Case> cases = {
        {"nine digits", true, "916111223", "Введите полный номер телефона", "", 0},
        {"a counterparty by its second phone", true, "74957001020", "Данные подставлены из базы", "Григорьев Павел", 0},
        {"an order of the database", false, "79153332211", "Данные подставлены из базы", "Лебедев Роман", 0},
        {"offline, nowhere in the cache", false, "79990001122", "Клиент не найден в кэше", "", 0},
        {"online, found by the server", true, "79990001122", "Данные подставлены с сервера", "Сервер Сергей", 1},
        {"online, unknown to the server", true, "79995554433", "Клиент не найден", "", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setOnline(c.online);
        for (const char *name : {"bookingName", "bookingCity", "bookingPhone"})
            field(name)->clear();
        // As the mask shows it, so a fill writes the same text back; the
        // silent lookup of the new text ends first.
        field("bookingPhone")->setText(PhoneFormat::formatDisplay(QString::fromLatin1(c.phone)));
        waitForLookupTimer();
        ASSERT_TRUE(waitUntil([&] { return !booking()->isLookingUp(); }));
        server.clearRequests();
        notices()->clearLog();
        // The silent lookup may have filled the name, so it is emptied again and what appears next
        // comes from the button.
        field("bookingName")->clear();
        click(find("bookingLookupButton"));
        ASSERT_TRUE(waitForNotice(QString::fromUtf8(c.notice))) << noticeTexts().join(" | ").toStdString();
        ASSERT_TRUE(waitUntil([&] { return !booking()->isLookingUp(); }));
        EXPECT_EQ(notice(QString::fromUtf8(c.notice))->duration, 4000ms);
        EXPECT_EQ(field("bookingName")->text(), QString::fromUtf8(c.filledName));
        EXPECT_EQ(lookups(), c.serverLookups);
    }
}

TEST_F(CarpetLookupTest, ALateAnswerForAnotherNumberFillsNothing)
{
    // Long enough to type another number while the first request is still open.
    platform.setRouteDelay("crm/counterparty_lookup", 600ms);
    typeInto(field("bookingPhone"), "9990001122");
    click(find("bookingLookupButton"));
    ASSERT_TRUE(waitUntil([&] { return booking()->isLookingUp(); }));
    EXPECT_FALSE(find("bookingLookupButton")->isEnabled());
    screenshot(window.get(), "carpet_booking_looking_up");
    // The user types another number before the answer arrives.
    field("bookingPhone")->clear();
    typeInto(field("bookingPhone"), "9995554433");
    // Created after the retyping, so a count of one means a lookup that ended with the new number
    // already in the field.
    QSignalSpy finished(booking(), &BookingTab::lookupFinished);
    ASSERT_TRUE(waitUntil([&] { return finished.count() >= 1; }));
    EXPECT_EQ(field("bookingName")->text(), "");
    EXPECT_EQ(field("bookingCity")->text(), "");
    EXPECT_EQ(field("bookingPhone")->text(), "7 999 555 44 33");
    EXPECT_FALSE(notice("Данные подставлены с сервера").has_value());
    // The silent lookup of the new number ends too, and finds nothing.
    ASSERT_TRUE(waitUntil([&] {
        return finished.count() >= 1 && finished.count() + 1 >= lookups() && !booking()->isLookupTimerActive()
            && !booking()->isLookingUp();
    }));
    ASSERT_TRUE(waitUntil([&] { return server.countRoute("crm/counterparty_lookup") <= finished.count() + 1; }));
    // Longer than the route's 600 ms delay, so an answer still on its way would arrive before the
    // last check.
    spinFor(800ms);
    EXPECT_EQ(field("bookingName")->text(), "");
}
