#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;

namespace dorlemix {

class BusyButton;

// Shown by a section in place of its content while there is no
// synchronised data: a centred card with an icon, a title, a message and a
// button that starts the manual synchronisation.
class EmptySyncState : public QWidget {
    Q_OBJECT
public:
    // `icon` names a bundled icon; `onSync` may be empty (the button is then
    // disabled); `loading` is the shell's syncing flag.
    EmptySyncState(const QString &title, const QString &message, const QString &icon,
                   std::function<void()> onSync, bool loading, QWidget *parent = nullptr);

    // The section hands the shell's current values on every rebuild.
    void setLoading(bool loading);
    void setOnSync(std::function<void()> onSync);
    bool isLoading() const { return loading; }

private:
    void applyState();

    std::function<void()> onSync;
    bool loading;
    BusyButton *button;
};

} // namespace dorlemix
