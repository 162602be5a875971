#pragma once

#include "bridge/server.h"

#include <QFuture>
#include <QPromise>
#include <QStringList>

#include <QCoroFuture>

#include <deque>
#include <functional>
#include <memory>

namespace veltrin::test {

// The gate's side, as a test scripts it.
class FakeHost final : public BridgeHost {
public:
    enum class Answer { add, decline, wait };

    std::shared_ptr<Vault> theVault;
    bool isLocked = false;
    QStringList shownCodes;
    int hides = 0;
    QStringList openedScreens;
    QList<AccountPtr> offered;
    Answer answer = Answer::add;
    // Applied to the offered account before the answer, as the user's edits in the dialog.
    std::function<void(Account&)> edit;
    // "Allow <origin> to pair?": the origins asked about, and the user's answer for an origin (yes unless
    // set).
    enum class Allow { yes, no, wait };
    QStringList askedToPair;
    std::function<Allow(const QString& origin)> allow;

    std::shared_ptr<Vault> vault() const override { return theVault; }
    bool locked() const override { return isLocked; }
    void showPairingCode(const QString& code) override { shownCodes.append(code); }
    void hidePairingCode() override { ++hides; }
    QCoro::Task<bool> confirmAdd(AccountPtr account) override {
        offered.append(account);
        if (answer == Answer::wait) {
            QPromise<bool>& promise = m_pending.emplace_back();
            promise.start();
            QFuture<bool> future = promise.future();
            const bool yes = co_await future;
            co_return yes;
        }
        if (edit)
            edit(*account);
        co_return answer == Answer::add;
    }
    QCoro::Task<bool> allowPairing(QString origin) override {
        askedToPair.append(origin);
        const Allow answer = allow ? allow(origin) : Allow::yes;
        if (answer == Allow::wait) {
            QPromise<bool>& promise = m_pendingPairings.emplace_back();
            promise.start();
            QFuture<bool> future = promise.future();
            const bool yes = co_await future;
            co_return yes;
        }
        co_return answer == Allow::yes;
    }
    QCoro::Task<> openScreen(QString name) override {
        openedScreens.append(name);
        co_return;
    }

    // Answers the oldest question still open.
    void answerWaiting(bool yes) {
        QPromise<bool> promise = std::move(m_pending.front());
        m_pending.pop_front();
        promise.addResult(yes);
        promise.finish();
    }

    // Answers the oldest pairing question still open; false when none is.
    bool answerPairing(bool yes) {
        if (m_pendingPairings.empty())
            return false;
        QPromise<bool> promise = std::move(m_pendingPairings.front());
        m_pendingPairings.pop_front();
        promise.addResult(yes);
        promise.finish();
        return true;
    }
    qsizetype openPairingQuestions() const { return qsizetype(m_pendingPairings.size()); }

private:
    std::deque<QPromise<bool>> m_pending;
    std::deque<QPromise<bool>> m_pendingPairings;
};

} // namespace veltrin::test
