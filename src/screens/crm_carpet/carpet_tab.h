#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace dorlemix {

class AuthService;

namespace carpet {

// What the section host hands each of its tabs at every reload: the
// service, the shell's flags and the host's own saving flag.
struct CarpetTabContext {
    AuthService *auth = nullptr;
    bool online = true;
    bool syncing = false;
    // The section's own push runs: every tab's actions are disabled.
    bool saving = false;
};

// A tab of the carpet section. The host makes it once and reloads it after
// every change; a reload reads the local database again and keeps the tab's
// own texts, forms and selection.
class CarpetTab : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void reload(const CarpetTabContext &context) = 0;

protected:
    // The tab's content scrolls as one page under the section's header.
    struct Page {
        QWidget *page = nullptr;
        QVBoxLayout *column = nullptr;
    };
    Page addScrollingPage(const QString &pageName, const QString &title, const QString &subtitle);
};

// The host's callbacks for the counterparties, salaries and employees tabs.
// Each change becomes one "crm_carpet" operation pushed or queued by the
// host; the answer is true when the change was kept.
struct CarpetHostActions {
    std::function<QCoro::Task<bool>(QJsonObject payload)> saveStaff;        // "staff_save"
    std::function<QCoro::Task<bool>(QJsonObject payload)> saveSalaryEntry;  // "salary_save_entry"
    std::function<QCoro::Task<bool>(QString entryId)> deleteSalaryEntry;    // "salary_delete_entry"
    // Reloads the section (the salary journal changed a status on its own).
    std::function<void()> changed;
};

// The tabs after the two order lists. The salaries tab exists only while
// the company may keep a salary journal.
enum class PeopleTabKind { Counterparties, Salaries, Employees };

} // namespace carpet
} // namespace dorlemix
