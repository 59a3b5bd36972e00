// The native file dialogs, driven through fake dialog programs on PATH.

#include "ostrel/gui/file_dialog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "fake_dialog.hpp"

namespace ostrel::gui::file_dialog {
namespace {

using ostrel_test::FakeDialog;
using Args = std::vector<std::string>;

const std::vector<Filter> kImages{{"Images", {"png", "jpg"}}, {"Projects", {"ostrel"}}};

Args without_program(Args args) {
    args.erase(args.begin());
    return args;
}

TEST(FileDialog, ZenityArgumentsForEveryKind) {
    struct Case {
        const char* what;
        std::function<void()> call;
        Args expected;
    };
    const std::vector<Case> cases{
        {"open one", [] { (void)open_one("", kImages); },
         {"--file-selection", "--file-filter=Images | *.png *.jpg", "--file-filter=Projects | *.ostrel"}},
        {"open one titled", [] { (void)open_one("Choose", {}); }, {"--file-selection", "--title=Choose"}},
        {"open many", [] { (void)open_many("", kImages); },
         {"--file-selection", "--multiple", "--separator=\n", "--file-filter=Images | *.png *.jpg",
          "--file-filter=Projects | *.ostrel"}},
        {"save", [] { (void)save_one("", {{"Ostrel2 project", {"ostrel"}}}, "vase.ostrel"); },
         {"--file-selection", "--save", "--confirm-overwrite", "--filename=vase.ostrel",
          "--file-filter=Ostrel2 project | *.ostrel"}},
        {"folder", [] { (void)pick_folder(""); }, {"--file-selection", "--directory"}},
    };
    FakeDialog fake;
    fake.exit_with(1);
    for (const Case& c : cases) {
        fake.forget();
        c.call();
        ASSERT_TRUE(fake.ran()) << c.what;
        EXPECT_EQ(without_program(fake.args()), c.expected) << c.what;
    }
}

TEST(FileDialog, KdialogServesWhenThereIsNoZenity) {
    FakeDialog fake({"kdialog"});
    fake.reply("/tmp/a b.png\n");
    auto one = open_one("", kImages);
    ASSERT_TRUE(one.has_value()) << one.error();
    EXPECT_EQ(*one, Path("/tmp/a b.png"));
    EXPECT_EQ(without_program(fake.args()),
              (Args{"--getopenfilename", "", "Images (*.png *.jpg)\nProjects (*.ostrel)"}));

    (void)save_one("", {{"Ostrel2 project", {"ostrel"}}}, "project.ostrel");
    EXPECT_EQ(without_program(fake.args()),
              (Args{"--getsavefilename", "project.ostrel", "Ostrel2 project (*.ostrel)"}));

    fake.reply("/p/one.jpg\n/p/two.jpg\n");
    auto many = open_many("", kImages);
    ASSERT_TRUE(many.has_value());
    EXPECT_EQ(*many, (std::vector<Path>{"/p/one.jpg", "/p/two.jpg"}));
    const Args args = fake.args();
    EXPECT_NE(std::find(args.begin(), args.end(), "--separate-output"), args.end());
}

TEST(FileDialog, RepliesCancelsAndFailures) {
    FakeDialog fake;
    // A chosen path comes back unchanged, special characters included: no
    // shell ever reads it.
    fake.reply("/tmp/it's $HOME; `x` | y.ostrel\n");
    auto chosen = save_one("", {}, "p.ostrel");
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, Path("/tmp/it's $HOME; `x` | y.ostrel"));

    fake.reply("/a/1.png\n/a/2.png\n");
    auto many = open_many("", {});
    ASSERT_TRUE(many.has_value());
    EXPECT_EQ(many->size(), 2u);

    fake.exit_with(1);
    auto cancelled = open_one("", {});
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_FALSE(cancelled->has_value());
    auto none = open_many("", {});
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());

    fake.exit_with(5);
    auto failed = pick_folder("");
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().find("exit status 5"), std::string::npos) << failed.error();
}

TEST(FileDialog, NoDialogProgramIsAnError) {
    FakeDialog nothing(std::vector<std::string>{});
    auto r = open_one("", kImages);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "no file dialog program (zenity or kdialog) was found");
}

}  // namespace
}  // namespace ostrel::gui::file_dialog
