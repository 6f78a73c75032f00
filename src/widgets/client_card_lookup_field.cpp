/*
 * Looks up a client by card number in rows held in memory, shows the name and bonus balance, and
 * reports the outcome to the owner. Each text change or Enter searches at once, but the outcome is
 * stored, displayed and reported later by a queued call to settle. CardLinkedFields is independent
 * of the lookup: it fills a set of line edits with a client's texts and can later put back what
 * stood there before.
 */
#include "widgets/client_card_lookup_field.h"

#include "core/json_values.h"
#include "models/dry_cleaning_order_calc.h"
#include "services/client_bonus_helper.h"
#include "widgets/crm_theme.h"
#include "widgets/plain_text.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <cmath>

namespace dorlemix {

namespace {

const QColor greenText{0x15, 0x80, 0x3D};
const QColor greenPale{0xF0, 0xFD, 0xF4};

} // namespace

QString formatBonusBalance(double balance)
{
    // Must come before the whole-number test, because infinity equals its own floor and would
    // reach the integer cast.
    if (!std::isfinite(balance))
        return QStringLiteral("0");
    // A whole balance shows no decimals, so 150 reads "150"; any other is rounded as money and
    // printed with two.
    if (balance == std::floor(balance))
        return QString::number(qint64(balance));
    return QString::number(roundMoney(balance), 'f', 2);
}

QLabel *clientBonusChip(double balance, QWidget *parent)
{
    // The label belongs to `parent` if there is one; without a parent the caller has to own it.
    auto *chip = new QLabel(QStringLiteral("Бонусы: ") + formatBonusBalance(balance), parent);
    chip->setObjectName(QStringLiteral("clientBonusChip"));
    chip->setTextFormat(Qt::PlainText);
    chip->setFont(CrmTheme::font(theme::smallPx, 600));
    chip->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    chip->setStyleSheet(QStringLiteral("QLabel { color: #15803D; background: #DCFCE7; border: 1px solid #86EFAC;"
                                       " border-radius: 10px; padding: 3px 10px; }"));
    return chip;
}

// Both labels take foundBox as their parent in the initialiser list. Members are initialised in
// the order the class declares them, so foundBox has to stay declared before the two.
ClientCardLookupField::ClientCardLookupField(QJsonArray clientRows, const QString &initialCard,
                                             ResolvedCallback callback, bool enabled, QWidget *parent)
    : QWidget(parent)
    , clients(std::move(clientRows))
    , onResolved(std::move(callback))
    , card(new QLineEdit(this))
    , notFound(CrmTheme::label(QStringLiteral("Карта не найдена в локальной базе"), theme::smallPx, 400,
                               theme::textSecondary, this))
    , foundBox(new QFrame(this))
    , foundName(CrmTheme::label(QString(), 13, 600, theme::textPrimary, foundBox))
    , foundBalance(CrmTheme::label(QString(), theme::bodyPx, 700, greenText, foundBox))
{
    setObjectName(QStringLiteral("clientCardLookup"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    card->setObjectName(QStringLiteral("clientCardField"));
    card->setInputMethodHints(Qt::ImhNoPredictiveText);
    // Set before textChanged is connected, so the initial card starts no search here; the explicit
    // calls at the end do that once the layout is complete.
    card->setText(initialCard);
    card->setEnabled(enabled);
    notFound->setObjectName(QStringLiteral("clientCardNotFound"));
    foundBox->setObjectName(QStringLiteral("clientCardFound"));
    foundName->setObjectName(QStringLiteral("clientCardName"));
    foundBalance->setObjectName(QStringLiteral("clientCardBalance"));
    foundName->setTextFormat(Qt::PlainText);
    foundBox->setStyleSheet(QStringLiteral("QFrame#clientCardFound { background: %1; border: 1px solid #BBF7D0;"
                                           " border-radius: 10px; }")
                                .arg(greenPale.name()));

    auto *boxLayout = new QHBoxLayout(foundBox);
    boxLayout->setContentsMargins(12, 8, 12, 8);
    boxLayout->setSpacing(10);
    // The name's own width is ignored, so a long one cannot widen the form; it gets whatever room
    // the balance leaves.
    foundName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    boxLayout->addWidget(foundName, 1);
    boxLayout->addWidget(foundBalance, 0, Qt::AlignRight | Qt::AlignVCenter);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(CrmTheme::fieldDecoration(QStringLiteral("Номер карты"), card,
                                                QStringLiteral("Сканер или ввод вручную")));
    layout->addWidget(notFound);
    layout->addWidget(foundBox);

    // showResult first adjusts the hint to the new text, still using the previous result; the new
    // one arrives through settle.
    connect(card, &QLineEdit::textChanged, this, [this](const QString &text) {
        showResult();
        resolve(text);
    });
    // Searches again even if the text is unchanged, so a repeated scan of the same card is
    // reported again.
    connect(card, &QLineEdit::returnPressed, this, [this] { resolve(card->text()); });

    showResult();
    // The answer is queued, so an owner that calls setOnResolved right after construction still
    // receives it through the new callback.
    resolve(card->text());
}

void ClientCardLookupField::setClients(QJsonArray rows)
{
    // Does not search by itself: the shown client stays until the text changes or Enter is
    // pressed.
    clients = std::move(rows);
}

void ClientCardLookupField::setOnResolved(ResolvedCallback callback)
{
    onResolved = std::move(callback);
}

void ClientCardLookupField::setInputEnabled(bool enabled)
{
    card->setEnabled(enabled);
}

bool ClientCardLookupField::inputEnabled() const
{
    return card->isEnabled();
}

QString ClientCardLookupField::formatPhoneShort(const std::optional<QString> &phone)
{
    const QString text = phone.value_or(QString()).trimmed();
    // Counts characters, not digits: "79991112233" becomes "…2233", while four characters or fewer
    // are shown whole.
    if (text.size() > 4)
        return QStringLiteral("…") + text.right(4);
    return text;
}

void ClientCardLookupField::resolve(const QString &text)
{
    // Found now, for the text as it is; told to the owner only once the
    // current frame is done, so the owner never hears from inside its own
    // code (building, or typing into the field), and not at all once the
    // field is gone.
    std::optional<QJsonObject> found = ClientBonusHelper::findByCard(clients, text);
    QPointer<ClientCardLookupField> self(this);
    // Queued calls run in the order they were posted. Typing "1" and then "12" may report two
    // outcomes, and the one for "12" comes last and stands.
    QMetaObject::invokeMethod(
        this, [this, self, found = std::move(found)] { settle(self, found); }, Qt::QueuedConnection);
}

void ClientCardLookupField::settle(QPointer<ClientCardLookupField> self, std::optional<QJsonObject> found)
{
    if (!self)
        return;
    // Stored and displayed before the owner is told, so the field already shows the new client
    // while the callback runs.
    resolved = std::move(found);
    showResult();
    if (onResolved) {
        // A copy: the owner may replace the callback while it runs.
        const ResolvedCallback callback = onResolved;
        // Also copied, so the argument stays valid if the callback leads to `resolved` changing.
        // No member is read after the call.
        const std::optional<QJsonObject> client = resolved;
        callback(client);
    }
}

void ClientCardLookupField::showResult()
{
    const bool blank = card->text().trimmed().isEmpty();
    // With blank text and no client both result widgets are hidden; otherwise the hint and the
    // green box exclude each other.
    notFound->setVisible(!resolved && !blank);
    foundBox->setVisible(resolved.has_value());
    if (!resolved)
        return;
    QString name = readString(resolved->value(QStringLiteral("name")));
    if (name.trimmed().isEmpty())
        name = QStringLiteral("—");
    const QJsonValue phone = resolved->value(QStringLiteral("phone"));
    const QString phoneText = phone.isNull() || phone.isUndefined() ? QString() : readString(phone);
    foundName->setText(name + QStringLiteral(" · ") + formatPhoneShort(phoneText));
    // The label may be cut off in a narrow form, so the full line is repeated here.
    foundName->setToolTip(plainToolTip(foundName->text()));
    foundBalance->setText(formatBonusBalance(ClientBonusHelper::bonusBalance(*resolved)) + QStringLiteral(" бон."));
}

CardLinkedFields::CardLinkedFields(QList<QLineEdit *> list)
{
    for (QLineEdit *field : list)
        fields.append(field);
}

void CardLinkedFields::link(const QStringList &texts, const std::optional<QString> &ownerClientId)
{
    // Only the first link takes the snapshot. Linking client A and then B without unlinking still
    // leads back to the texts and id from before A.
    if (!linked) {
        linked = true;
        clientIdBefore = ownerClientId;
        before.clear();
        for (const auto &field : std::as_const(fields))
            before.append(field ? field->text() : QString());
    }
    written.clear();
    for (int i = 0; i < fields.size(); ++i) {
        QLineEdit *field = fields.at(i);
        if (!field) {
            // An absent field still takes a place, because `fields`, `before` and `written` are
            // matched by index.
            written.append(QString());
            continue;
        }
        if (i < texts.size() && field->text() != texts.at(i))
            field->setText(texts.at(i));
        // Read back instead of copied from `texts`: a length limit or a connected slot may have
        // altered the text, and a field beyond the end of `texts` keeps its own.
        written.append(field->text());
    }
}

// The outer optional is empty when nothing was linked; the inner one is the client id from before
// the link, which may itself be empty.
std::optional<std::optional<QString>> CardLinkedFields::unlink()
{
    if (!linked)
        return std::nullopt;
    // Cleared before any setText, so a slot that reacts to the change by calling unlink again
    // returns at once.
    linked = false;
    for (int i = 0; i < fields.size(); ++i) {
        QLineEdit *field = fields.at(i);
        // Only a field still holding the written text is restored. With "A" before and "B"
        // written, a field now reading "C" was edited since and keeps "C".
        if (field && field->text() == written.value(i))
            field->setText(before.value(i));
    }
    before.clear();
    written.clear();
    std::optional<QString> id = clientIdBefore;
    clientIdBefore.reset();
    return id;
}

void ClientCardLookupField::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // QLineEdit passes Enter on to its parent after returnPressed. Accepting it here keeps a
    // scanner's Enter from triggering a dialog's default button; with a blank field it travels on
    // as usual.
    if (enter && !card->text().trimmed().isEmpty()) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace dorlemix
