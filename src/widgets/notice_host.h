#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <chrono>
#include <deque>
#include <optional>

class QLabel;
class QTimer;

namespace dorlemix {

enum class NoticeTone { Default, Orange, Red };

// A short message at the foot of the window.
struct Notice {
    static constexpr std::chrono::milliseconds DefaultDuration{4000};

    QString text;
    NoticeTone tone = NoticeTone::Default;
    std::chrono::milliseconds duration = DefaultDuration;
    // Floating notices stand clear of the window's edges with rounded
    // corners; fixed ones span the foot of the window.
    bool floating = true;

    bool operator==(const Notice &) const = default;
};

// The one notice area of a window. Notices are shown one after another,
// each for its duration, in the order they were asked for. A notice takes no
// clicks and stands where it covers no button. Every notice asked for is
// also kept in a log that tests read. Both are bounded, so a window that
// runs for weeks, or data that raises a notice per row, never grows them
// without end: the log keeps the latest MaxLogged notices, and of more than
// MaxWaiting notices waiting their turn the oldest are dropped.
class NoticeHost : public QWidget {
    Q_OBJECT
public:
    static constexpr qsizetype MaxLogged = 500;
    static constexpr std::size_t MaxWaiting = 50;

    // The host of the window that `anyWidget` belongs to, made on first use.
    static NoticeHost *of(QWidget *anyWidget);
    // Shortcut for of(anyWidget)->show(notice). Does nothing for a null widget.
    static void post(QWidget *anyWidget, const Notice &notice);
    static void post(QWidget *anyWidget, const QString &text, NoticeTone tone = NoticeTone::Default,
                     std::chrono::milliseconds duration = Notice::DefaultDuration, bool floating = true);

    void show(const Notice &notice);
    // The notice on screen now, if any.
    std::optional<Notice> current() const { return shown; }
    // Every notice asked for since the window was made (or the log cleared).
    const QList<Notice> &log() const { return asked; }
    void clearLog() { asked.clear(); }
    // Notices waiting behind the current one.
    int waitingCount() const { return int(queue.size()); }
    // Takes the current notice away and shows the next one, if any.
    void dismissCurrent();

Q_SIGNALS:
    void noticeAsked(const dorlemix::Notice &notice);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    explicit NoticeHost(QWidget *window);
    void showNext();
    void place();
    // A visible button of the window under that rectangle.
    bool coversAnAction(const QRect &place) const;

    std::deque<Notice> queue;
    std::optional<Notice> shown;
    QList<Notice> asked;
    QLabel *text;
    QTimer *timer;
};

} // namespace dorlemix
