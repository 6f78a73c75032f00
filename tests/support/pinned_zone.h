#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace dorlemix::test {

// Pins the local zone to UTC+3 without a zone database (a POSIX TZ rule),
// and gives the process its own zone back afterwards.
class PinnedMoscowZone : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char *tz = std::getenv("TZ"))
            saved = tz;
        setenv("TZ", "MSK-3", 1);
        tzset();
    }
    void TearDown() override
    {
        if (saved)
            setenv("TZ", saved->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::optional<std::string> saved;
};

} // namespace dorlemix::test
