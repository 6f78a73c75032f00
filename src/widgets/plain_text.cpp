/*
 * Keeps foreign text from being rendered as markup, mainly through one event filter on the
 * application. The filter acts when a widget is polished and when its tooltip changes: labels
 * become plain text, and tooltips are escaped by plainToolTip and set again. A dynamic property
 * set by markOwnMarkup exempts a widget, so it has to be set before the widget is first polished
 * or gets its tooltip.
 */
#include "widgets/plain_text.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QTextDocument>
#include <QVariant>
#include <QWidget>

namespace dorlemix {

namespace {

const char *const OwnMarkupProperty = "dorlemixOwnMarkup";
// The tooltip the guard made itself, so it does not escape it once more.
const char *const EscapedTipProperty = "dorlemixEscapedTip";
const QString TipStart = QStringLiteral("<p style=\"white-space:pre-wrap\">");
const QString TipEnd = QStringLiteral("</p>");

// A tooltip plainToolTip made: our wrapper around text with no tag left in
// it. Data that merely looks like one carries no tag either, so it shows no
// more than its own characters.
bool isEscapedTip(const QString &tip)
{
    if (!tip.startsWith(TipStart) || !tip.endsWith(TipEnd) || tip.size() < TipStart.size() + TipEnd.size())
        return false;
    // toHtmlEscaped leaves no angle bracket, so one found inside means the text is not our
    // wrapper's.
    const QStringView inner = QStringView(tip).mid(TipStart.size(), tip.size() - TipStart.size() - TipEnd.size());
    return !inner.contains(u'<') && !inner.contains(u'>');
}

void guardToolTip(QWidget *widget)
{
    if (carriesOwnMarkup(widget))
        return;
    const QString tip = widget->toolTip();
    if (tip.isEmpty() || isEscapedTip(tip) || widget->property(EscapedTipProperty).toString() == tip)
        return;
    const QString safe = plainToolTip(tip);
    if (safe == tip)
        return;
    // setToolTip sends ToolTipChange at once and re-enters this function, so the property is
    // stored first for the nested call to recognise the tooltip.
    widget->setProperty(EscapedTipProperty, safe);
    widget->setToolTip(safe);
}

class PlainTextGuard final : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Polish:
            if (auto *label = qobject_cast<QLabel *>(watched); label && !carriesOwnMarkup(label))
                label->setTextFormat(Qt::PlainText);
            if (watched->isWidgetType())
                guardToolTip(static_cast<QWidget *>(watched));
            break;
        case QEvent::ToolTipChange:
            if (watched->isWidgetType())
                guardToolTip(static_cast<QWidget *>(watched));
            break;
        default:
            break;
        }
        // The event still goes on to the widget.
        return false;
    }
};

} // namespace

void installPlainTextGuard(QCoreApplication &app)
{
    // The guard is a child of the application and dies with it; the pointer then turns null, and a
    // later application gets its own guard.
    static QPointer<PlainTextGuard> installed;
    if (installed && installed->parent() == &app)
        return;
    auto *guard = new PlainTextGuard(&app);
    app.installEventFilter(guard);
    installed = guard;
}

void markOwnMarkup(QWidget *widget)
{
    if (widget)
        widget->setProperty(OwnMarkupProperty, true);
}

bool carriesOwnMarkup(const QWidget *widget)
{
    return widget && widget->property(OwnMarkupProperty).toBool();
}

QString plainToolTip(const QString &text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    // pre-wrap keeps the line breaks and repeated spaces that rich text would collapse.
    return TipStart + text.toHtmlEscaped() + TipEnd;
}

QString asButtonText(const QString &data)
{
    QString text = data;
    return text.replace(u'&', QStringLiteral("&&"));
}

QLabel *asPlainText(QLabel *label)
{
    if (label)
        label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace dorlemix
