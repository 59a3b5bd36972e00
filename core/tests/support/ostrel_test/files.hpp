#pragma once
// Whole-file reads and writes for tests.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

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

// A pipe that nobody writes, made for a test and removed after it. Should
// anything wait in its open, a writer comes and goes after about 3 s (and
// again while the pipe lives), which ends the wait, and the test with it.
class UnwrittenPipe {
public:
    explicit UnwrittenPipe(std::filesystem::path path) : path_(std::move(path)) {
        EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0) << path_;
        writer_ = std::thread([this] {
            for (int k = 0; k < 300 && !done_; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            while (!done_) {
                const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) ::close(fd);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~UnwrittenPipe() {
        done_ = true;
        writer_.join();
        std::filesystem::remove(path_);
    }
    UnwrittenPipe(const UnwrittenPipe&) = delete;
    UnwrittenPipe& operator=(const UnwrittenPipe&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::atomic<bool> done_{false};
    std::thread writer_;
};

}  // namespace ostrel_test
