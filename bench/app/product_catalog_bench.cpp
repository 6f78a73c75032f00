// The product catalog at keystroke speed: 50,000 Russian products in 200
// categories filtered as the user types "к", "кл", "кле", "клей" and clears
// the field, first over prepared search texts, then as the product list
// does it (filter, model reset, every batch of rows laid out with the event
// loop turning between them, one paint of the visible rows). Goals: 16 ms
// a keystroke (one frame at 60 Hz), 50 ms for the first keystroke after a
// new snapshot, when the search texts are prepared again.

#include "bench_support.h"
#include "utils/product_catalog.h"
#include "widgets/product_list_view.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QJsonObject>
#include <QListView>
#include <QPainter>

#include <array>
#include <random>

using namespace dorlemix;

namespace {

constexpr int ProductCount = 50000;
constexpr int CategoryCount = 200;

const std::array<const char *, 5> Keystrokes = {"к", "кл", "кле", "клей", ""};

struct Catalog {
    QList<QJsonObject> products;
    QList<QJsonObject> categories;
};

const Catalog &catalog()
{
    static const Catalog built = [] {
        const QStringList kinds = {"Клей", "Лента", "Грунтовка", "Краска", "Шпатлёвка", "Герметик", "Кабель",
                                   "Саморез", "Дюбель", "Плитка", "Ламинат", "Обои", "Кисть", "Валик", "Перчатки",
                                   "Смесь", "Пена", "Эмаль", "Лак", "Затирка"};
        const QStringList kindsOf = {"плиточный", "малярная", "глубокого проникновения", "фасадная", "финишная",
                                     "силиконовый", "медный", "по дереву", "распорный", "керамическая",
                                     "влагостойкий", "виниловые", "плоская", "велюровый", "нитриловые",
                                     "штукатурная", "монтажная", "алкидная", "яхтный", "эпоксидная"};
        const QStringList units = {"шт", "кг", "м", "л", "уп", "м²", " ШТ ", "мл"};
        std::mt19937 random(20240601);
        Catalog c;
        for (int i = 0; i < CategoryCount; ++i) {
            c.categories.append(QJsonObject{{"id", QString::number(i + 1)},
                                            {"name", kinds.at(i % kinds.size()) + QStringLiteral(" — группа ") +
                                                         QString::number(i / kinds.size() + 1)}});
        }
        c.products.reserve(ProductCount);
        for (int i = 0; i < ProductCount; ++i) {
            const QString kind = kinds.at(random() % kinds.size());
            const QString name = kind + QLatin1Char(' ') + kindsOf.at(random() % kindsOf.size()) +
                                 QStringLiteral(" арт. ") + QString::number(random() % 100000);
            QJsonObject p{{"id", QString::number(i + 1)},
                          {"name", name},
                          {"sku", QStringLiteral("SKU-%1").arg(i, 6, 10, QLatin1Char('0'))},
                          {"barcode", QStringLiteral("46%1").arg(static_cast<qulonglong>(random()) * 7919 % 100000000000ULL, 11, 10, QLatin1Char('0'))},
                          {"unit", units.at(random() % units.size())},
                          {"sell_price", static_cast<double>(random() % 500000) / 100}};
            const int category = static_cast<int>(random() % (CategoryCount + 10));
            if (category < CategoryCount)
                p.insert("category_id", QString::number(category + 1));
            const double stock = static_cast<double>(static_cast<int>(random() % 20000) - 2000) / 100;
            if (i % 3 == 0)
                p.insert("stock", QString::number(stock).replace('.', ','));
            else
                p.insert("stock", stock);
            c.products.append(p);
        }
        return c;
    }();
    return built;
}

// A list with the same rows that is not the same list: what the snapshot
// hands out after a synchronisation.
QList<QJsonObject> freshList()
{
    QList<QJsonObject> list = catalog().products;
    list.detach();
    return list;
}

void BM_FilterKeystroke(benchmark::State &state)
{
    const auto &products = catalog().products;
    const QString query = QString::fromUtf8(Keystrokes.at(state.range(0)));
    filterProductCatalog(products, QString(), QString()); // texts prepared
    qsizetype shown = 0;
    for (auto _ : state) {
        const auto passed = filterProductCatalog(products, QString(), query);
        shown = passed.size();
        benchmark::DoNotOptimize(shown);
    }
    state.SetLabel(QStringLiteral("'%1' -> %2 rows").arg(query).arg(shown).toStdString());
}
BENCHMARK(BM_FilterKeystroke)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void BM_FirstKeystrokeAfterSnapshotChange(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        const QList<QJsonObject> list = freshList();
        state.ResumeTiming();
        const auto passed = filterProductCatalog(list, QString(), QStringLiteral("к"));
        benchmark::DoNotOptimize(passed.size());
    }
}
BENCHMARK(BM_FirstKeystrokeAfterSnapshotChange)->Unit(benchmark::kMillisecond)->UseRealTime();

// The category list of the list already filtered: its prepared fields.
void BM_ResolveCategories(benchmark::State &state)
{
    const auto &c = catalog();
    for (auto _ : state) {
        const auto entries = resolveProductCategories(c.products, c.categories);
        benchmark::DoNotOptimize(entries.size());
    }
}
BENCHMARK(BM_ResolveCategories)->Unit(benchmark::kMillisecond);

// The category list of a list not seen before: its fields are read first.
void BM_ResolveCategoriesAfterSnapshotChange(benchmark::State &state)
{
    const auto &c = catalog();
    for (auto _ : state) {
        state.PauseTiming();
        const QList<QJsonObject> list = freshList();
        state.ResumeTiming();
        const auto entries = resolveProductCategories(list, c.categories);
        benchmark::DoNotOptimize(entries.size());
    }
}
BENCHMARK(BM_ResolveCategoriesAfterSnapshotChange)->Unit(benchmark::kMillisecond)->UseRealTime();

// The product list's screen: 1280×800 less the shell's sidebar and the
// filter bar leaves about 1000×600 of list.
struct ListScreen {
    ProductListView view;
    ProductListModel &model = *view.productModel();
    QImage frame{1000, 600, QImage::Format_ARGB32_Premultiplied};

    ListScreen()
    {
        view.resize(frame.size());
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.show();
    }

    // What a keystroke costs on screen: the rows filtered again, the model
    // reset, every batch of rows laid out (the event loop turning between
    // them, as it does) and the visible ones painted.
    void keystroke(const QString &text)
    {
        model.setFilter(QString(), text);
        bench::settle(view);
        QPainter painter(&frame);
        view.viewport()->render(&painter);
    }
};

void BM_ListKeystroke(benchmark::State &state)
{
    ListScreen screen;
    screen.model.setProducts(catalog().products);
    const int at = static_cast<int>(state.range(0));
    const QString previous = QString::fromUtf8(Keystrokes.at((at + Keystrokes.size() - 1) % Keystrokes.size()));
    const QString query = QString::fromUtf8(Keystrokes.at(at));
    for (auto _ : state) {
        state.PauseTiming();
        screen.keystroke(previous);
        state.ResumeTiming();
        screen.keystroke(query);
    }
    state.SetLabel(QStringLiteral("'%1' -> %2 rows").arg(query).arg(screen.model.rowCount()).toStdString());
}
BENCHMARK(BM_ListKeystroke)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void BM_ListFirstKeystrokeAfterSnapshotChange(benchmark::State &state)
{
    ListScreen screen;
    for (auto _ : state) {
        state.PauseTiming();
        const QList<QJsonObject> list = freshList();
        screen.model.setFilter(QString(), QString());
        state.ResumeTiming();
        screen.model.setProducts(list);
        screen.keystroke(QStringLiteral("к"));
    }
}
BENCHMARK(BM_ListFirstKeystrokeAfterSnapshotChange)->Unit(benchmark::kMillisecond)->UseRealTime();

// The layout of all 50,000 rows in one pass; the event loop does it in
// passes of ProductListView::LayoutBatch rows, each costing "per_batch".
void BM_ListWholeLayout(benchmark::State &state)
{
    ListScreen screen;
    screen.model.setProducts(catalog().products);
    screen.view.setLayoutMode(QListView::SinglePass);
    for (auto _ : state)
        screen.view.doItemsLayout();
    const double batches = double(ProductCount) / ProductListView::LayoutBatch;
    state.counters["per_batch"] =
        benchmark::Counter(batches, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ListWholeLayout)->Unit(benchmark::kMillisecond);

} // namespace
