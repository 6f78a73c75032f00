#pragma once

#include "screens/section_screen.h"

#include <QStackedWidget>

class QAbstractButton;
class QButtonGroup;

#include <functional>

namespace dorlemix {

class EmptySyncState;

// The shell's synchronisation as a button action: it runs on its own, and
// its end reaches the section through the shell's rebuild. Empty when the
// shell gave none.
std::function<void()> syncAction(const std::function<QCoro::Task<void>()> &onSync);

// A section's content, or in its place the placeholder shown before the
// first synchronisation, whose button starts the shell's synchronisation.
class PlaceholderOrContent : public QStackedWidget {
    Q_OBJECT
public:
    PlaceholderOrContent(const QString &title, const QString &message, const QString &icon, QWidget *content,
                         QWidget *parent = nullptr);

    // The placeholder with the shell's current callback and syncing flag.
    void showPlaceholder(const SectionContext &context);
    void showContent();
    bool showsPlaceholder() const;

    EmptySyncState *placeholder() const { return empty; }
    QWidget *content() const { return page; }

private:
    EmptySyncState *empty;
    QWidget *page;
};

// A plain page on the light background with the screens' margins.
QWidget *sectionPageWidget(QWidget *parent = nullptr);

} // namespace dorlemix

namespace dorlemix {

// A row of filter chips, one checked at a time; choosing the checked chip
// again keeps it. Each chip carries its filter value.
class FilterChips : public QWidget {
    Q_OBJECT
public:
    explicit FilterChips(QWidget *parent = nullptr);

    // Adds a chip; its object name is `objectPrefix` + the value (or "all"
    // for the empty value).
    QAbstractButton *addChip(const QString &label, const QString &value, const QString &objectPrefix);
    void setValue(const QString &value);
    QString value() const;
    QAbstractButton *chip(const QString &value) const;

Q_SIGNALS:
    void chosen(const QString &value);

private:
    QButtonGroup *group;
};

} // namespace dorlemix
