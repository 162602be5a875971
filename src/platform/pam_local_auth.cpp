#include "platform/pam_local_auth.h"

#include "core/crypto.h"

#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>
#include <QtConcurrent>

#include <QCoroFuture>
#include <QCoroSignal>

#include <openssl/crypto.h>
#include <security/pam_appl.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace veltrin {

namespace {

// Debian's fallback stack (common-auth + common-account): the password alone, no nologin, securetty or
// rootok.
constexpr char pamService[] = "other";

QByteArray currentUserName() {
    std::vector<char> buffer(std::max<long>(sysconf(_SC_GETPW_R_SIZE_MAX), 16384));
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    return QByteArray(found->pw_name);
}

void freeReplies(pam_response* replies, int count) {
    for (int i = 0; i < count; ++i) {
        if (replies[i].resp) {
            OPENSSL_cleanse(replies[i].resp, std::strlen(replies[i].resp));
            std::free(replies[i].resp);
        }
    }
    std::free(replies);
}

// Answers the password prompts with the typed password. PAM's own notices are not shown: the dialog
// says what happened in its own words. Any other prompt (a user name, a one-time code) fails the check.
int converse(int count, const pam_message** messages, pam_response** responses, void* data) {
    const auto* password = static_cast<const QByteArray*>(data);
    // A C string would end at a NUL and check only the part before it.
    if (!password || count <= 0 || count > PAM_MAX_NUM_MSG || password->contains('\0'))
        return PAM_CONV_ERR;
    // PAM frees the replies and their texts with free().
    auto* replies = static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
    if (!replies)
        return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        switch (messages[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF: {
            const auto size = static_cast<size_t>(password->size()) + 1;
            replies[i].resp = static_cast<char*>(std::malloc(size));
            if (!replies[i].resp) {
                freeReplies(replies, count);
                return PAM_BUF_ERR;
            }
            std::memcpy(replies[i].resp, password->constData(), size);
            break;
        }
        case PAM_TEXT_INFO:
        case PAM_ERROR_MSG:
            break;
        default:
            freeReplies(replies, count);
            return PAM_CONV_ERR;
        }
    }
    *responses = replies;
    return PAM_SUCCESS;
}

int refuseConversation(int, const pam_message**, pam_response**, void*) {
    return PAM_CONV_ERR;
}

// A password's bytes on their way to the worker. Move-only, so no shared copy outlives the wipe.
struct SecretBytes {
    explicit SecretBytes(QByteArray value)
        : bytes(std::move(value)) {}
    SecretBytes(SecretBytes&&) = default;
    SecretBytes& operator=(SecretBytes&&) = default;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { wipe(bytes); }

    QByteArray bytes;
};

// Runs the check on a worker, which ends up the only holder of the password and wipes it when done.
// Kept out of the coroutine: GCC 12 mishandled this move-only capture there and released the buffer twice.
QFuture<int> startCheck(PamLocalAuth::PasswordCheck check, QByteArray user, QByteArray password) {
    return QtConcurrent::run(
        [check = std::move(check), user = std::move(user), password = SecretBytes(std::move(password))] {
            return check(user, password.bytes);
        });
}

class PasswordPrompt final : public QDialog {
public:
    PasswordPrompt(const QString& reason, const QByteArray& user, PamLocalAuth::PasswordCheck check);

private:
    QByteArray takePassword();
    QCoro::Task<> submit();
    void setBusy(bool busy);
    void showError(bool error);

    QByteArray m_user;
    PamLocalAuth::PasswordCheck m_check;
    QLineEdit* m_password;
    QLabel* m_message;
    QPushButton* m_confirm;
};

PasswordPrompt::PasswordPrompt(const QString& reason, const QByteArray& user,
                               PamLocalAuth::PasswordCheck check)
    : m_user(user)
    , m_check(std::move(check))
    , m_password(new QLineEdit(this))
    , m_message(new QLabel(this))
    // One label for every reason the prompt is shown (unlocking, turning the lock on or off).
    , m_confirm(new QPushButton(QStringLiteral("Confirm"), this)) {
    setWindowTitle(QStringLiteral("Veltrin Auth"));
    setAccessibleName(reason);
    setMinimumWidth(360);

    auto* reasonLabel = new QLabel(reason, this);
    reasonLabel->setWordWrap(true);
    QFont reasonFont = reasonLabel->font();
    reasonFont.setBold(true);
    reasonLabel->setFont(reasonFont);

    const QString userName = QString::fromLocal8Bit(user);
    auto* passwordLabel = new QLabel(QStringLiteral("Password for %1").arg(userName), this);
    passwordLabel->setBuddy(m_password);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setAccessibleName(QStringLiteral("Password for %1").arg(userName));
    m_password->setAccessibleDescription(reason);

    m_message->setObjectName(QStringLiteral("message"));
    m_message->setWordWrap(true);

    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setAccessibleName(QStringLiteral("Cancel"));
    cancel->setAutoDefault(false);
    m_confirm->setAccessibleName(m_confirm->text());
    m_confirm->setDefault(true);
    // The app's style sheet draws buttons by these variants, as in its own dialogs.
    cancel->setProperty("variant", "text");
    m_confirm->setProperty("variant", "filled");

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(m_confirm);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(reasonLabel);
    layout->addSpacing(8);
    layout->addWidget(passwordLabel);
    layout->addWidget(m_password);
    layout->addWidget(m_message);
    layout->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, [this] { submit(); });
    m_password->setFocus();
}

QByteArray PasswordPrompt::takePassword() {
    QString text = m_password->text();
    // Once the field lets go of its text, `text` is normally the only owner of that buffer, so the
    // overwrite below reaches the characters the field held.
    m_password->setText(QString());
    QByteArray bytes = text.toUtf8();
    std::fill(text.begin(), text.end(), QChar());
    return bytes;
}

QCoro::Task<> PasswordPrompt::submit() {
    QFuture<int> result = startCheck(m_check, m_user, takePassword());
    setBusy(true);
    QPointer<PasswordPrompt> self(this);
    int status = PAM_SYSTEM_ERR;
    try {
        status = co_await result;
    } catch (...) {
        // Counted as a check that could not be made; the message below says so.
    }
    // The user may have cancelled while the check ran.
    if (!self)
        co_return;
    if (status == PAM_SUCCESS) {
        accept();
        co_return;
    }
    setBusy(false);
    if (status == PAM_AUTH_ERR)
        m_message->setText(QStringLiteral("That password is not right. Try again."));
    else
        m_message->setText(QStringLiteral("The password could not be checked: %1.")
                               .arg(QString::fromLocal8Bit(pam_strerror(nullptr, status))));
    showError(true);
    // The field gets the focus back with the message as its description, which a screen reader reads
    // out with it.
    m_password->setAccessibleDescription(m_message->text());
    m_password->setFocus();
}

void PasswordPrompt::setBusy(bool busy) {
    m_password->setEnabled(!busy);
    m_confirm->setEnabled(!busy);
    if (busy) {
        showError(false);
        m_message->setText(QStringLiteral("Checking the password…"));
    }
}

void PasswordPrompt::showError(bool error) {
    // The app's style sheet colours labels marked so as errors.
    if (m_message->property("error").toBool() == error)
        return;
    m_message->setProperty("error", error);
    m_message->style()->unpolish(m_message);
    m_message->style()->polish(m_message);
}

} // namespace

int PamLocalAuth::checkPassword(const QByteArray& user, const QByteArray& password) {
    const pam_conv conversation{&converse, const_cast<QByteArray*>(&password)};
    pam_handle_t* handle = nullptr;
    int status = pam_start(pamService, user.constData(), &conversation, &handle);
    if (status != PAM_SUCCESS)
        return status;
    status = pam_authenticate(handle, 0);
    // A right password on an expired or locked account is still a refusal.
    if (status == PAM_SUCCESS)
        status = pam_acct_mgmt(handle, 0);
    pam_end(handle, status);
    return status;
}

PamLocalAuth::PamLocalAuth(PasswordCheck check)
    : m_check(std::move(check)) {}

QCoro::Task<bool> PamLocalAuth::isDeviceSupported() {
    const QByteArray user = currentUserName();
    if (user.isEmpty() || !QFileInfo::exists(QStringLiteral("/etc/pam.d/") + QLatin1String(pamService)))
        co_return false;
    const pam_conv conversation{&refuseConversation, nullptr};
    pam_handle_t* handle = nullptr;
    const int status = pam_start(pamService, user.constData(), &conversation, &handle);
    if (status == PAM_SUCCESS)
        pam_end(handle, status);
    co_return status == PAM_SUCCESS;
}

// The prompt on screen and its answer, which every request made while it is open shares. Each waiting
// request holds it, so it outlives the prompt and is there to resume them all.
class PamOpenPrompt final : public QObject {
    Q_OBJECT
public:
    std::unique_ptr<QDialog> prompt;
    std::optional<bool> accepted;

    void finish(int result) {
        accepted = result == QDialog::Accepted;
        // Not deleted while it emits finished.
        prompt.release()->deleteLater();
        Q_EMIT done();
    }

Q_SIGNALS:
    void done();
};

QCoro::Task<bool> PamLocalAuth::authenticate(QString reason) {
    const QByteArray user = currentUserName();
    if (user.isEmpty())
        throw std::runtime_error("The current user has no account entry.");
    std::shared_ptr<PamOpenPrompt> open = m_open.lock();
    if (open && !open->accepted) {
        // One prompt at a time: a second request (the lock page's button while the prompt shown at start
        // is open) brings that prompt forward and gets its answer.
        open->prompt->raise();
        open->prompt->activateWindow();
    } else {
        open = std::make_shared<PamOpenPrompt>();
        open->prompt = std::make_unique<PasswordPrompt>(reason, user, m_check);
        QDialog* prompt = open->prompt.get();
        if (QWidget* window = QApplication::activeWindow()) {
            // open() makes the prompt modal to its window family; the transient parent puts the app's
            // window in that family and centres the prompt on it.
            prompt->winId();
            prompt->windowHandle()->setTransientParent(window->windowHandle());
        }
        QObject::connect(prompt, &QDialog::finished, open.get(), &PamOpenPrompt::finish);
        m_open = open;
        prompt->open();
    }
    if (!open->accepted)
        co_await qCoro(open.get(), &PamOpenPrompt::done);
    co_return *open->accepted;
}

PamLocalAuth::~PamLocalAuth() = default;

} // namespace veltrin

#include "pam_local_auth.moc"
