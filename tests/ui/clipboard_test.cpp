#include "support/manual_timers.h"
#include "support/wait.h"
#include "ui/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <variant>

namespace veltrin {
namespace {

using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

class ClipboardTest : public testing::Test {
protected:
    test::ManualTimers timers;

    void SetUp() override {
        setClearingTimerSource(timers.source());
        clipboard()->setText(QStringLiteral("before"));
    }
    void TearDown() override {
        setClearingTimerSource({});
        setClipboardNeedsFreshInput(false);
    }

    static QClipboard* clipboard() { return QGuiApplication::clipboard(); }
};

// What happens at a moment of a scenario: the app copies a code, another app puts text on the
// clipboard, or the test looks at what the clipboard holds.
struct Copy {
    QString code;
};
struct OtherApp {
    QString text;
};
struct Holds {
    QString text;
};
using Step = std::variant<Copy, OtherApp, Holds>;

struct Scenario {
    const char* name;
    std::vector<std::pair<ms, Step>> steps; // at a time since the start, in order
};

TEST_F(ClipboardTest, ClearsOnlyTheLatestCopyAndOnlyWhileItsTextIsThere) {
    const Scenario scenarios[] = {
        {"cleared 30 s after the copy",
         {{0ms, Copy{"123456"}}, {0ms, Holds{"123456"}}, {29'999ms, Holds{"123456"}}, {30'000ms, Holds{""}}}},
        {"text another app put there stays",
         {{0ms, Copy{"123456"}}, {10'000ms, OtherApp{"hello"}}, {30'000ms, Holds{"hello"}}}},
        {"the same digits copied elsewhere are cleared too",
         {{0ms, Copy{"123456"}}, {10'000ms, OtherApp{"123456"}}, {30'000ms, Holds{""}}}},
        {"a later code replaces the earlier clearing",
         {{0ms, Copy{"111111"}},
          {20'000ms, Copy{"222222"}},
          {20'000ms, Holds{"222222"}},
          {30'000ms, Holds{"222222"}},
          {49'999ms, Holds{"222222"}},
          {50'000ms, Holds{""}}}},
        {"the same code twice clears 30 s after the second copy",
         {{0ms, Copy{"123456"}},
          {20'000ms, Copy{"123456"}},
          {30'000ms, Holds{"123456"}},
          {50'000ms, Holds{""}}}},
        {"compared case-sensitively",
         {{0ms, Copy{"abcdef"}}, {5'000ms, OtherApp{"ABCDEF"}}, {30'000ms, Holds{"ABCDEF"}}}},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        setClearingTimerSource(timers.source());
        clipboard()->setText(QStringLiteral("before"));
        const ms start = timers.now();
        for (const auto& [at, step] : s.steps) {
            timers.advance(start + at - timers.now());
            if (const auto* copy = std::get_if<Copy>(&step)) {
                test::wait(copyCode(copy->code));
            } else if (const auto* other = std::get_if<OtherApp>(&step)) {
                clipboard()->setText(other->text);
            } else {
                EXPECT_EQ(clipboard()->text().toStdString(), std::get<Holds>(step).text.toStdString())
                    << "at " << at.count() << " ms";
            }
        }
        // Nothing is left pending once the last clearing ran.
        timers.advance(60s);
        EXPECT_EQ(timers.pending(), 0);
    }
}

TEST_F(ClipboardTest, PutsTheCodeOnTheClipboardUnchanged) {
    test::wait(copyCode(QStringLiteral("12345678")));
    EXPECT_EQ(clipboard()->text(), QStringLiteral("12345678"));
    EXPECT_EQ(timers.pending(), 1);
#ifndef Q_OS_MACOS
    // The hint clipboard managers honour to keep a secret out of their history.
    const QMimeData* data = clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArrayLiteral("secret"));
#endif
}

// Wayland: a compositor takes a new clipboard only from the focused client with a fresh input serial, and
// GNOME puts its own copy of the code back when the code's source goes. So the code's source stays, says
// nothing from the 30 s mark on, and is replaced by the empty text once a press in the focused app allows.
TEST_F(ClipboardTest, WhereReplacingNeedsFreshInputTheCodesSourceFallsSilentUntilAPress) {
    setClipboardNeedsFreshInput(true);
    QWidget window;
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    struct Case {
        const char* name;
        bool pressBeforeTheMark; // a press after the copy, before 30 s
        bool replacedAtTheMark;
    };
    for (const Case c :
         {Case{"no press since the copy", false, false}, Case{"a press since the copy", true, true}}) {
        SCOPED_TRACE(c.name);
        setClearingTimerSource(timers.source());
        test::wait(copyCode(QStringLiteral("123456")));
        const QMimeData* copied = clipboard()->mimeData();
        const QStringList offered = copied->formats();
        if (c.pressBeforeTheMark)
            QTest::keyClick(&window, Qt::Key_Shift);
        timers.advance(30s);
        EXPECT_EQ(clipboard()->text(), QString());
        if (c.replacedAtTheMark) {
            EXPECT_NE(clipboard()->mimeData(), copied);
            continue;
        }
        // Still the code's own source, and it answers every type it offered with nothing.
        ASSERT_EQ(clipboard()->mimeData(), copied);
        for (const QString& format : offered)
            EXPECT_TRUE(copied->data(format).isEmpty()) << format.toStdString();
        QTest::mouseClick(&window, Qt::LeftButton);
        EXPECT_NE(clipboard()->mimeData(), copied);
        EXPECT_EQ(clipboard()->text(), QString());
    }
}

// Quitting before the 30 s clears the code then; text another app put there stays.
TEST_F(ClipboardTest, QuittingClearsACodeStillThere) {
    for (const bool needsFreshInput : {false, true}) {
        SCOPED_TRACE(needsFreshInput ? "needs fresh input" : "sets at any time");
        setClipboardNeedsFreshInput(needsFreshInput);
        setClearingTimerSource(timers.source());
        test::wait(copyCode(QStringLiteral("654321")));
        timers.advance(5s);
        clearCopiedCodeNow();
        EXPECT_EQ(clipboard()->text(), QString());
        EXPECT_EQ(timers.pending(), 0);

        test::wait(copyCode(QStringLiteral("654321")));
        clipboard()->setText(QStringLiteral("mine"));
        clearCopiedCodeNow();
        EXPECT_EQ(clipboard()->text(), QStringLiteral("mine"));
    }
}

} // namespace
} // namespace veltrin
