#include "widgets/plain_text.h"

#include <QApplication>
#include <QLabel>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

using namespace dorlemix;

namespace {

QString rendered(const QString &tip)
{
    if (!Qt::mightBeRichText(tip))
        return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

} // namespace

// With the guard installed a label made anywhere, without a thought about
// its format, shows data as written; a label marked as ours keeps its markup.
TEST(PlainTextGuard, LabelsAndTooltipsShowDataAsWritten)
{
    installPlainTextGuard(*qApp);
    installPlainTextGuard(*qApp);
    const QString data = QStringLiteral("<img src=\"file:///etc/x.png\"><font color=red>ЗАКРЫТО</font> &amp;");

    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *plain = new QLabel(data, &window);
    auto *ours = new QLabel(QStringLiteral("<b>Итого:</b> ") + data.toHtmlEscaped(), &window);
    markOwnMarkup(ours);
    ours->setTextFormat(Qt::RichText);
    auto *tipped = new QLabel(QStringLiteral("x"), &window);
    tipped->setToolTip(data);
    layout->addWidget(plain);
    layout->addWidget(ours);
    layout->addWidget(tipped);
    window.show();
    QApplication::processEvents();

    EXPECT_EQ(plain->textFormat(), Qt::PlainText);
    EXPECT_EQ(ours->textFormat(), Qt::RichText);
    EXPECT_EQ(rendered(tipped->toolTip()), data);

    // A tooltip set after the first show, and one escaped by its own code,
    // are escaped once.
    tipped->setToolTip(data + QStringLiteral(" 2"));
    EXPECT_EQ(rendered(tipped->toolTip()), data + QStringLiteral(" 2"));
    tipped->setToolTip(plainToolTip(data));
    EXPECT_EQ(rendered(tipped->toolTip()), data);

    // Data dressed as an escaped tooltip still shows only its characters.
    const QString dressed = QStringLiteral("<p style=\"white-space:pre-wrap\"><img src=//host/share/x.png></p>");
    tipped->setToolTip(dressed);
    EXPECT_EQ(rendered(tipped->toolTip()), dressed);
}

TEST(PlainTextGuard, PlainToolTipLeavesPlainTextAlone)
{
    EXPECT_EQ(plainToolTip(QStringLiteral("Иванов Пётр")), QStringLiteral("Иванов Пётр"));
    EXPECT_EQ(plainToolTip(QStringLiteral("a < b")), QStringLiteral("a < b"));
    EXPECT_EQ(rendered(plainToolTip(QStringLiteral("<b>x</b>\n<i>y</i>"))), QStringLiteral("<b>x</b>\n<i>y</i>"));
}
