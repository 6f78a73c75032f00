/*
 * Gives each test a scratch folder and moves whole files to and from byte vectors; folder() and
 * file() are meaningful only once SetUp has run.
 */
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orlet::test {

// A fresh folder per test, removed afterwards.
class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static std::atomic<int> counter{0};
        std::random_device seed;
        // The random number separates test programs running at once; the counter separates tests
        // within one program.
        folder_ = std::filesystem::temp_directory_path() /
                  ("orlet-test-" + std::to_string(seed()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(folder_);
    }

    void TearDown() override
    {
        // Given an error code, remove_all reports a failed deletion there instead of throwing, so
        // leftovers don't fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    const std::filesystem::path &folder() const { return folder_; }
    std::filesystem::path file(const std::string &name) const { return folder_ / name; }

    static std::vector<std::uint8_t> readBytes(const std::filesystem::path &path)
    {
        // A file that can't be opened yields an empty vector, just like an empty file.
        std::ifstream in(path, std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static void writeBytes(const std::filesystem::path &path, const std::vector<std::uint8_t> &bytes)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

private:
    std::filesystem::path folder_;
};

} // namespace orlet::test
