// The native file dialogs, driven through fake dialog programs on PATH.

#include "ostrel/gui/file_dialog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app_harness.hpp"
#include "fake_dialog.hpp"

namespace ostrel::gui::file_dialog {
namespace {

using ostrel_test::FakeDialog;
using Args = std::vector<std::string>;

// Two filters, the first with two extensions, so the expected arguments show both how extensions
// are joined within a filter and how filters follow one another.
const std::vector<Filter> kImages{{"Images", {"png", "jpg"}}, {"Projects", {"ostrel"}}};

// Drops the program's own path, which lies in the fake's fresh folder and so cannot be written
// into an expectation. The list must not be empty: erasing `begin()` of an empty vector is
// undefined, so a run has to be recorded first.
Args without_program(Args args) {
    args.erase(args.begin());
    return args;
}

// Compares the whole argument list, so order counts as well as content.
TEST(FileDialog, ZenityArgumentsForEveryKind) {
    struct Case {
        const char* what;
        std::function<void()> call;
        Args expected;
    };
    // An empty title and an empty filter list must add no argument at all. The newline in
    // `--separator=\n` sits inside one argument, which the fake's NUL-separated record keeps in
    // one piece.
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
    // Status 1 with nothing on standard error is a plain cancel; the results are discarded, since
    // only the arguments matter here.
    FakeDialog fake;
    fake.exit_with(1);
    for (const Case& c : cases) {
        // Without this, the record of the case before would satisfy `ran()` even if this call
        // started nothing.
        fake.forget();
        c.call();
        ASSERT_TRUE(fake.ran()) << c.what;
        EXPECT_EQ(without_program(fake.args()), c.expected) << c.what;
    }
}

TEST(FileDialog, KdialogServesWhenThereIsNoZenity) {
    FakeDialog fake({"kdialog"});
    // The final newline ends the reply and is not part of the path, while the space inside the
    // name must survive.
    fake.reply("/tmp/a b.png\n");
    auto one = open_one("", kImages);
    ASSERT_TRUE(one.has_value()) << one.error();
    EXPECT_EQ(*one, Path("/tmp/a b.png"));
    // Unlike zenity, kdialog gets its filters as a single argument, one filter to a line. The
    // empty argument before it has to be passed too, or the filters would move into its place.
    EXPECT_EQ(without_program(fake.args()),
              (Args{"--getopenfilename", "", "Images (*.png *.jpg)\nProjects (*.ostrel)"}));

    (void)save_one("", {{"Ostrel2 project", {"ostrel"}}}, "project.ostrel");
    EXPECT_EQ(without_program(fake.args()),
              (Args{"--getsavefilename", "project.ostrel", "Ostrel2 project (*.ostrel)"}));

    // One path to a line, the form `--separate-output` asks of kdialog.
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
    // The reply holds a quote, `$HOME`, a semicolon, backquotes and a pipe; a shell reading it
    // would alter it.
    auto chosen = save_one("", {}, "p.ostrel");
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, Path("/tmp/it's $HOME; `x` | y.ostrel"));

    fake.reply("/a/1.png\n/a/2.png\n");
    auto many = open_many("", {});
    ASSERT_TRUE(many.has_value());
    EXPECT_EQ(many->size(), 2u);

    fake.exit_with(1);
    auto cancelled = open_one("", {});
    // A cancel is a success without a path: the outer result has a value, the inner optional has
    // none.
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_FALSE(cancelled->has_value());
    // With several files there is no inner optional, so a cancel is an empty list.
    auto none = open_many("", {});
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());

    // A status other than 1 is an error even without text, and the message then carries the
    // number.
    fake.exit_with(5);
    auto failed = pick_folder("");
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().find("exit status 5"), std::string::npos) << failed.error();
}

// zenity exits 1 both when the user cancels and when it cannot show its
// dialog at all; only the latter says why on standard error. GTK's own log
// lines are chatter of a dialog that did show, except the display that
// could not be opened. kdialog's status 1 is a cancel only.
TEST(FileDialog, StatusOneWithAReasonIsAFailure) {
    struct Case {
        const char* name;
        std::string program;
        std::string err;  // standard error
        int status;
        std::optional<std::string> error;  // none: a cancel
    };
    // The reason expected from this line is only `cannot open display: :77`: the program, level
    // and time in front of it are cut off.
    const std::string no_display = "\n(zenity:7372): Gtk-WARNING **: 04:52:43.739: cannot open display: :77\n";
    // Log lines from two sources, neither about the display. With status 1 they still mean a
    // cancel; with status 5 the last one supplies the error, without its `Gtk-Message` prefix and
    // time.
    const std::string chatter =
        "\n(zenity:7407): dconf-WARNING **: 04:52:49.166: failed to commit changes to dconf: Failed to execute "
        "child process \"dbus-launch\" (No such file or directory)\n"
        "Gtk-Message: 04:52:49.300: GtkDialog mapped without a transient parent. This is discouraged.\n";
    // With several lines the last one that isn't blank counts, trimmed: `first\r\n  second  \n\n`
    // gives `second`. An empty display name also loses the colon left hanging after `display`.
    const std::vector<Case> cases = {
        {"silent", "zenity", "", 1, std::nullopt},
        {"plain text", "zenity", "something went wrong\n", 1, "the file dialog (zenity) failed: something went wrong"},
        {"the last of several lines", "zenity", "first\r\n  second  \n\n", 1,
         "the file dialog (zenity) failed: second"},
        {"no display", "zenity", no_display, 1, "the file dialog (zenity) failed: cannot open display: :77"},
        {"no display named", "zenity", "(zenity:12): Gtk-WARNING **: 04:52:43.739: cannot open display: \n", 1,
         "the file dialog (zenity) failed: cannot open display"},
        {"no display, older log form", "zenity", "Gtk-WARNING **: cannot open display: :0\n", 1,
         "the file dialog (zenity) failed: cannot open display: :0"},
        {"chatter of a dialog that showed", "zenity", chatter, 1, std::nullopt},
        {"chatter, then no display", "zenity", chatter + no_display, 1,
         "the file dialog (zenity) failed: cannot open display: :77"},
        {"kdialog cancels whatever it says", "kdialog", "something went wrong\n", 1, std::nullopt},
        {"another status names the log's text alone", "zenity", chatter, 5,
         "the file dialog (zenity) failed: GtkDialog mapped without a transient parent. This is discouraged."},
        {"another status without text", "kdialog", "", 3, "the file dialog (kdialog) failed with exit status 3"},
    };
    for (const Case& c : cases) {
        // A new fake for each case, as the program installed differs; the old one restores PATH
        // when its round ends.
        FakeDialog fake({c.program});
        // Must come before `complain`, because `exit_with` deletes the error text.
        fake.exit_with(c.status);
        fake.complain(c.err);
        const auto chosen = open_one("", kImages);
        if (c.error) {
            ASSERT_FALSE(chosen.has_value()) << c.name;
            EXPECT_EQ(chosen.error(), *c.error) << c.name;
        } else {
            ASSERT_TRUE(chosen.has_value()) << c.name << ": " << chosen.error();
            EXPECT_FALSE(chosen->has_value()) << c.name;
        }
    }
    // A choice stands whatever the toolkit said on the way.
    FakeDialog fake;
    // `reply` also clears any error text, so `complain` has to follow it. With no status set, the
    // script exits 0.
    fake.reply("/tmp/p.png\n");
    fake.complain(chatter);
    const auto chosen = open_one("", kImages);
    ASSERT_TRUE(chosen.has_value()) << chosen.error();
    EXPECT_EQ(*chosen, Path("/tmp/p.png"));
}

// In the window: a zenity that cannot start is an error notice with its
// reason; a cancel leaves no notice.
TEST(FileDialog, AFailedStartIsAnErrorNoticeAndACancelIsNot) {
    // Declared before the harness, so that PATH stays replaced until the harness is gone.
    FakeDialog fake;
    testing::AppHarness h;
    fake.exit_with(1);
    fake.complain("(zenity:7372): Gtk-WARNING **: 04:52:43.739: cannot open display: :77\n");
    h.app->open_dialog();
    EXPECT_EQ(h.notices(), std::vector<std::string>{"E: the file dialog (zenity) failed: cannot open display: :77"});
    // Clears the first notice, so that the check at the end sees only what the cancel leaves.
    h.app->toasts.clear();
    fake.forget();
    // Setting the same status again removes the error text, which alone turns the failure into a
    // cancel.
    fake.exit_with(1);
    h.app->open_dialog();
    // Shows that the dialog was really started; otherwise the lack of notices would prove nothing.
    EXPECT_TRUE(fake.ran());
    EXPECT_TRUE(h.notices().empty());
}

TEST(FileDialog, NoDialogProgramIsAnError) {
    // The empty list must be given, as the default installs zenity. PATH is then one empty folder,
    // which hides any dialog program installed on the machine.
    FakeDialog nothing(std::vector<std::string>{});
    auto r = open_one("", kImages);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "no file dialog program (zenity or kdialog) was found");
}

}  // namespace
}  // namespace ostrel::gui::file_dialog
