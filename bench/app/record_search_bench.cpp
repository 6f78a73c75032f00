// The clients list and the dry-cleaning order list at keystroke speed:
// 50,000 Russian clients and 50,000 dry-cleaning orders searched as the
// user types a surname letter by letter and clears the field. A keystroke
// is what the screen does before its rows are on screen: the rows
// filtered, the model reset, the rows laid out (all of them: a list view
// laid out in batches paints no row before its last batch) and the visible
// ones painted, the event loop turning in between as it does. The
// dry-cleaning orders are filtered on a worker, as the section does above
// its threshold; the time includes the hop there and back. "First
// keystroke after snapshot change" types into a new list just shown, as a
// screen shows it after a synchronisation: its search texts are read on a
// worker from the moment it is shown. Goal: 16 ms for every keystroke (one
// frame at 60 Hz), the first one after a snapshot change included.

#include "bench_support.h"
#include "core/job_threads.h"
#include "screens/clients_screen.h"
#include "screens/crm_dry_cleaning/dry_order_list.h"
#include "widgets/record_card_list.h"

#include <benchmark/benchmark.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QListView>

#include <algorithm>
#include <array>
#include <random>

using namespace dorlemix;

namespace {

constexpr int RowCount = 50000;

const std::array<const char *, 5> Keystrokes = {"с", "см", "сми", "смир", ""};

const QStringList &surnames()
{
    static const QStringList names = {"Смирнов", "Иванов", "Кузнецов", "Соколов", "Попов", "Лебедев", "Козлов",
                                      "Новиков", "Морозов", "Петров", "Волков", "Соловьёв", "Васильев", "Зайцев",
                                      "Павлов", "Семёнов", "Голубев", "Виноградов", "Богданов", "Воробьёв"};
    return names;
}

QString personName(std::mt19937 &random)
{
    static const QStringList first = {"Анна", "Борис", "Вера", "Глеб", "Дарья", "Егор", "Жанна", "Зоя",
                                      "Игорь", "Ксения", "Лев", "Мария", "Никита", "Ольга", "Павел", "Роман"};
    static const QStringList middle = {"Андреев", "Борисов", "Викторов", "Григорьев", "Дмитриев", "Евгеньев",
                                       "Ильин", "Константинов", "Михайлов", "Николаев", "Олегов", "Петров"};
    const int f = static_cast<int>(random() % first.size());
    // Women's names are the even ones of the list: their surname and
    // patronymic take the feminine ending.
    const bool woman = f % 2 == 0 && f != 10;
    QString surname = surnames().at(random() % surnames().size());
    QString patronymic = middle.at(random() % middle.size());
    if (woman) {
        surname += QStringLiteral("а");
        patronymic += QStringLiteral("на");
    } else {
        patronymic += QStringLiteral("ич");
    }
    return surname + QLatin1Char(' ') + first.at(f) + QLatin1Char(' ') + patronymic;
}

// Phones as cashiers type them: with and without blanks and hyphens.
QString phoneText(std::mt19937 &random)
{
    const int code = 900 + static_cast<int>(random() % 100);
    const int number = static_cast<int>(random() % 10000000);
    const QString digits = QStringLiteral("%1").arg(number, 7, 10, QLatin1Char('0'));
    switch (random() % 3) {
    case 0: return QStringLiteral("+7 %1 %2-%3-%4").arg(code).arg(digits.left(3), digits.mid(3, 2), digits.mid(5));
    case 1: return QStringLiteral("8%1%2").arg(code).arg(digits);
    default: return QStringLiteral("7 (%1) %2-%3-%4").arg(code).arg(digits.left(3), digits.mid(3, 2), digits.mid(5));
    }
}

const QList<QJsonObject> &clients()
{
    static const QList<QJsonObject> built = [] {
        std::mt19937 random(20240611);
        QList<QJsonObject> rows;
        rows.reserve(RowCount);
        for (int i = 0; i < RowCount; ++i) {
            QJsonObject c{{"id", i + 1}, {"name", personName(random)}, {"updated_at", "2026-03-01T10:00:00Z"}};
            if (random() % 10 != 0)
                c.insert("phone", phoneText(random));
            if (random() % 2 == 0)
                c.insert("card_number", QStringLiteral("77%1").arg(i, 8, 10, QLatin1Char('0')));
            const int balance = static_cast<int>(random() % 300000);
            if (balance % 4 == 0)
                c.insert("bonus_balance", QString::number(balance / 100.0).replace('.', ','));
            else
                c.insert("bonus_balance", balance / 100.0);
            rows.append(c);
        }
        return rows;
    }();
    return built;
}

const QList<QJsonObject> &orders()
{
    static const QList<QJsonObject> built = [] {
        static const QStringList things = {"Пальто", "Куртка пуховая", "Брюки", "Платье вечернее", "Костюм двойка",
                                           "Шуба норковая", "Плед", "Подушка", "Ковёр 2×3", "Пиджак", "Рубашка",
                                           "Дублёнка", "Шторы", "Свадебное платье", "Кроссовки"};
        static const QStringList statuses = {"new", "in_progress", "ready", "delivered", "cancelled"};
        std::mt19937 random(20240612);
        QList<QJsonObject> rows;
        rows.reserve(RowCount);
        for (int i = 0; i < RowCount; ++i) {
            const int seq = i + 1;
            QString items = things.at(random() % things.size());
            for (int more = static_cast<int>(random() % 3); more > 0; --more)
                items += QStringLiteral(", ") + things.at(random() % things.size()).toLower();
            QJsonObject o{{"id", QStringLiteral("o-%1").arg(seq)},
                          {"seq", seq},
                          {"display_no", QStringLiteral("Х%1").arg(seq, 2, 10, QLatin1Char('0'))},
                          {"customer_name", personName(random)},
                          {"phone", phoneText(random)},
                          {"items_text", items},
                          {"status", statuses.at(random() % statuses.size())},
                          {"total_amount", static_cast<double>(random() % 2000000) / 100},
                          {"created_at", "2026-03-01T10:00:00Z"}};
            if (random() % 3 == 0)
                o.insert("client_id", static_cast<int>(random() % RowCount) + 1);
            if (random() % 2 == 0)
                o.insert("paid_at", "2026-03-02T12:00:00Z");
            if (random() % 10 == 0) {
                o.insert("source", "carpet_pickup");
                o.insert("carpet_pickup_no", QStringLiteral("Л-%1").arg(seq));
            }
            rows.append(o);
        }
        return rows;
    }();
    return built;
}

// A list with the same rows that is not the same list: what the snapshot
// hands out after a synchronisation.
QList<QJsonObject> freshList(const QList<QJsonObject> &rows)
{
    QList<QJsonObject> list = rows;
    list.detach();
    return list;
}

// What the list takes of the window: 1280×800 less the shell's sidebar, the
// section's header and the search field.
const QSize ListSize(1000, 600);

// The clients section's list: its search and its record cards.
struct ClientsList {
    RecordSearch search{&ClientsScreen::searchFields, RecordSearch::Mode::AnyField};
    RecordListView view{&ClientsScreen::clientCard};

    ClientsList()
    {
        view.resize(ListSize);
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.show();
    }

    void keystroke(const QList<QJsonObject> &rows, const QString &text)
    {
        view.records()->setRows(rows, search.match(rows, text));
        bench::settle(view);
    }
};

QString keystroke(std::size_t at)
{
    return QString::fromUtf8(Keystrokes.at(at % Keystrokes.size()));
}

void BM_ClientsKeystroke(benchmark::State &state)
{
    ClientsList list;
    const auto &rows = clients();
    const auto at = static_cast<std::size_t>(state.range(0));
    const QString previous = keystroke(at + Keystrokes.size() - 1);
    const QString query = keystroke(at);
    list.keystroke(rows, QStringLiteral("а")); // texts prepared
    for (auto _ : state) {
        state.PauseTiming();
        list.keystroke(rows, previous);
        state.ResumeTiming();
        list.keystroke(rows, query);
    }
    state.SetLabel(QStringLiteral("'%1' -> %2 rows").arg(query).arg(list.view.records()->rowCount()).toStdString());
}
BENCHMARK(BM_ClientsKeystroke)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void BM_ClientsFirstKeystrokeAfterSnapshotChange(benchmark::State &state)
{
    ClientsList list;
    for (auto _ : state) {
        state.PauseTiming();
        const QList<QJsonObject> rows = freshList(clients());
        list.keystroke(rows, QString());
        state.ResumeTiming();
        list.keystroke(rows, keystroke(0));
    }
}
BENCHMARK(BM_ClientsFirstKeystrokeAfterSnapshotChange)->Unit(benchmark::kMillisecond)->UseRealTime();

// A query typed into a list the search has not seen shown: its fields are
// read during the keystroke, in parts over the worker pool (what a screen
// refreshed with a search text already typed does).
void BM_ClientsKeystrokeIntoAnUnreadList(benchmark::State &state)
{
    ClientsList list;
    for (auto _ : state) {
        state.PauseTiming();
        const QList<QJsonObject> rows = freshList(clients());
        state.ResumeTiming();
        list.keystroke(rows, keystroke(0));
    }
}
BENCHMARK(BM_ClientsKeystrokeIntoAnUnreadList)->Unit(benchmark::kMillisecond)->UseRealTime();

// The dry-cleaning section's list, filtered on a worker as the section does
// it for long lists.
struct DryOrdersList {
    DryOrderListModel model;
    DryOrderCardDelegate delegate;
    QListView view;

    DryOrdersList()
    {
        view.setModel(&model);
        view.setItemDelegate(&delegate);
        view.setUniformItemSizes(true);
        view.setSelectionMode(QAbstractItemView::NoSelection);
        view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        view.setMouseTracking(true);
        view.setFrameShape(QFrame::NoFrame);
        view.resize(ListSize);
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.show();
    }

    static QCoro::Task<QList<int>> filtered(RowList orders, RowList clients, DryOrderFilter filter)
    {
        auto work = JobThreads::workers().run(
            [orders = std::move(orders), clients = std::move(clients), filter = std::move(filter)] {
                return matchDryCleaningOrders(orders, clients, filter);
            });
        QList<int> positions = co_await work;
        co_return positions;
    }

    void keystroke(const RowList &orders, const RowList &clients, const QString &text)
    {
        model.setOrders(orders, bench::runToEnd(filtered(orders, clients, DryOrderFilter{{}, {}, text})));
        bench::settle(view);
    }

};

void BM_DryCleaningKeystroke(benchmark::State &state)
{
    DryOrdersList list;
    const auto &rows = orders();
    const auto &people = clients();
    const auto at = static_cast<std::size_t>(state.range(0));
    const QString previous = keystroke(at + Keystrokes.size() - 1);
    const QString query = keystroke(at);
    list.keystroke(rows, people, QStringLiteral("а"));
    for (auto _ : state) {
        state.PauseTiming();
        list.keystroke(rows, people, previous);
        state.ResumeTiming();
        list.keystroke(rows, people, query);
    }
    state.SetLabel(QStringLiteral("'%1' -> %2 rows").arg(query).arg(list.model.rowCount()).toStdString());
}
BENCHMARK(BM_DryCleaningKeystroke)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

// A card number and a number of an order: the searches that look past the
// texts.
void BM_DryCleaningNumberKeystroke(benchmark::State &state)
{
    DryOrdersList list;
    const auto &rows = orders();
    const auto &people = clients();
    // The card of the first client that has one; an order number as the
    // counter shows it.
    const auto withCard = std::find_if(people.cbegin(), people.cend(),
                                       [](const QJsonObject &c) { return c.contains(QLatin1String("card_number")); });
    const QString query = state.range(0) == 0 ? withCard->value(QLatin1String("card_number")).toString()
                                              : QStringLiteral("х1234");
    list.keystroke(rows, people, QStringLiteral("а"));
    for (auto _ : state) {
        state.PauseTiming();
        list.keystroke(rows, people, QString());
        state.ResumeTiming();
        list.keystroke(rows, people, query);
    }
    state.SetLabel(QStringLiteral("'%1' -> %2 rows").arg(query).arg(list.model.rowCount()).toStdString());
}
BENCHMARK(BM_DryCleaningNumberKeystroke)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DryCleaningFirstKeystrokeAfterSnapshotChange(benchmark::State &state)
{
    DryOrdersList list;
    for (auto _ : state) {
        state.PauseTiming();
        const RowList rows = freshList(orders());
        const RowList people = freshList(clients());
        list.keystroke(rows, people, QString());
        state.ResumeTiming();
        list.keystroke(rows, people, keystroke(0));
    }
}
BENCHMARK(BM_DryCleaningFirstKeystrokeAfterSnapshotChange)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

