#include "screens/point_choice.h"

#include "core/errors.h"
#include "core/json_values.h"
#include "services/auth_service.h"
#include "utils/display_format.h"
#include "widgets/crm_theme.h"
#include "widgets/decimal_text_filter.h"
#include "widgets/in_window_dialog.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace dorlemix {

QList<QJsonObject> accessiblePoints(const QList<QJsonObject> &points)
{
    QList<QJsonObject> out;
    for (const QJsonObject &point : points)
        if (readBool(point.value(QStringLiteral("can_access")), true))
            out.append(point);
    return out;
}

QString pointIdText(const QJsonObject &point)
{
    return formatAsReceived(point.value(QStringLiteral("id")));
}

std::optional<QString> pointAmong(const QList<QJsonObject> &points, const std::optional<QString> &id)
{
    if (!id || id->isEmpty())
        return std::nullopt;
    for (const QJsonObject &point : points)
        if (pointIdText(point) == *id)
            return id;
    return std::nullopt;
}

std::optional<QString> preselectedPoint(const QList<QJsonObject> &points, const std::optional<QString> &selected)
{
    if (std::optional<QString> chosen = pointAmong(points, selected))
        return chosen;
    if (points.size() == 1)
        return pointIdText(points.first());
    return std::nullopt;
}

QCoro::Task<std::optional<int>> askCloseOtherShift(QWidget *parent, QString conflict)
{
    QPointer<MessageDialog> dialog = new MessageDialog(
        parent, QStringLiteral("Смена уже открыта"), conflict + QStringLiteral("\n\nЗакрыть чужую смену и открыть свою?"),
        {{QStringLiteral("Отмена"), QStringLiteral("shiftConflictCancel"), QStringLiteral("text")},
         {QStringLiteral("Закрыть и открыть"), QStringLiteral("shiftConflictConfirm"), QStringLiteral("filled")}});
    dialog->setObjectName(QStringLiteral("shiftConflictDialog"));
    dialog->setDismissible(true);
    // Closing another cashier's shift is never the answer to a stray Enter.
    dialog->setMainButton(dialog->button(0));
    auto waiting = openAndWait(dialog.data());
    const std::optional<int> code = co_await waiting;
    if (!code || *code <= 0)
        co_return std::nullopt;
    co_return *code - 1;
}

PointChoice::PointChoice(const QList<QJsonObject> &points, const QString &chosenId, const QString &objectPrefix,
                         bool bold, QWidget *parent)
    : QWidget(parent)
    , chosen(chosenId)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (points.size() == 1) {
        const QString name = formatAsReceived(points.first().value(QStringLiteral("name")));
        auto *line = CrmTheme::label(QStringLiteral("Точка: ") + name, theme::bodyPx, bold ? 700 : 500,
                                     theme::textPrimary, this);
        line->setObjectName(objectPrefix + QStringLiteral("Name"));
        line->setWordWrap(true);
        layout->addWidget(line);
        return;
    }
    combo = new QComboBox();
    combo->setObjectName(objectPrefix);
    int current = -1;
    for (const QJsonObject &point : points) {
        const QJsonValue name = point.value(QStringLiteral("name"));
        const QString label = (name.isNull() || name.isUndefined()) ? QStringLiteral("—") : textForm(name);
        const QString id = pointIdText(point);
        if (current < 0 && !chosen.isEmpty() && id == chosen)
            current = combo->count();
        combo->addItem(label, id);
    }
    combo->setPlaceholderText(QStringLiteral("Точка продаж"));
    combo->setCurrentIndex(current);
    // What is sent is what the drop-down shows.
    if (current < 0)
        chosen.clear();
    layout->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Точка продаж"), combo));
    connect(combo, &QComboBox::currentIndexChanged, this, [this](int index) {
        chosen = index < 0 ? QString() : combo->itemData(index).toString();
        Q_EMIT chosenChanged(chosen);
    });
}

QCoro::Task<std::optional<ShiftOpeningChoice>> askShiftOpening(MessageDialog *dialogPtr, PointChoice *points,
                                                               QLineEdit *amount)
{
    QPointer<MessageDialog> dialog(dialogPtr);
    QPushButton *confirm = dialog->button(1);
    confirm->setEnabled(!points->chosenId().isEmpty());
    QObject::connect(points, &PointChoice::chosenChanged, confirm,
                     [confirm](const QString &id) { confirm->setEnabled(!id.isEmpty()); });
    dialog->setInitialFocus(amount);
    // An amount that does not read keeps the dialog open with the field's
    // message: a typo never opens a shift with 0 in the drawer.
    dialog->setCheck([amount](int index) { return index != 1 || readNumberField(amount, 0.0).has_value(); });

    dialog->open();
    DialogFinished finished(dialog.data());
    const std::optional<int> code = co_await finished;
    if (!dialog)
        co_return std::nullopt;
    ShiftOpeningChoice choice{points->chosenId(), readNumberField(amount, 0.0).value_or(0)};
    dialog->deleteLater();
    if (code != 2)
        co_return std::nullopt;
    co_return choice;
}

QCoro::Task<ShiftOpeningOutcome> openShiftAskingOnConflict(QWidget *parentPtr, AuthService *auth, QString action,
                                                          QString pointId, double openingCash)
{
    QPointer<QWidget> parent(parentPtr);
    ShiftOpeningOutcome outcome;
    std::optional<QString> conflict;
    try {
        auto opening = auth->openShift(action, pointId, openingCash);
        co_await opening;
        outcome.result = ShiftOpeningOutcome::Result::Opened;
        co_return outcome;
    } catch (const ShiftConflictException &e) {
        conflict = e.message();
    } catch (...) {
        outcome.result = ShiftOpeningOutcome::Result::Failed;
        outcome.failure = std::current_exception();
        co_return outcome;
    }
    if (!parent)
        co_return outcome;
    auto asking = askCloseOtherShift(parent, *conflict);
    const std::optional<int> answer = co_await asking;
    if (!parent || answer != 1)
        co_return outcome;
    try {
        auto reopening = auth->openShift(QStringLiteral("close_and_open"), pointId, openingCash);
        co_await reopening;
        outcome.result = ShiftOpeningOutcome::Result::Reopened;
    } catch (...) {
        outcome.result = ShiftOpeningOutcome::Result::Failed;
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

} // namespace dorlemix
