/*
 * Tests PamLocalAuth's password prompt by finding the dialog among the application's windows and
 * working it with simulated keys and clicks. The PamPromptTest cases replace the password check
 * with a script, while the SystemPamTest ones leave the default in place. The usual course is that
 * authenticate() shows the prompt and returns a task, the test acts on the prompt, and
 * test::wait() then fetches the answer; waiting before the prompt is answered would get nowhere.
 * Checks run on the global thread pool, so the script guards its records with a mutex and results
 * reach the prompt only while the event loop turns.
 */
#include "platform/pam_local_auth.h"
#include "support/wait.h"

#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QWindow>

#include <gtest/gtest.h>
#include <security/pam_appl.h>

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace veltrin {
namespace {

// Compared as a whole with the prompt's message, so a change of wording there has to be made here
// too.
const QString wrongPasswordMessage = QStringLiteral("That password is not right. Try again.");

QByteArray currentUser() {
    // getpwuid() returns storage that a later call may overwrite, so the name is copied at once.
    // The effective user needs an entry in the user database.
    return QByteArray(getpwuid(geteuid())->pw_name);
}

// Hidden dialogs are passed over, as an answered prompt may still exist until its deletion is
// processed. Null therefore means that no prompt is on screen, which the tests also use to check
// that one has gone.
QDialog* shownPrompt() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// Looks by accessible name and not by the text on the button, so finding it also shows that
// assistive tools are given that name. Null when there is none.
QPushButton* button(QDialog* prompt, const QString& name) {
    for (auto* candidate : prompt->findChildren<QPushButton*>())
        if (candidate->accessibleName() == name)
            return candidate;
    return nullptr;
}

// Relies on the prompt having a label with the object name "message".
QString message(QDialog* prompt) {
    return prompt->findChild<QLabel*>(QStringLiteral("message"))->text();
}

// Turns the event loop while it waits, so a result from the worker can reach the prompt. False
// after 10 s.
bool waitFor(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, 10000);
}

// Types into the field and presses Enter, as a user would.
void submit(QDialog* prompt, const QString& password) {
    auto* field = prompt->findChild<QLineEdit*>();
    for (QChar c : password) {
        if (c.unicode() < 0x80) {
            QTest::keyClick(field, char(c.unicode()));
        } else {
            // Qt Test only maps ASCII to keys; other characters arrive as text, as from an input method.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            // Delivered before the call returns, so the characters keep their order between the
            // key clicks.
            QApplication::sendEvent(field, &press);
        }
    }
    QTest::keyClick(field, Qt::Key_Return);
}

// A password check that answers from a script and remembers what it was asked.
class ScriptedCheck {
public:
    // One answer for each expected check, in order. An empty list means that no check is expected.
    explicit ScriptedCheck(std::vector<std::function<int()>> answers)
        : m_answers(std::move(answers)) {}

    PamLocalAuth::PasswordCheck function() {
        // Holds this object's address, so the script has to outlive every call of the function.
        return [this](const QByteArray& user, const QByteArray& password) {
            std::function<int()> answer;
            {
                std::lock_guard lock(m_mutex);
                m_users.push_back(user);
                m_passwords.push_back(password);
                // The entry just added makes the size n on call n, which picks answer n - 1. A
                // call too many makes at() throw, though its user and password are recorded by
                // then.
                answer = m_answers.at(m_passwords.size() - 1);
            }
            // Run after the lock is released: an answer may block for long, and passwords() and
            // users() would block with it.
            return answer();
        };
    }

    std::vector<QByteArray> passwords() const {
        // The worker may be adding an entry right now, so a copy is made under the lock and no
        // reference is handed out.
        std::lock_guard lock(m_mutex);
        return m_passwords;
    }
    std::vector<QByteArray> users() const {
        std::lock_guard lock(m_mutex);
        return m_users;
    }

private:
    // Mutable so that the const getters can lock it.
    mutable std::mutex m_mutex;
    std::vector<std::function<int()>> m_answers;
    std::vector<QByteArray> m_users;
    std::vector<QByteArray> m_passwords;
};

std::function<int()> answer(int status) {
    // Captures the status by value, so the function can be kept in a script after this call has
    // returned.
    return [status] {
        return status;
    };
}

class PamPromptTest : public testing::Test {
protected:
    void TearDown() override {
        // A check still running on the worker must end before its script goes away.
        QThreadPool::globalInstance()->waitForDone();
        // Delivers what finished checks have queued for this thread, so that it does not turn up
        // in the next test.
        QCoreApplication::processEvents();
    }
};

TEST_F(PamPromptTest, ShowsTheReasonAndTheUserAndWaitsForThePassword) {
    ScriptedCheck check({});
    PamLocalAuth auth(check.function());
    auto task = auth.authenticate(QStringLiteral("Turn on the app lock"));

    // No event loop has run since the call, so the prompt must be on screen by the time
    // authenticate() returns.
    QDialog* prompt = shownPrompt();
    ASSERT_NE(prompt, nullptr);
    EXPECT_TRUE(prompt->isModal());
    QStringList texts;
    // All labels are gathered, so the test depends on what the prompt says and not on which label
    // says it.
    for (auto* label : prompt->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Turn on the app lock"))) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Password for ") + QString::fromLocal8Bit(currentUser())));
    EXPECT_EQ(message(prompt), QString());

    auto* field = prompt->findChild<QLineEdit*>();
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(prompt->focusWidget(), field);
    EXPECT_EQ(field->accessibleName(),
              QStringLiteral("Password for ") + QString::fromLocal8Bit(currentUser()));
    ASSERT_NE(button(prompt, QStringLiteral("Cancel")), nullptr);
    // Confirmed, whatever the prompt is for (it says "Unlock" nowhere: turning the lock on unlocks nothing).
    ASSERT_NE(button(prompt, QStringLiteral("Confirm")), nullptr);
    EXPECT_EQ(button(prompt, QStringLiteral("Confirm"))->text(), QStringLiteral("Confirm"));
    // The default button is the one that Enter presses in a dialog.
    EXPECT_TRUE(button(prompt, QStringLiteral("Confirm"))->isDefault());

    // The task ends only when the prompt does, so it is dismissed before the wait.
    prompt->reject();
    EXPECT_FALSE(test::wait(std::move(task)));
}

// A request made while a prompt is open (the lock page's button while the prompt shown at start waits)
// brings that prompt forward and shares its answer: one prompt is ever on screen.
TEST_F(PamPromptTest, ARequestWhileThePromptIsOpenSharesIt) {
    // PAM_SUCCESS takes the round where the password is accepted. -1 is no PAM status and only
    // marks the round where the prompt is dismissed.
    for (const int status : {PAM_SUCCESS, -1}) {
        SCOPED_TRACE(status);
        // A single answer is enough for two requests, because they share one prompt and so one
        // check.
        ScriptedCheck check({answer(PAM_SUCCESS)});
        PamLocalAuth auth(check.function());
        auto first = auth.authenticate(QStringLiteral("Unlock Veltrin Auth"));
        QDialog* prompt = shownPrompt();
        ASSERT_NE(prompt, nullptr);
        auto second = auth.authenticate(QStringLiteral("Unlock Veltrin Auth"));
        int shown = 0;
        // Counts visible dialogs only, so one that is merely waiting for its deletion does not
        // spoil the result.
        for (QWidget* widget : QApplication::topLevelWidgets())
            shown += qobject_cast<QDialog*>(widget) && widget->isVisible();
        EXPECT_EQ(shown, 1);
        if (status == PAM_SUCCESS)
            submit(prompt, QStringLiteral("right"));
        else
            prompt->reject();
        EXPECT_EQ(test::wait(std::move(first)), status == PAM_SUCCESS);
        EXPECT_EQ(test::wait(std::move(second)), status == PAM_SUCCESS);
        EXPECT_EQ(shownPrompt(), nullptr);

        // Once answered, the next request asks again.
        auto third = auth.authenticate(QStringLiteral("Unlock Veltrin Auth"));
        ASSERT_NE(shownPrompt(), nullptr);
        shownPrompt()->reject();
        EXPECT_FALSE(test::wait(std::move(third)));
        // Dialogs due for deletion are destroyed now, so the next round does not start with
        // leftovers of this one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(PamPromptTest, EveryWayOfDismissingAnswersFalseWithoutCheckingThePassword) {
    const std::vector<std::pair<const char*, std::function<void(QDialog*)>>> dismissals = {
        {"Cancel",
         [](QDialog* prompt) {
             QTest::mouseClick(button(prompt, QStringLiteral("Cancel")), Qt::LeftButton);
         }},
        {"Escape",
         [](QDialog* prompt) {
             // Sent to the field, where the focus is, so the key has to get from there to the
             // dialog.
             QTest::keyClick(prompt->findChild<QLineEdit*>(), Qt::Key_Escape);
         }},
        {"close",
         [](QDialog* prompt) {
             prompt->close();
         }},
    };
    for (const auto& [name, dismiss] : dismissals) {
        SCOPED_TRACE(name);
        // The script would accept any password, so a false answer can come only from the
        // dismissal.
        ScriptedCheck check({answer(PAM_SUCCESS)});
        PamLocalAuth auth(check.function());
        auto task = auth.authenticate(QStringLiteral("Unlock Veltrin Auth"));
        QDialog* prompt = shownPrompt();
        ASSERT_NE(prompt, nullptr);
        QTest::keyClicks(prompt->findChild<QLineEdit*>(), QStringLiteral("typed but not sent"));
        dismiss(prompt);
        EXPECT_FALSE(test::wait(std::move(task)));
        // Shows that the text typed above was never handed to the check.
        EXPECT_TRUE(check.passwords().empty());
        EXPECT_EQ(shownPrompt(), nullptr);
    }
}

TEST_F(PamPromptTest, AWrongPasswordKeepsThePromptForAnotherTry) {
    // One answer each for "guess", the empty password and the last one, which is let in.
    ScriptedCheck check({answer(PAM_AUTH_ERR), answer(PAM_AUTH_ERR), answer(PAM_SUCCESS)});
    PamLocalAuth auth(check.function());
    auto task = auth.authenticate(QStringLiteral("Unlock Veltrin Auth"));
    QDialog* prompt = shownPrompt();
    ASSERT_NE(prompt, nullptr);
    auto* field = prompt->findChild<QLineEdit*>();

    submit(prompt, QStringLiteral("guess"));
    ASSERT_TRUE(waitFor([&] { return message(prompt) == wrongPasswordMessage; }));
    // Read out with the field as it takes the focus again.
    EXPECT_EQ(field->accessibleDescription(), wrongPasswordMessage);
    EXPECT_TRUE(prompt->isVisible());
    // Without this the next password would be typed on to the end of the wrong one.
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_TRUE(field->isEnabled());
    EXPECT_EQ(prompt->focusWidget(), field);

    // An empty password is sent too: an account without one may be let in by the system.
    QTest::keyClick(field, Qt::Key_Return);
    // The message cannot show the end of this check, as it may still be the one from the first
    // try. The count alone is no sign either: it reaches 2 on the worker before the prompt takes
    // input again.
    ASSERT_TRUE(waitFor([&] { return check.passwords().size() == 2 && field->isEnabled(); }));
    EXPECT_EQ(message(prompt), wrongPasswordMessage);

    submit(prompt, QStringLiteral("gr\u00fcn \u20ac5"));
    EXPECT_TRUE(test::wait(std::move(task)));
    // The check gets UTF-8: ü arrives as c3 bc and € as e2 82 ac. The literal is split before the
    // 5 because a hex escape would take that digit in as well.
    EXPECT_EQ(check.passwords(), (std::vector<QByteArray>{"guess", "",
                                                          QByteArray("gr\xc3\xbcn \xe2\x82\xac"
                                                                     "5")}));
    // The same user is named in each of the three checks.
    EXPECT_EQ(check.users(), std::vector<QByteArray>(3, currentUser()));
    EXPECT_EQ(shownPrompt(), nullptr);
}

TEST_F(PamPromptTest, ACheckThatCannotBeMadeSaysSoAndKeepsThePrompt) {
    // Neither these statuses nor an exception says that the password was wrong, so the prompt must
    // not claim it.
    const std::vector<std::pair<const char*, std::function<int()>>> failures = {
        {"service error", answer(PAM_AUTHINFO_UNAVAIL)},
        {"expired account", answer(PAM_ACCT_EXPIRED)},
        {"throws",
         []() -> int {
             // Thrown on the worker's thread, from where it has to end up as a message in the
             // prompt.
             throw std::runtime_error("boom");
         }},
    };
    for (const auto& [name, failure] : failures) {
        SCOPED_TRACE(name);
        ScriptedCheck check({failure});
        PamLocalAuth auth(check.function());
        auto task = auth.authenticate(QStringLiteral("Unlock Veltrin Auth"));
        QDialog* prompt = shownPrompt();
        ASSERT_NE(prompt, nullptr);
        submit(prompt, QStringLiteral("secret"));
        // The field is disabled while a check runs, so its return marks the end of the check.
        ASSERT_TRUE(waitFor([&] { return prompt->findChild<QLineEdit*>()->isEnabled(); }));
        // Only the fixed beginning is compared; the reason after it is left open.
        EXPECT_TRUE(message(prompt).startsWith(QStringLiteral("The password could not be checked: ")))
            << message(prompt).toStdString();
        EXPECT_TRUE(prompt->isVisible());
        // A failed check does not answer the request, so the prompt still has to be dismissed to
        // end the task.
        QTest::keyClick(prompt->findChild<QLineEdit*>(), Qt::Key_Escape);
        EXPECT_FALSE(test::wait(std::move(task)));
    }
}

TEST_F(PamPromptTest, CancellingWhileTheCheckRunsAnswersFalseAtOnce) {
    // Holds the check until the test lets it go, so the prompt is certain to be busy during the
    // steps below, whatever the machine's speed.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Written on the worker and read on this thread, hence atomic.
    std::atomic<bool> finished = false;
    // Captures the test's locals by reference, so the check has to end before this body does.
    ScriptedCheck check({[&] {
        released.wait();
        finished = true;
        return PAM_SUCCESS;
    }});
    PamLocalAuth auth(check.function());
    auto task = auth.authenticate(QStringLiteral("Unlock Veltrin Auth"));
    QDialog* prompt = shownPrompt();
    ASSERT_NE(prompt, nullptr);

    submit(prompt, QStringLiteral("secret"));
    EXPECT_FALSE(prompt->findChild<QLineEdit*>()->isEnabled());
    EXPECT_FALSE(button(prompt, QStringLiteral("Confirm"))->isEnabled());
    EXPECT_TRUE(button(prompt, QStringLiteral("Cancel"))->isEnabled());
    EXPECT_EQ(message(prompt), QStringLiteral("Checking the password…"));
    // Enter while busy sends nothing more.
    QTest::keyClick(prompt, Qt::Key_Return);

    QTest::mouseClick(button(prompt, QStringLiteral("Cancel")), Qt::LeftButton);
    EXPECT_FALSE(test::wait(std::move(task)));
    // The answer came while the check was still held, so cancelling does not wait for it.
    EXPECT_FALSE(finished);

    // The late success lands on a prompt that is gone.
    release.set_value();
    // First the worker ends, then its queued result is delivered; the other way round the result
    // could arrive after the checks below.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_TRUE(finished);
    // Just the first Enter started a check, the one pressed while busy did not.
    EXPECT_EQ(check.passwords().size(), 1u);
    EXPECT_EQ(shownPrompt(), nullptr);
}

TEST_F(PamPromptTest, BlocksTheAppWindowWhileOpen) {
    QWidget window;
    auto* windowButton = new QPushButton(QStringLiteral("Behind"), &window);
    QSignalSpy clicks(windowButton, &QPushButton::clicked);
    window.show();
    QApplication::setActiveWindow(&window);
    // The window has to be active before the prompt opens, as the prompt is expected to attach
    // itself to it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    ScriptedCheck check({});
    PamLocalAuth auth(check.function());
    auto task = auth.authenticate(QStringLiteral("Unlock Veltrin Auth"));
    QDialog* prompt = shownPrompt();
    ASSERT_NE(prompt, nullptr);
    ASSERT_NE(prompt, &window);
    // The window system knows the prompt as belonging to this window, which keeps it in front of
    // it.
    EXPECT_EQ(prompt->windowHandle()->transientParent(), window.windowHandle());
    // Clicks through the window system, where modality is enforced; a widget click would bypass it.
    const QPoint onButton = windowButton->geometry().center();
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, onButton);
    EXPECT_EQ(clicks.count(), 0);

    prompt->reject();
    EXPECT_FALSE(test::wait(std::move(task)));
    // The same click at the same point now arrives, so the zero above came from the open prompt
    // and not from a click that missed.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, onButton);
    EXPECT_EQ(clicks.count(), 1);
}

// The system's own PAM stack, with the real user of this process.
class SystemPamTest : public testing::Test {
protected:
    void SetUp() override {
        // PAM falls back to this file for a service that has none of its own.
        if (!QFileInfo::exists(QStringLiteral("/etc/pam.d/other")))
            GTEST_SKIP() << "this system has no /etc/pam.d/other";
    }
};

TEST_F(SystemPamTest, IsSupported) {
    // Made without a check of the test's own, so the default one is used.
    PamLocalAuth auth;
    EXPECT_TRUE(test::wait(auth.isDeviceSupported()));
}

TEST_F(SystemPamTest, AWrongPasswordIsRefusedInThePrompt) {
    PamLocalAuth auth;
    auto task = auth.authenticate(QStringLiteral("Unlock Veltrin Auth"));
    QDialog* prompt = shownPrompt();
    ASSERT_NE(prompt, nullptr);
    submit(prompt, QStringLiteral("not the password of anyone 4f1c9e"));
    // Also makes the next wait meaningful: were the field still enabled here, that wait would end
    // before the check had begun.
    EXPECT_FALSE(prompt->findChild<QLineEdit*>()->isEnabled());
    // The system waits about two seconds after a wrong password; the prompt keeps answering meanwhile.
    ASSERT_TRUE(waitFor([&] { return prompt->findChild<QLineEdit*>()->isEnabled(); }));
    // The real refusal has to read the same as the scripted PAM_AUTH_ERR.
    EXPECT_EQ(message(prompt), wrongPasswordMessage);
    QTest::mouseClick(button(prompt, QStringLiteral("Cancel")), Qt::LeftButton);
    EXPECT_FALSE(test::wait(std::move(task)));
}

} // namespace
} // namespace veltrin
