#pragma once
// Whole-file reads and writes for tests.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace ostrel_test {

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fresh, empty folder for the running test, named after its suite, its
// name and the process, so that tests running at once never share one.
inline std::filesystem::path fresh_test_folder(const std::string& prefix) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = prefix;
    if (info) name += std::string(info->test_suite_name()) + "_" + info->name() + "_";
    for (char& c : name)
        if (c == '/') c = '_';  // parameterised names hold slashes
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / (name + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// A test with a fresh folder of its own, `folder_`, removed afterwards.
class FolderTest : public ::testing::Test {
protected:
    void SetUp() override { folder_ = fresh_test_folder("ostrel_"); }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::filesystem::path folder_;
};

}  // namespace ostrel_test
