#pragma once

#include <QColor>
#include <QFrame>
#include <QMargins>
#include <QPalette>
#include <QString>

class QApplication;
class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QVBoxLayout;

namespace dorlemix {

// The application's colours: a light scheme around one indigo seed.
namespace theme {
inline const QColor seed{0x4F, 0x46, 0xE5};
inline const QColor seedPale{0xEE, 0xF2, 0xFF};    // tinted backgrounds (selected menu entry)
inline const QColor pageBackground{0xF1, 0xF5, 0xF9};
inline const QColor surface{0xFF, 0xFF, 0xFF};
inline const QColor textPrimary{0x0F, 0x17, 0x2A}; // near-black
inline const QColor textSecondary{0x64, 0x74, 0x8B};
inline const QColor border{0xE2, 0xE8, 0xF0};
inline const QColor fieldFill{0xF8, 0xFA, 0xFC};
inline const QColor placeholder{0xE5, 0xE7, 0xEB}; // light-grey boxes and blocks
inline const QColor iconGrey{0x94, 0xA3, 0xB8};
inline const QColor blue{0x25, 0x63, 0xEB};
inline const QColor green{0x16, 0xA3, 0x4A};
inline const QColor orange{0xEA, 0x58, 0x0C};
inline const QColor red{0xDC, 0x26, 0x26};
inline const QColor purple{0x93, 0x33, 0xEA};
inline const QColor teal{0x0D, 0x94, 0x88};
inline const QColor orangePale{0xFF, 0xF7, 0xED};
inline const QColor orangeBorder{0xFE, 0xD7, 0xAA};

// Font pixel sizes of the text styles.
inline constexpr int titleLargePx = 22;
inline constexpr int headlinePx = 20;
inline constexpr int bodyPx = 14;
inline constexpr int smallPx = 12;
} // namespace theme

// A white (or tinted) flat card: rounded corners, a thin light border and a
// soft shadow. Painted, so children keep their own look.
class Card : public QFrame {
    Q_OBJECT
public:
    explicit Card(QWidget *parent = nullptr, QColor color = theme::surface, int radius = 16, bool shadow = true);
    void setColor(const QColor &color);
    QColor color() const { return fill; }
    void setBorderColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor fill;
    QColor outline = theme::border;
    int radius;
};

// The look shared by the screens: headers, fields and cards, and the
// application's palette, fonts and style sheet.
class CrmTheme {
public:
    // The header of a screen or tab: a large extra-bold near-black title
    // over a grey subtitle (left out when empty).
    static QWidget *sectionHeader(const QString &title, const QString &subtitle, QWidget *parent = nullptr);
    // A text field or drop-down with its label above it and the hint as its
    // placeholder text. The field's own look (light-grey fill, light outline
    // with radius 12, indigo and thicker while focused) comes from the
    // application style sheet. The field keeps its object name.
    static QWidget *fieldDecoration(const QString &label, QWidget *field, const QString &hint = QString());
    // A card of the given colour (white when none): radius 16, thin light
    // border, soft shadow.
    static Card *cardDecoration(QColor color = theme::surface, QWidget *parent = nullptr);

    // A page that scrolls as one column when the window is lower than its
    // rows: the scroll area fills `host` (which gets a layout of its own) and
    // the page lies on the host's background. Once the rows' least height no
    // longer fits, the area shows its scroll bar instead of cutting them.
    struct ScrollingPage {
        QScrollArea *scroll = nullptr;
        QWidget *page = nullptr;
        QVBoxLayout *column = nullptr;
    };
    static ScrollingPage scrollingPage(QWidget *host, const QMargins &margins, int spacing);

    // The thin light-grey line between parts of a card or a screen.
    static QFrame *divider(QWidget *parent = nullptr);

    // Makes a text box exactly `lines` lines of its font tall, inside the
    // frame and padding its style gives it; kept so when the font or the
    // style changes.
    static void setVisibleLines(QPlainTextEdit *field, int lines);

    // Label helpers for the text styles of the screens.
    static QLabel *label(const QString &text, int pixelSize = theme::bodyPx, int weight = 400,
                         QColor color = theme::textPrimary, QWidget *parent = nullptr);
    static QFont font(int pixelSize, int weight = 400);

    // The application-wide look: palette from the seed colour, "Segoe UI"
    // with DejaVu Sans behind it (Cyrillic everywhere), and the style sheet
    // of buttons and fields.
    static void applyApplicationLook(QApplication &app);
    static QPalette applicationPalette();
    static QString applicationStyleSheet();
};

} // namespace dorlemix
