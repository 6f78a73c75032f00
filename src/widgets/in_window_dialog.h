#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>

#include <coroutine>
#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;
class QHBoxLayout;
class QPushButton;

namespace dorlemix {

class DialogScrim;

// A modal dialog drawn inside the window: a dimmed layer covers the window,
// the window's content under it is disabled, and the dialog sits centred on
// top as a card. Open it with open() and wait with awaitDialog(); never
// exec(). A click on the dimmed layer rejects the dialog when it is
// dismissible; Escape rejects it always; Enter presses its main button.
class InWindowDialog : public QDialog {
    Q_OBJECT
public:
    explicit InWindowDialog(QWidget *anyWidgetInWindow);
    ~InWindowDialog() override;

    void setDismissible(bool dismissible) { dismissibleFlag = dismissible; }
    bool isDismissible() const { return dismissibleFlag; }
    // The widget that gets the keyboard focus when the dialog shows.
    void setInitialFocus(QWidget *widget) { initialFocus = widget; }
    // The button Enter presses. Unless one is named, the dialog takes its
    // filled button (the last), else its first plain one, when it shows.
    void setMainButton(QPushButton *button);

    void setVisible(bool visible) override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;
    // Centres the dialog in the window at its size (after a change of size).
    void center();
    void ensureMainButton();

private:
    friend class DialogScrim;

    QPointer<DialogScrim> scrim;
    QPointer<QWidget> initialFocus;
    bool dismissibleFlag = true;
};

// Waits until the dialog finishes and answers its result code; answers none
// when the dialog is destroyed first (its window went away). The dialog
// must already be open.
class DialogFinished {
public:
    explicit DialogFinished(QDialog *dialog)
        : dialog(dialog)
    {
    }
    bool await_ready() const noexcept { return !dialog; }
    void await_suspend(std::coroutine_handle<> handle);
    std::optional<int> await_resume() const noexcept { return result; }

private:
    QPointer<QDialog> dialog;
    std::optional<int> result;
};

// open() then wait for `finished`. The dialog is deleted later once it has
// finished (not when it was destroyed already).
QCoro::Task<std::optional<int>> openAndWait(QDialog *dialog);

// A dialog with a title, a text and a row of buttons; button i finishes the
// dialog with the result i + 1 (0 is QDialog::Rejected: Escape, a click
// outside).
class MessageDialog : public InWindowDialog {
    Q_OBJECT
public:
    struct Button {
        QString text;
        QString objectName;
        // "filled", "text", "outlined" or "danger": the button's look.
        QString variant = QStringLiteral("text");
    };

    MessageDialog(QWidget *anyWidgetInWindow, const QString &title, const QString &text, QList<Button> buttons);
    QVBoxLayout *bodyLayout() const { return body; }
    QPushButton *button(int index) const { return buttons.value(index); }
    // Asked before button i finishes the dialog; false keeps it open (a
    // field refused what was typed).
    void setCheck(std::function<bool(int index)> check) { accepts = std::move(check); }

private:
    QVBoxLayout *body;
    QList<QPushButton *> buttons;
    std::function<bool(int)> accepts;
};

// Shows a message dialog and answers the index of the button pressed, or
// none when it was dismissed (Escape, a click outside) or its window went
// away.
QCoro::Task<std::optional<int>> askInWindow(QWidget *anyWidgetInWindow, QString title, QString text,
                                            QList<MessageDialog::Button> buttons, bool dismissible,
                                            QString objectName = QString());

} // namespace dorlemix
