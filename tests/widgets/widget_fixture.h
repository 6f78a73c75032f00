#pragma once

#include "support/ui_helpers.h"
#include "widgets/crm_theme.h"

#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

namespace dorlemix::test {

// A shown window with the application's look, for one control under test.
class WidgetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CrmTheme::applyApplicationLook(*qApp);
        window = std::make_unique<QWidget>();
        window->resize(900, 640);
        layout = new QVBoxLayout(window.get());
    }

    void showWindow()
    {
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    std::unique_ptr<QWidget> window;
    QVBoxLayout *layout = nullptr;
};

} // namespace dorlemix::test
