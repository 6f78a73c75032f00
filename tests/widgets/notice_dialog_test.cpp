/*
 * Exercises the two ways the program speaks inside its own window: notices that queue up and pass
 * by themselves, and dialogs over a disabled background that answer through a task. Notices go
 * through one host per window, which shows one at a time, holds the others back and logs what was
 * posted. Dialog tests start the task, find the dialog by object name, act on it and then wait for
 * the answer. An answer of none covers a scrim click where that is allowed, Escape, and a window
 * that goes away.
 */
#include "widget_fixture.h"

#include "support/sync_wait.h"
#include "widgets/in_window_dialog.h"
#include "widgets/notice_host.h"

#include <QLineEdit>
#include <QPushButton>

using namespace std::chrono_literals;
using namespace dorlemix;
using namespace dorlemix::test;

TEST_F(WidgetTest, NoticesShowOneAfterAnotherAndAreLogged)
{
    auto *inner = new QLabel(QStringLiteral("Содержимое"), window.get());
    layout->addWidget(inner);
    showWindow();
    NoticeHost *host = NoticeHost::of(inner);
    ASSERT_EQ(host, NoticeHost::of(window.get())) << "one host per window";

    // The short times let both notices have their turn within the test. The first leaves out the
    // last argument and so floats; the second passes false and is fixed.
    NoticeHost::post(inner, QStringLiteral("Первое"), NoticeTone::Default, 150ms);
    NoticeHost::post(inner, QStringLiteral("Второе"), NoticeTone::Red, 150ms, false);
    // The first notice is up as soon as it is posted, without a turn of the event loop, and the
    // second waits behind it.
    ASSERT_TRUE(host->current());
    EXPECT_EQ(host->current()->text, QStringLiteral("Первое"));
    EXPECT_EQ(textOf(window.get(), QStringLiteral("noticeText")), QStringLiteral("Первое"));
    // A floating notice stands clear of the window's edges.
    EXPECT_GT(host->geometry().left(), 0);
    // The bottom of a rectangle is its last row of pixels, so height - 1 is the window's edge.
    // Less than that means a gap below the notice; the fixed one further down must be equal to it.
    EXPECT_LT(host->geometry().bottom(), window->height() - 1);
    screenshot(window.get(), QStringLiteral("widgets_notice_floating"));

    ASSERT_TRUE(waitUntil([&] { return host->current() && host->current()->text == QStringLiteral("Второе"); }, 2s));
    EXPECT_EQ(host->current()->tone, NoticeTone::Red);
    EXPECT_EQ(host->geometry().left(), 0);
    EXPECT_EQ(host->geometry().width(), window->width());
    EXPECT_EQ(host->geometry().bottom(), window->height() - 1);
    screenshot(window.get(), QStringLiteral("widgets_notice_fixed_red"));
    ASSERT_TRUE(waitUntil([&] { return !host->current(); }, 2s));
    EXPECT_FALSE(host->isVisible());

    // The log follows the order of posting and keeps notices that have left the screen, so tests
    // can read it later.
    ASSERT_EQ(host->log().size(), 2);
    EXPECT_EQ(host->log().at(0), (Notice{QStringLiteral("Первое"), NoticeTone::Default, 150ms, true}));
    EXPECT_EQ(host->log().at(1), (Notice{QStringLiteral("Второе"), NoticeTone::Red, 150ms, false}));
    EXPECT_EQ(Notice{}.duration, 4000ms);
}

// A notice never covers a button nor swallows its click: with a button at
// the foot, it stands at the head, and clicks pass through it anyway.
TEST_F(WidgetTest, NoticesNeverCoverOrBlockAnAction)
{
    // The stretch pushes the button to the foot of the window, where a notice would otherwise
    // stand.
    layout->addStretch(1);
    auto *pay = new QPushButton(QStringLiteral("ОПЛАТИТЬ"), window.get());
    pay->setMinimumHeight(46);
    layout->addWidget(pay);
    showWindow();
    int clicks = 0;
    QObject::connect(pay, &QPushButton::clicked, [&clicks] { ++clicks; });
    NoticeHost *host = NoticeHost::of(window.get());
    for (const bool floating : {true, false}) {
        SCOPED_TRACE(floating ? "floating" : "fixed");
        NoticeHost::post(window.get(), QStringLiteral("Сохранено оффлайн (1 в очереди)."), NoticeTone::Default, 2s,
                         floating);
        ASSERT_TRUE(host->isVisible());
        // Mapped to window coordinates, since the button's own geometry is relative to its parent
        // and the two rectangles must share one origin.
        const QRect button(pay->mapTo(window.get(), QPoint(0, 0)), pay->size());
        EXPECT_FALSE(host->geometry().intersects(button));
        // Where the notice stands, a click reaches what is under it.
        EXPECT_NE(window->childAt(host->geometry().center()), host);
        EXPECT_EQ(window->childAt(button.center()), pay);
        // The click goes to whatever lies at that point and not straight to the button, so a
        // notice in the way would take it and the count would fall short.
        QTest::mouseClick(window->childAt(button.center()), Qt::LeftButton);
        // Clears the screen so that the second variant is shown at once. Otherwise it would wait
        // up to 2 seconds for its turn and the geometry checked would be that of the first.
        host->dismissCurrent();
    }
    EXPECT_EQ(clicks, 2);
    screenshot(window.get(), QStringLiteral("widgets_notice_clear_of_the_button"));
}

TEST_F(WidgetTest, AskedDialogAnswersTheButtonAndDisablesTheWindowMeanwhile)
{
    auto *behind = new QPushButton(QStringLiteral("Позади"), window.get());
    layout->addWidget(behind);
    showWindow();

    // Each button has a label, an object name and, optionally, a style role. The answer is the
    // index of the button pressed, so the second one gives 1. The false makes the dialog ignore
    // clicks beside it.
    auto asking = askInWindow(window.get(), QStringLiteral("Выход"), QStringLiteral("Вопрос?"),
                              {{QStringLiteral("Отмена"), QStringLiteral("cancelButton")},
                               {QStringLiteral("Выйти"), QStringLiteral("confirmButton"), QStringLiteral("danger")}},
                              false, QStringLiteral("askDialog"));
    auto *dialog = waitForVisible<QDialog>(window.get(), QStringLiteral("askDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(behind->isEnabled()) << "the content under a dialog takes no input";
    EXPECT_EQ(textOf(dialog, QStringLiteral("dialogTitle")), QStringLiteral("Выход"));
    screenshot(window.get(), QStringLiteral("widgets_in_window_dialog"));

    // Not dismissible: a click on the dimmed layer does nothing.
    auto *scrim = findVisible<QWidget>(window.get(), QStringLiteral("dialogScrim"));
    ASSERT_NE(scrim, nullptr);
    // A point near the corner, so that the click lands on the dimmed layer and not on the dialog.
    QTest::mouseClick(scrim, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    // Gives a wrongly started dismissal time to take effect before the dialog is checked.
    QTest::qWait(20);
    EXPECT_TRUE(dialog->isVisible());

    click(findVisible<QPushButton>(dialog, QStringLiteral("confirmButton")));
    const std::optional<int> answer = syncWait(std::move(asking), 5s);
    EXPECT_EQ(answer, 1);
    // Closing must undo both halves of opening: the content takes input again and the dimmed layer
    // is gone.
    EXPECT_TRUE(behind->isEnabled());
    EXPECT_EQ(findVisible<QWidget>(window.get(), QStringLiteral("dialogScrim")), nullptr);
}

TEST_F(WidgetTest, DismissedDialogsAnswerNone)
{
    showWindow();
    {
        auto asking = askInWindow(window.get(), QStringLiteral("Подписка"), QStringLiteral("Текст"),
                                  {{QStringLiteral("Понятно"), QStringLiteral("okButton")}}, true,
                                  QStringLiteral("dismissible"));
        auto *scrim = waitForVisible<QWidget>(window.get(), QStringLiteral("dialogScrim"));
        ASSERT_NE(scrim, nullptr);
        QTest::mouseClick(scrim, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        // No answer is distinct from 0, which would be the index of the only button.
        EXPECT_EQ(syncWait(std::move(asking), 5s), std::nullopt);
    }
    {
        auto asking = askInWindow(window.get(), QStringLiteral("Вопрос"), QString(),
                                  {{QStringLiteral("Да"), QStringLiteral("yesButton")}}, false, QStringLiteral("escaped"));
        auto *dialog = waitForVisible<QDialog>(window.get(), QStringLiteral("escaped"));
        ASSERT_NE(dialog, nullptr);
        // Escape ends the dialog even though a click beside it would not.
        QTest::keyClick(dialog, Qt::Key_Escape);
        EXPECT_EQ(syncWait(std::move(asking), 5s), std::nullopt);
    }
}

TEST_F(WidgetTest, DialogWhoseWindowGoesAwayAnswersNone)
{
    showWindow();
    auto asking = askInWindow(window.get(), QStringLiteral("Вопрос"), QString(),
                              {{QStringLiteral("Да"), QStringLiteral("yesButton")}}, false, QStringLiteral("orphan"));
    ASSERT_NE(waitForVisible<QDialog>(window.get(), QStringLiteral("orphan")), nullptr);
    // Destroys the dialog along with its window while the task is still pending. The task has to
    // finish with no answer, or its caller would wait for good.
    window.reset();
    EXPECT_EQ(syncWait(std::move(asking), 5s), std::nullopt);
}

TEST_F(WidgetTest, DialogFocusesItsFieldAndEnterAcceptsTheDefaultButton)
{
    showWindow();
    auto *dialog = new InWindowDialog(window.get());
    dialog->setObjectName(QStringLiteral("fieldDialog"));
    auto *box = new QVBoxLayout(dialog);
    auto *field = new QLineEdit(dialog);
    auto *ok = new QPushButton(QStringLiteral("OK"), dialog);
    // Return pressed in the field reaches the default button, whose click accepts the dialog.
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    box->addWidget(field);
    box->addWidget(ok);
    // Set before opening, so that the field has the focus as soon as the dialog is up and the user
    // can type at once.
    dialog->setInitialFocus(field);
    auto waiting = openAndWait(dialog);
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }, 2s));
    typeKeys(field, QStringLiteral("пароль"));
    EXPECT_EQ(field->text(), QStringLiteral("пароль"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(syncWait(std::move(waiting), 5s), int(QDialog::Accepted));
}

// A notice per row of a large reply, or weeks of running: the log and the
// notices waiting their turn stay bounded, and the latest are the ones kept.
TEST_F(WidgetTest, NoticeLogAndWaitingNoticesAreBounded)
{
    showWindow();
    NoticeHost *host = NoticeHost::of(window.get());
    // Starts the count from zero, so the sizes below depend on this loop alone.
    host->clearLog();
    // Four times the log's size makes it overflow several times. For a size of L, 4L notices are
    // posted and the oldest one kept is number 3L.
    const int total = int(NoticeHost::MaxLogged) * 4;
    for (int i = 0; i < total; ++i)
        NoticeHost::post(window.get(), QStringLiteral("Уведомление %1").arg(i), NoticeTone::Default, 60s);
    ASSERT_EQ(host->log().size(), NoticeHost::MaxLogged);
    EXPECT_EQ(host->log().front().text, QStringLiteral("Уведомление %1").arg(total - NoticeHost::MaxLogged));
    EXPECT_EQ(host->log().back().text, QStringLiteral("Уведомление %1").arg(total - 1));
    EXPECT_EQ(host->waitingCount(), int(NoticeHost::MaxWaiting));
    // The one on screen stays; the next is among the latest.
    EXPECT_EQ(host->current()->text, QStringLiteral("Уведомление 0"));
    // Notice 0 was on screen and not counted among the waiting ones. The next is the oldest
    // survivor of the queue: of T posted with W places, number T - W.
    host->dismissCurrent();
    EXPECT_EQ(host->current()->text, QStringLiteral("Уведомление %1").arg(total - int(NoticeHost::MaxWaiting)));
    host->clearLog();
}
