/*
 * Checks the About page as a user meets it: its wording, spacing, width and theme colours, and
 * what its support button does. The fixture shows a window with a navigator, pushes the page onto
 * it and finds the page's parts by object name. Tests of the button first register a scripted URL
 * opener with the shared Services, then click and look at what the opener recorded and whether the
 * page is still on top. Services and the application's palette and style sheet are global, so they
 * are reset around the tests.
 */
#include "ui/about_quessa.h"

#include "platform/services.h"
#include "ui/home.h"
#include "ui/message_bar.h"
#include "ui/navigator.h"
#include "ui/signature.h"
#include "ui/theme.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoroTimer>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>

namespace veltrin {
namespace {

const QUrl kSupportPage(QStringLiteral("https://quessa.app/support"));

// A browser that opens pages as the test says: at once, with a refusal, with an error, or only once the
// test releases it.
class FakeUrlOpener final : public UrlOpener {
public:
    enum class Mode { opens, refuses, throwsError, waits };
    explicit FakeUrlOpener(Mode mode)
        : mode(mode) {
        // Without this, restarting the timer with no delay would make it fire over and over
        // instead of once.
        release.setSingleShot(true);
    }
    Mode mode;
    QList<QUrl> opened;
    QTimer release;
    // Set only on the waiting path, once the coroutine has resumed; the other modes leave it
    // false.
    bool finished = false;

    QCoro::Task<bool> open(QUrl url) override {
        // Recorded before the mode is looked at, so a refused or failed opening still counts as an
        // attempt.
        opened.append(url);
        switch (mode) {
        case Mode::opens:
            co_return true;
        case Mode::refuses:
            co_return false;
        case Mode::throwsError:
            // Thrown inside a coroutine, so the error is kept in the task and reaches whoever
            // awaits it, not the call to open() itself.
            throw std::runtime_error("no browser");
        case Mode::waits:
            break;
        }
        // Held until the test restarts the timer with no delay.
        release.start(std::chrono::hours(1));
        // The timer has to be running by now, which is why the long start comes first; a later
        // start(0) replaces the hour and resumes this on the next turn of the event loop.
        co_await release;
        finished = true;
        co_return true;
    }
};

// Rich text as the reader sees it.
QString plainText(const QLabel* label) {
    // Going through a document fragment drops tags and decodes entities, so the tests compare
    // words whatever the markup around them.
    return QTextDocumentFragment::fromHtml(label->text()).toPlainText();
}

// The window owns the navigator and everything in it; the fixture's other pointers only observe.
// The page is held in a QPointer, so it reads as null once the navigator has let it go and it is
// deleted.
class AboutQuessaTest : public testing::Test {
protected:
    std::unique_ptr<QWidget> window;
    Navigator* navigator = nullptr;
    QPointer<AboutQuessaScreen> page;
    std::optional<QCoro::Task<QVariant>> pushed;

    void SetUp() override {
        Services::instance().clear();
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator(new QWidget, window.get());
        layout->addWidget(navigator);
        // Tall enough that nothing scrolls.
        window->resize(480, 1200);
        window->show();
        // A fatal failure here ends SetUp and keeps the test body from running, so no test goes on
        // with a null page.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        page = new AboutQuessaScreen;
        pushed.emplace(navigator->push(page));
        QTest::qWait(10);
    }
    void TearDown() override {
        // The page goes while its services are still registered; only then are they cleared.
        window.reset();
        Services::instance().clear();
        // A theme applied by one test would otherwise carry over to the next, as it is set on the
        // application and not on the window.
        Palette::setCurrent(darkPalette());
        qApp->setStyleSheet(QString());
        qApp->setPalette(QPalette());
    }

    // A missing part fails the test by name but still returns null, so a caller that can go on
    // without it must check the pointer.
    template <typename T = QWidget> T* part(const char* name) const {
        T* found = page->findChild<T*>(QString::fromLatin1(name));
        EXPECT_TRUE(found) << name;
        return found;
    }
    // A part's rectangle in the note's coordinates.
    QRect placeOf(const char* name) const {
        QWidget* w = part(name);
        const QWidget* note = part("note");
        // A missing part gives an empty rectangle, so the geometry checks can carry on after the
        // failure already reported by part().
        return w && note ? QRect(w->mapTo(note, QPoint(0, 0)), w->size()) : QRect();
    }
    // Services takes ownership; the returned pointer is for inspection and holds only while this
    // opener stays registered.
    FakeUrlOpener* registerOpener(FakeUrlOpener::Mode mode) {
        auto opener = std::make_unique<FakeUrlOpener>(mode);
        FakeUrlOpener* raw = opener.get();
        Services::instance().setUrlOpener(std::move(opener));
        return raw;
    }
    bool pageOpen() const { return page && navigator->top() == page; }
    bool somethingShown() const {
        const MessageBar* bar = MessageBar::of(window.get());
        return bar && bar->showing();
    }
    static void applyTheme(const char* key) {
        // The key has to name an existing palette, since the result is dereferenced directly.
        const Theme theme = buildTheme(*paletteFor(QString::fromLatin1(key)));
        QApplication::setPalette(theme.palette);
        qApp->setStyleSheet(theme.styleSheet);
    }
};

TEST_F(AboutQuessaTest, TheNoteInItsWords) {
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("topBarTitle"))->text(),
              QStringLiteral("About Quessa"));
    EXPECT_EQ(
        plainText(part<QLabel>("paragraph2")),
        QStringLiteral("I'm a big believer in privacy. The keys that protect your accounts are about as "
                       "personal as data gets, so Veltrin Auth keeps them encrypted on your own device. "
                       "No account, no ads, no tracking, and nothing is ever sent to me."));
    EXPECT_EQ(
        plainText(part<QLabel>("paragraph4")),
        QStringLiteral("So, from me to you: thank you. You're not just using an app — you're making this "
                       "whole way of living possible."));
    EXPECT_TRUE(plainText(part<QLabel>("paragraph1")).contains(QStringLiteral("Quessa")));
    // The site the note sends readers to is the one the support button opens.
    EXPECT_TRUE(plainText(part<QLabel>("paragraph3")).contains(kSupportPage.host()));
    EXPECT_EQ(part<QPushButton>("support")->text(), QStringLiteral("Support my work"));
    EXPECT_EQ(part<CapsLabel>("creditsHeading")->text(), QStringLiteral("Credits"));
    const QString credits = plainText(part<QLabel>("credits"));
    for (const char* named :
         {"jsQR", "Apache 2.0", "zxing-cpp", "Google Authenticator is a trademark of Google LLC"})
        EXPECT_TRUE(credits.contains(QString::fromLatin1(named))) << named;
    EXPECT_EQ(part<QLabel>("copyright")->text(), kCopyright);
}

TEST_F(AboutQuessaTest, PartsFollowEachOtherWithTheirGaps) {
    // Each part and the gap between its bottom and the next part's top.
    struct Step {
        const char* above;
        const char* below;
        int gap;
    };
    const Step steps[] = {
        {"paragraph1", "paragraph2", 14},  {"paragraph2", "paragraph3", 14},
        {"paragraph3", "paragraph4", 14},  {"paragraph4", "signature", 14},
        {"signature", "support", 24},      {"support", "divider", 20},
        {"divider", "creditsHeading", 20}, {"creditsHeading", "credits", 10},
        {"credits", "copyright", 20},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.above << " / " << s.below);
        // QRect::bottom() is the last row inside the rectangle, hence the + 1: a part at top 0
        // with height 40 has bottom 39, and a next part at 54 gives 54 - 40 = 14.
        EXPECT_EQ(placeOf(s.below).top() - (placeOf(s.above).bottom() + 1), s.gap);
    }
    const QRect note = part("note")->rect();
    EXPECT_EQ(placeOf("paragraph1").left(), 0);
    EXPECT_EQ(placeOf("support").left(), 0);
    EXPECT_EQ(placeOf("credits").left(), 0);
    // The signature sits on the right edge, 200 wide.
    EXPECT_EQ(placeOf("signature").right(), note.right());
    EXPECT_EQ(placeOf("signature").width(), 200);
    EXPECT_EQ(placeOf("divider").width(), note.width());
    EXPECT_EQ(placeOf("divider").height(), 1);
}

TEST_F(AboutQuessaTest, NoteIsCentredUpToItsMaximumWidth) {
    struct Case {
        int windowWidth;
        int left;
        int width;
    };
    // Margins of 24 leave 480 - 48 = 432; at 608 the note just reaches its maximum of 560; at 1000
    // it stays 560 and is centred at (1000 - 560) / 2 = 220.
    const Case cases[] = {
        {480, 24, 432},
        {608, 24, 560},
        {1000, 220, 560},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.windowWidth);
        window->resize(c.windowWidth, 1200);
        QTest::qWait(10);
        QWidget* note = part("note");
        EXPECT_EQ(note->x(), c.left);
        EXPECT_EQ(note->width(), c.width);
        EXPECT_EQ(note->y(), 24);
    }
}

TEST_F(AboutQuessaTest, SupportOpensTheSupportPageWhateverTheBrowserAnswers) {
    for (const auto mode : {FakeUrlOpener::Mode::opens, FakeUrlOpener::Mode::refuses,
                            FakeUrlOpener::Mode::throwsError, FakeUrlOpener::Mode::waits}) {
        SCOPED_TRACE(int(mode));
        FakeUrlOpener* opener = registerOpener(mode);
        QTest::mouseClick(part<QPushButton>("support"), Qt::LeftButton);
        QTest::qWait(10);
        EXPECT_EQ(opener->opened, QList<QUrl>{kSupportPage});
        EXPECT_TRUE(pageOpen());
        EXPECT_FALSE(somethingShown());
        // The checks above ran with the opening still pending. It is finished here, while the
        // opener and its timer are still registered and alive.
        if (mode == FakeUrlOpener::Mode::waits) {
            opener->release.start(0);
            EXPECT_TRUE(QTest::qWaitFor([&] { return opener->finished; }, 2000));
        }
    }
}

TEST_F(AboutQuessaTest, SupportWithoutABrowserDoesNothing) {
    // SetUp cleared Services and no opener has been registered since, so the click finds none.
    QTest::mouseClick(part<QPushButton>("support"), Qt::LeftButton);
    QTest::qWait(10);
    EXPECT_TRUE(pageOpen());
    EXPECT_FALSE(somethingShown());
}

TEST_F(AboutQuessaTest, LeavingWhileTheBrowserOpensIsHarmless) {
    FakeUrlOpener* opener = registerOpener(FakeUrlOpener::Mode::waits);
    QTest::mouseClick(part<QPushButton>("support"), Qt::LeftButton);
    QTest::mouseClick(page->backButton(), Qt::LeftButton);
    // The page must really be deleted before the opener is released, so that the opening ends with
    // its starter gone.
    EXPECT_TRUE(QTest::qWaitFor([&] { return page.isNull(); }, 2000));
    opener->release.start(0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return opener->finished; }, 2000));
    EXPECT_EQ(navigator->depth(), 0);
}

TEST_F(AboutQuessaTest, ColoursFollowTheTheme) {
    // One page, built before any of these themes was applied, goes through all four. Colours are
    // read straight after each switch with no turn of the event loop between, so the parts must
    // take the change at once.
    for (const char* key : {"dark", "light", "midnight", "lavender"}) {
        SCOPED_TRACE(key);
        applyTheme(key);
        const AppPalette& p = *paletteFor(QString::fromLatin1(key));
        EXPECT_EQ(part<Signature>("signature")->color(), p.text);
        for (const char* name : {"paragraph1", "paragraph4"})
            EXPECT_EQ(part(name)->palette().color(QPalette::WindowText), p.text) << name;
        for (const char* name : {"credits", "copyright"})
            EXPECT_EQ(part(name)->palette().color(QPalette::WindowText), p.muted) << name;
    }
}

} // namespace
} // namespace veltrin
