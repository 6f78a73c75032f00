#pragma once

#include "screens/section_screen.h"
#include "services/update_service.h"

#include <QJsonObject>

#include <functional>
#include <optional>

class QScrollArea;

namespace dorlemix {

// The settings section: the signed-in user, the company and subscription,
// the connected add-ons, the application's version with the update check,
// and the user's permissions, as the held company profile says. Keeps
// nothing: every refresh builds it again.
class SettingsScreen : public SectionView {
    Q_OBJECT
public:
    explicit SettingsScreen(QWidget *parent = nullptr);

    void refresh(const SectionContext &context) override;

    // Where the update check looks; the application's own unless set (tests).
    void setUpdateEnvironment(std::function<UpdateEnvironment()> environment);
    // Starts the update check without waiting for it; each call starts
    // another one.
    void checkForUpdates();

    // The running application's version, read once per process.
    static QString applicationVersion();

private:
    void build(const std::optional<QJsonObject> &profile);

    QScrollArea *scroll;
    std::function<UpdateEnvironment()> updateEnvironment;
};

} // namespace dorlemix
