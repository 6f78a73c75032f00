#pragma once

#include "screens/section_screen.h"

#include <QJsonObject>

class QScrollArea;

namespace dorlemix {

class PlaceholderOrContent;

// The reports section: the period's key figures and the sales by category,
// as the last synchronisation brought them. Keeps nothing: every refresh
// builds the figures again.
class ReportsScreen : public SectionView {
    Q_OBJECT
public:
    explicit ReportsScreen(QWidget *parent = nullptr);

    void refresh(const SectionContext &context) override;

    // A figure in roubles: "#,##0 ₽" with the Russian group separator; a
    // figure that arrives as text is read leniently, an unreadable or missing
    // one is 0.
    static QString money(const QJsonValue &value);
    // "Период: from — to".
    static QString periodText(const QJsonObject &reports);

    bool showsPlaceholder() const;

private:
    void build(const QJsonObject &reports);

    PlaceholderOrContent *stack;
    QScrollArea *scroll;
};

} // namespace dorlemix
