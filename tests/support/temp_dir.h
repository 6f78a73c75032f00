#pragma once

#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace dorlemix::test {

// A fixture that gives each test a fresh folder, removed afterwards.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tempDir.isValid()) << "cannot create a temporary folder"; }

    QString path() const { return tempDir.path(); }
    QString filePath(const QString &name) const { return tempDir.filePath(name); }
    QDir dir() const { return QDir(tempDir.path()); }

private:
    QTemporaryDir tempDir;
};

} // namespace dorlemix::test
