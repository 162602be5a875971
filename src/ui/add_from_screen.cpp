#include "ui/add.h"

#include "core/async.h"
#include "core/format_error.h"
#include "core/google_migration.h"
#include "core/otpauth_uri.h"
#include "core/qr_image.h"
#include "platform/services.h"
#include "ui/list_row.h"
#include "ui/message_bar.h"
#include "ui/modal_sheet.h"
#include "ui/pieces.h"
#include "ui/scan.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>
#include <optional>
#include <vector>

// The add screen's way in through a QR code on the screen: the picture of the screen, its codes, and the
// choice among several.

namespace veltrin {

namespace {

const QLatin1String kTransferPrefix("otpauth-migration://");

// How a code on the screen is offered when there are several: by the account it sets up, or by what it
// is when it names none or cannot be read (choosing that one then says why).
struct CodeOffer {
    QString title;
    QString detail;
};

CodeOffer describeCode(const QString& text) {
    if (text.startsWith(kTransferPrefix)) {
        const QString title = QStringLiteral("Google Authenticator transfer");
        try {
            const std::vector<Account> accounts = parseGoogleMigration(text);
            QStringList names;
            for (const Account& account : accounts)
                names << accountTitle(account);
            // A few names are enough to tell two transfers apart.
            constexpr qsizetype kNamesShown = 3;
            QString shown = QStringList(names.mid(0, kNamesShown)).join(QStringLiteral(", "));
            if (names.size() > kNamesShown)
                shown += QStringLiteral(", …");
            const QString count = accounts.size() == 1
                                      ? QStringLiteral("1 account")
                                      : QString::number(accounts.size()) + QStringLiteral(" accounts");
            return {title, shown.isEmpty() ? count : count + QStringLiteral(": ") + shown};
        } catch (const FormatError& e) {
            return {title, e.message()};
        }
    }
    try {
        const Account account = parseOtpauthUri(text);
        if (account.issuer.isEmpty() && account.label.isEmpty())
            return {QStringLiteral("Setup link"), QStringLiteral("No service or account name")};
        if (account.issuer.isEmpty() || account.label.isEmpty())
            return {accountTitle(account), QStringLiteral("Setup link")};
        return {account.issuer, account.label};
    } catch (const FormatError& e) {
        return {QStringLiteral("Setup link"), e.message()};
    }
}

} // namespace

QCoro::Task<> AddScreen::_fromScreen() {
    // One look at a time: a second press while the desktop works would only ask it again.
    if (m_readingScreen)
        co_return;
    QPointer<AddScreen> self(this);
    const QString instead =
        QStringLiteral(" Open a picture of the QR code or scan it with the camera instead.");
    const QString noService = QStringLiteral("This desktop offers no screenshot service.") + instead;
    if (!Services::instance().hasScreenGrabber()) {
        _say(noService);
        co_return;
    }
    ScreenGrabber& grabber = Services::instance().screenGrabber();
    ListRow* row = findChild<ListRow*>(QStringLiteral("screen"));
    const QString detail = row->detail();
    m_readingScreen = true;
    row->setDetail(QStringLiteral("Looking for QR codes on the screen…"));
    // The row is the page's own: when the page is gone, so is the row, and nothing is left to put back.
    const auto doneReading = [this, row, detail] {
        m_readingScreen = false;
        row->setDetail(detail);
    };

    ScreenCapture capture;
    QStringList codes;
    try {
        auto grabbing = grabber.grab();
        capture = co_await grabbing;
        if (!self)
            co_return;
        if (capture.outcome == ScreenCapture::Outcome::taken) {
            // Read off the window's thread: a try-harder search of a whole screen takes a moment.
            auto reading = onWorker([pictures = capture.pictures] {
                QStringList texts;
                for (const QImage& picture : pictures)
                    for (const QString& text : readQrCodes(picture))
                        if (!texts.contains(text))
                            texts << text;
                return texts;
            });
            // Nothing of the screen is kept longer than its reading takes.
            capture.pictures.clear();
            codes = co_await reading;
        }
    } catch (const std::exception& e) {
        if (self) {
            doneReading();
            _say(QStringLiteral("Couldn't read the screen: ") + errorMessage(e));
        }
        co_return;
    }
    if (!self)
        co_return;
    doneReading();

    switch (capture.outcome) {
    case ScreenCapture::Outcome::taken:
        break;
    case ScreenCapture::Outcome::cancelled:
        // The user said no in the desktop's own dialog: nothing to tell them.
        co_return;
    case ScreenCapture::Outcome::refused:
        _say(QStringLiteral("The desktop refused to take a screenshot.") + instead);
        co_return;
    case ScreenCapture::Outcome::unavailable:
        _say(noService);
        co_return;
    case ScreenCapture::Outcome::unreadable:
        _say(QStringLiteral("Couldn't read the screenshot the desktop took.") + instead);
        co_return;
    }
    if (codes.isEmpty()) {
        _say(QStringLiteral("No QR code found on the screen."));
        co_return;
    }
    // Other codes on the screen (a link to the site's app, a chat's login code) are no concern of ours.
    QStringList setup;
    for (const QString& code : codes)
        if (isSetupCode(code))
            setup << code;
    if (setup.isEmpty()) {
        _say(codes.size() == 1 ? QStringLiteral("The QR code on the screen isn't a two-factor setup code.")
                               : QStringLiteral("The QR codes on the screen aren't two-factor setup codes."));
        co_return;
    }
    QString chosen = setup.first();
    if (setup.size() > 1) {
        auto choosing = _chooseCode(setup);
        const std::optional<QString> picked = co_await choosing;
        if (!picked || !self)
            co_return;
        chosen = *picked;
    }
    co_await self->_fromText(chosen);
}

QCoro::Task<std::optional<QString>> AddScreen::_chooseCode(QStringList codes) {
    auto* sheet = new ModalSheet(this);
    sheet->setObjectName(QStringLiteral("screenCodes"));
    sheet->setTitle(QStringLiteral("Which QR code?"));
    sheet->body()->addWidget(wrappedLabel(
        QStringLiteral("The screen shows %1 setup codes. Choose the one to add.").arg(codes.size()),
        sheet->card()));
    auto* list = new QVBoxLayout;
    list->setSpacing(0);
    sheet->body()->addLayout(list);
    // The code is taken when the user picks it, while the dialog still exists.
    auto chosen = std::make_shared<std::optional<QString>>();
    ListRow* first = nullptr;
    for (const QString& code : codes) {
        const CodeOffer offer = describeCode(code);
        auto* choice = new ListRow(Icon::qrCode, offer.title, offer.detail, sheet->card());
        choice->setObjectName(QStringLiteral("code"));
        connect(choice, &QAbstractButton::clicked, sheet, [=] {
            *chosen = code;
            sheet->accept();
        });
        list->addWidget(choice);
        if (!first)
            first = choice;
    }
    QHBoxLayout* buttons = sheet->addButtonRow();
    auto* cancel = variantButton(QStringLiteral("Cancel"), "text", sheet->card());
    cancel->setObjectName(QStringLiteral("cancel"));
    buttons->addWidget(cancel);
    connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
    if (first)
        first->setFocus();

    const int result = co_await showModal(sheet);
    if (result != QDialog::Accepted || !*chosen)
        co_return std::nullopt;
    co_return std::optional<QString>(**chosen);
}

} // namespace veltrin
