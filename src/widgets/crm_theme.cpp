/*
 * Styles the application in two layers. applyApplicationLook puts a font, a palette and a style
 * sheet on the QApplication, and Qt hands them down to the widgets; the other helpers build or
 * adjust single widgets in code. Card paints its own face and border, and VisibleLines, an event
 * filter owned by a text box, keeps the height of that box in step with the font and padding it
 * gets from the style. font() copies the application font at each call, so labels built through it
 * start from the family in force at that moment.
 */
#include "widgets/crm_theme.h"

#include "widgets/plain_text.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>

#include <cmath>

namespace dorlemix {

namespace {

// Holds a text box at a number of lines: the box's frame and padding come
// from the style sheet, which may change (a parent's sheet, a new parent)
// after the box was made, so the height is worked out again whenever they
// may have.
class VisibleLines final : public QObject {
public:
    // The text box is the parent, so the helper is deleted with it and nobody else has to keep the
    // pointer. The height is set at once, because the box may already be shown and polished, with
    // no further event to wait for.
    VisibleLines(QPlainTextEdit *field, int lines)
        : QObject(field)
        , field(field)
        , lines(lines)
    {
        // setVisibleLines finds an existing helper by this name, so both places must use the same
        // string.
        setObjectName(QStringLiteral("visibleLines"));
        field->installEventFilter(this);
        fit();
    }

    void setLines(int count)
    {
        lines = count;
        fit();
    }

    // Only measures again and returns false in every case, so the box still handles the event
    // itself.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == field) {
            switch (event->type()) {
            // Each comes once the box's style or font has taken effect.
            case QEvent::Show:
            case QEvent::StyleChange:
            case QEvent::FontChange:
                fit();
                break;
            default:
                break;
            }
        }
        return false;
    }

private:
    // Sets the height to frame plus text. For 3 lines with a line spacing of 18.4, a document
    // margin of 4 and the sheet's 1 px border and 8 px padding: the spacing rounds up to 19, the
    // text takes 3 * 19 + 2 * 4 + 1 = 66, the frame 2 * (1 + 8) = 18, and the box becomes 84 high.
    void fit()
    {
        // A style sheet's rules reach the box when it is polished.
        field->ensurePolished();
        // The frame as the style draws it around any rectangle: border and
        // padding of the sheet, or the native frame without one.
        QStyleOptionFrame option;
        option.initFrom(field);
        // The size cancels out, as only the difference to the inner rectangle is used: 400 less an
        // inner height of 382 leaves a frame of 18. It just has to be larger than any real frame.
        option.rect = QRect(0, 0, 400, 400);
        option.frameShape = field->frameShape();
        option.lineWidth = field->lineWidth();
        option.midLineWidth = field->midLineWidth();
        if (field->frameShadow() == QFrame::Sunken)
            option.state |= QStyle::State_Sunken;
        else if (field->frameShadow() == QFrame::Raised)
            option.state |= QStyle::State_Raised;
        const QRect inner = field->style()->subElementRect(QStyle::SE_ShapedFrameContents, &option, field);
        // A style that gives no usable rectangle falls back to the frame width of the widget,
        // counted for top and bottom.
        const int frame = inner.isValid() ? option.rect.height() - inner.height() : 2 * field->frameWidth();
        // Each line takes its spacing rounded up to whole pixels; the
        // document keeps its margin above the first line and under the last,
        // and the box counts a line as shown only with one more pixel free.
        const qreal line = std::ceil(QFontMetricsF(field->font()).lineSpacing());
        const qreal text = lines * line + 2 * field->document()->documentMargin() + 1;
        field->setFixedHeight(frame + int(std::ceil(text)));
    }

    QPlainTextEdit *field;
    int lines;
};

} // namespace

// The shadow is a graphics effect that the card owns once it is set. A card made without one can't
// get it later through setColor or setBorderColor, which touch only the painted colours.
Card::Card(QWidget *parent, QColor color, int radius, bool shadow)
    : QFrame(parent)
    , fill(std::move(color))
    , radius(radius)
{
    setAttribute(Qt::WA_StyledBackground, false);
    if (shadow) {
        auto *effect = new QGraphicsDropShadowEffect(this);
        effect->setBlurRadius(18);
        effect->setOffset(0, 2);
        effect->setColor(QColor(15, 23, 42, 22));
        setGraphicsEffect(effect);
    }
}

void Card::setColor(const QColor &color)
{
    fill = color;
    update();
}

void Card::setBorderColor(const QColor &color)
{
    outline = color;
    update();
}

// Does not call QFrame's own painting, so a frame shape set on a card has no visible effect; the
// fill and outline drawn here are the whole look.
void Card::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A 1 px pen is centred on its path, so half of it would fall outside the widget and be cut
    // off. Moved in by half a pixel, a card 100 wide has its path from 0.5 to 99.5 and its line
    // from 0 to 100.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(outline, 1));
    p.setBrush(fill);
    p.drawRoundedRect(r, radius, radius);
}

QFont CrmTheme::font(int pixelSize, int weight)
{
    QFont f = QApplication::font();
    f.setPixelSize(pixelSize);
    f.setWeight(QFont::Weight(weight));
    return f;
}

QLabel *CrmTheme::label(const QString &text, int pixelSize, int weight, QColor color, QWidget *parent)
{
    auto *l = asPlainText(new QLabel(text, parent));
    l->setFont(font(pixelSize, weight));
    // The colour goes into the label's palette, not a style sheet, so a sheet rule that sets a
    // text colour for labels would win over it.
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
    return l;
}

QWidget *CrmTheme::sectionHeader(const QString &title, const QString &subtitle, QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("sectionHeader"));
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *t = label(title, theme::titleLargePx, 800, theme::textPrimary, box);
    t->setObjectName(QStringLiteral("sectionHeaderTitle"));
    // Without wrapping, the full width of the text would become the least width of the header and
    // of whatever holds it.
    t->setWordWrap(true);
    layout->addWidget(t);
    if (!subtitle.isEmpty()) {
        auto *s = label(subtitle, theme::bodyPx, 400, theme::textSecondary, box);
        s->setObjectName(QStringLiteral("sectionHeaderSubtitle"));
        s->setWordWrap(true);
        layout->addWidget(s);
    }
    return box;
}

// Moves the field into a new box, which then owns it. The box itself has no parent, so the caller
// must put it in a layout or give it one. The field must not be null, and a hint for anything but
// a line edit or a combo box is ignored.
QWidget *CrmTheme::fieldDecoration(const QString &label, QWidget *field, const QString &hint)
{
    auto *box = new QWidget();
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    if (!label.isEmpty()) {
        auto *caption = CrmTheme::label(label, theme::smallPx, 500, theme::textSecondary, box);
        // A field named "phone" gives its caption the name "phoneLabel", so the field needs its
        // name before this call; an unnamed field leaves the caption unnamed too.
        caption->setObjectName(field->objectName().isEmpty() ? QString() : field->objectName() + QStringLiteral("Label"));
        caption->setBuddy(field);
        layout->addWidget(caption);
    }
    if (!hint.isEmpty()) {
        if (auto *edit = qobject_cast<QLineEdit *>(field))
            edit->setPlaceholderText(hint);
        else if (auto *combo = qobject_cast<QComboBox *>(field))
            combo->setPlaceholderText(hint);
    }
    field->setParent(box);
    layout->addWidget(field);
    return box;
}

Card *CrmTheme::cardDecoration(QColor color, QWidget *parent)
{
    return new Card(parent, std::move(color));
}

// The host must not have a layout yet, since Qt refuses a second one. The caller adds its rows to
// the returned column; all three returned objects belong to the host's widget tree.
CrmTheme::ScrollingPage CrmTheme::scrollingPage(QWidget *host, const QMargins &margins, int spacing)
{
    auto *outer = new QVBoxLayout(host);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *scroll = new QScrollArea(host);
    // Lets the page grow with the viewport but not shrink below its least size, which is what
    // brings up the scroll bar.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);
    auto *page = new QWidget(scroll);
    page->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(margins);
    column->setSpacing(spacing);
    // The page already has its layout here, as QScrollArea requires of a widget handed to it.
    scroll->setWidget(page);
    return {scroll, page, column};
}

QFrame *CrmTheme::divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::NoFrame);
    line->setFixedHeight(1);
    // The same grey as theme::border, written out by hand, so a change to one needs the other
    // changed too.
    line->setStyleSheet(QStringLiteral("QFrame { background: #E2E8F0; border: none; }"));
    return line;
}

// A second call for the same box changes the existing helper instead of adding another that would
// fight over the height. The cast is dynamic_cast because VisibleLines has no Q_OBJECT macro,
// which qobject_cast needs.
void CrmTheme::setVisibleLines(QPlainTextEdit *field, int lines)
{
    auto *found = field->findChild<QObject *>(QStringLiteral("visibleLines"), Qt::FindDirectChildrenOnly);
    if (auto *held = dynamic_cast<VisibleLines *>(found))
        held->setLines(lines);
    else
        new VisibleLines(field, lines);
}

QPalette CrmTheme::applicationPalette()
{
    QPalette pal;
    pal.setColor(QPalette::Window, theme::pageBackground);
    pal.setColor(QPalette::WindowText, theme::textPrimary);
    pal.setColor(QPalette::Base, theme::surface);
    pal.setColor(QPalette::AlternateBase, theme::fieldFill);
    pal.setColor(QPalette::Text, theme::textPrimary);
    pal.setColor(QPalette::PlaceholderText, theme::iconGrey);
    pal.setColor(QPalette::Button, theme::surface);
    pal.setColor(QPalette::ButtonText, theme::textPrimary);
    pal.setColor(QPalette::Highlight, theme::seed);
    pal.setColor(QPalette::HighlightedText, Qt::white);
    pal.setColor(QPalette::Link, theme::seed);
    pal.setColor(QPalette::ToolTipBase, theme::textPrimary);
    pal.setColor(QPalette::ToolTipText, Qt::white);
    // The calls above name no colour group and so set the disabled colours as well; these three
    // must come after them or they would be overwritten.
    pal.setColor(QPalette::Disabled, QPalette::Text, theme::iconGrey);
    pal.setColor(QPalette::Disabled, QPalette::WindowText, theme::iconGrey);
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, theme::iconGrey);
    return pal;
}

// Colours here repeat the theme constants as text and don't follow a change to them. The focus
// rule trades padding for border, 1 + 8 = 2 + 7 down and 1 + 10 = 2 + 9 across, so the text
// doesn't jump and the height set by setVisibleLines still fits. The rule for QScrollArea >
// QWidget > QWidget reaches the page inside the viewport and lets the host's background show
// through.
QString CrmTheme::applicationStyleSheet()
{
    // Buttons: filled indigo by default; "variant" outlined / text / tonal /
    // danger for the others. Fields: light-grey fill, light outline, radius
    // 12, indigo and thicker while focused.
    return QStringLiteral(R"(
QPushButton {
    background: #4F46E5; color: white; border: none; border-radius: 10px;
    padding: 8px 16px; font-weight: 600; min-height: 20px;
}
QPushButton:hover { background: #4338CA; }
QPushButton:pressed { background: #3730A3; }
QPushButton:disabled { background: #C7D2FE; color: #EEF2FF; }
QPushButton[variant="outlined"] {
    background: transparent; color: #4F46E5; border: 1px solid #C7D2FE;
}
QPushButton[variant="outlined"]:hover { background: #EEF2FF; }
QPushButton[variant="outlined"]:disabled { color: #A5B4FC; border-color: #E0E7FF; background: transparent; }
QPushButton[variant="text"] {
    background: transparent; color: #4F46E5; border: none; padding: 6px 10px;
}
QPushButton[variant="text"]:hover { background: #EEF2FF; }
QPushButton[variant="text"]:disabled { color: #A5B4FC; background: transparent; }
QPushButton[variant="tonal"] { background: #EEF2FF; color: #3730A3; }
QPushButton[variant="tonal"]:hover { background: #E0E7FF; }
QPushButton[variant="tonal"]:disabled { background: #F1F5F9; color: #94A3B8; }
QPushButton[variant="danger"] { background: #DC2626; color: white; }
QPushButton[variant="danger"]:hover { background: #B91C1C; }
QLineEdit, QPlainTextEdit, QTextEdit, QComboBox, QSpinBox, QDoubleSpinBox, QDateEdit {
    background: #F8FAFC; border: 1px solid #E2E8F0; border-radius: 12px;
    padding: 8px 10px; color: #0F172A; selection-background-color: #4F46E5;
}
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QComboBox:focus, QSpinBox:focus,
QDoubleSpinBox:focus, QDateEdit:focus {
    border: 2px solid #4F46E5; padding: 7px 9px;
}
QLineEdit:disabled, QComboBox:disabled { color: #94A3B8; }
QLineEdit { lineedit-password-character: 8226; }
QComboBox::drop-down { border: none; width: 28px; }
QComboBox::down-arrow { image: url(:/icons/expand_more.svg); width: 16px; height: 16px; }
QComboBox::down-arrow:disabled { image: none; }
QComboBox { combobox-popup: 0; }
QComboBox QAbstractItemView {
    background: white; border: 1px solid #E2E8F0; outline: none; padding: 0; margin: 0;
    selection-background-color: #EEF2FF; selection-color: #0F172A;
}
QComboBox QAbstractItemView::item { min-height: 28px; padding: 0 10px; }
QScrollArea { background: transparent; border: none; }
QScrollArea > QWidget > QWidget { background: transparent; }
QListView, QTableView { background: transparent; border: none; outline: none; }
QToolTip { background: #0F172A; color: white; border: none; padding: 4px 8px; }
QScrollBar:vertical { background: transparent; width: 8px; margin: 2px 0; }
QScrollBar:horizontal { background: transparent; height: 8px; margin: 0 2px; }
QScrollBar::handle:vertical { background: #CBD5E1; border-radius: 4px; min-height: 32px; }
QScrollBar::handle:horizontal { background: #CBD5E1; border-radius: 4px; min-width: 32px; }
QScrollBar::handle:hover { background: #94A3B8; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
)");
}

void CrmTheme::applyApplicationLook(QApplication &app)
{
    QFont f(QStringLiteral("Segoe UI"));
    // Segoe UI is there on the client's machines; elsewhere DejaVu Sans
    // carries the Cyrillic texts.
    f.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans")});
    // A size in pixels does not grow with the screen's logical DPI as a point size would, which
    // keeps the text in proportion to the pixel paddings of the sheet.
    f.setPixelSize(theme::bodyPx);
    app.setFont(f);
    app.setPalette(applicationPalette());
    app.setStyleSheet(applicationStyleSheet());
}

} // namespace dorlemix
