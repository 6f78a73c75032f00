/*
 * Types into a line edit with the phone mask installed and compares the text and the caret after
 * the last key. Text set from code must come through unchanged.
 */
#include "widget_fixture.h"

#include "widgets/phone_mask.h"

#include <QLineEdit>

using namespace dorlemix;
using namespace dorlemix::test;

namespace {

class PhoneMaskTest : public WidgetTest {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        field = new QLineEdit();
        field->setObjectName(QStringLiteral("phone"));
        installRuPhoneMask(field);
        layout->addWidget(field);
        showWindow();
    }

    QLineEdit *field = nullptr;
};

} // namespace

TEST_F(PhoneMaskTest, TypedDigitsAreGroupedWithTheCaretAtTheEnd)
{
    struct Case {
        const char *typed;
        const char *shown;
    };
    // Eleven digits from 8 show 7 in its place, and ten digits get a 7 put in front. Three digits
    // are only grouped: 999 becomes 9 99.
    const Case cases[] = {
        {"89991112233", "7 999 111 22 33"},
        {"9991112233", "7 999 111 22 33"},
        {"+7 (999) 111-22-33", "7 999 111 22 33"},
        {"999", "9 99"},
        {"abc", ""},
    };
    for (const Case &c : cases) {
        // The cases share one field, so text left from the last case would mix with this one.
        field->clear();
        typeInto(field, QString::fromUtf8(c.typed));
        EXPECT_EQ(field->text(), QString::fromUtf8(c.shown)) << c.typed;
        EXPECT_EQ(field->cursorPosition(), field->text().size()) << c.typed;
    }
    EXPECT_TRUE(field->inputMethodHints().testFlag(Qt::ImhDialableCharactersOnly));
}

TEST_F(PhoneMaskTest, TextSetByTheProgramStaysAsItIs)
{
    field->setText(QStringLiteral("+7 (999) 111-22-33"));
    EXPECT_EQ(field->text(), QStringLiteral("+7 (999) 111-22-33"));
}
