// The install script facing another package manager that holds the package
// lock: it waits for the lock within its bound, saying so, and gives up
// with a message of its own when the bound has passed. apt-get, dpkg-query
// and sudo are stand-ins on the script's PATH.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "ostrel_test/files.hpp"
#include "ostrel_test/process.hpp"

namespace {

namespace fs = std::filesystem;

class InstallDeps : public ostrel_test::FolderTest {
protected:
    // Stand-ins: every package counts as missing; apt-get fails as a held
    // lock makes it fail while the file "held" holds a number above 0,
    // counting it down a call at a time, and otherwise notes its arguments.
    void SetUp() override {
        FolderTest::SetUp();
        bin_ = folder_ / "bin";
        fs::create_directories(bin_);
        script("dpkg-query", "exit 1\n");
        script("sudo", "exec \"$@\"\n");
        script("apt-get", fmt::format("held=$(cat '{0}/held')\n"
                                      "if [ \"$held\" -gt 0 ]; then\n"
                                      "  echo $((held - 1)) > '{0}/held'\n"
                                      "  echo 'E: Could not get lock /var/lib/apt/lists/lock. It is held by process 7 "
                                      "(apt-get)' >&2\n"
                                      "  exit 100\n"
                                      "fi\n"
                                      "echo \"$*\" >> '{0}/calls'\n",
                                      folder_.string()));
    }
    void script(const std::string& name, const std::string& body) const {
        ostrel_test::write_text(bin_ / name, "#!/bin/sh\n" + body);
        ::chmod((bin_ / name).c_str(), 0755);
    }
    ostrel_test::Outcome install(int held, int wait_seconds) const {
        ostrel_test::write_text(folder_ / "held", std::to_string(held));
        return ostrel_test::run_program(
            "/usr/bin/env", {"PATH=" + bin_.string() + ":/usr/bin:/bin", fmt::format("OSTREL_APT_LOCK_WAIT={}", wait_seconds),
                             "/bin/bash", std::string(OSTREL_SOURCE_DIR) + "/scripts/install-deps"});
    }
    fs::path bin_;
};

TEST_F(InstallDeps, WaitsForAHeldPackageLockThenInstalls) {
    const ostrel_test::Outcome o = install(2, 60);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(o.out.find("install-deps: another package manager holds the package lock; waiting for it (at most 60 s)"),
              std::string::npos)
        << o.out;
    const std::string calls = ostrel_test::read_text(folder_ / "calls");
    EXPECT_TRUE(calls.starts_with("-o DPkg::Lock::Timeout=")) << calls;
    EXPECT_NE(calls.find(" update\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find(" install -y --no-install-recommends g++ "), std::string::npos) << calls;
    // Said once, however long it waits.
    EXPECT_EQ(o.out.find("waiting"), o.out.rfind("waiting")) << o.out;
}

TEST_F(InstallDeps, GivesUpWithAMessageWhenTheLockStaysHeld) {
    const ostrel_test::Outcome o = install(1000, 3);
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_NE(o.err.find("E: Could not get lock /var/lib/apt/lists/lock"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("install-deps: another package manager still held the package lock after 3 s; run this "
                         "again once it has finished"),
              std::string::npos)
        << o.err;
    EXPECT_FALSE(fs::exists(folder_ / "calls"));
}

TEST_F(InstallDeps, OtherFailuresEndAtOnceWithAptsOwnMessage) {
    script("apt-get", "echo 'E: Unable to locate package nosuch' >&2\nexit 100\n");
    const ostrel_test::Outcome o = install(0, 60);
    EXPECT_EQ(o.status, 100) << o.out << o.err;
    EXPECT_NE(o.err.find("E: Unable to locate package nosuch"), std::string::npos) << o.err;
    EXPECT_EQ(o.out.find("waiting"), std::string::npos) << o.out;
}

}  // namespace
