/*
 * Lets the user add accounts to the vault, with each way in a coroutine started by a click on its
 * row. Camera, picture and pasted link each produce a text for _fromText, which sends a transfer
 * link to the batch import and parses anything else as a single account; a typed key is made into
 * an account directly. Single accounts then pass through _confirmAndSave, which tests for a
 * duplicate, asks, appends and saves. The page can be destroyed while a coroutine waits, so they
 * keep a QPointer to it and test that before touching the page again.
 */
#include "ui/add.h"

#include "core/async.h"
#include "core/domain.h"
#include "core/file_io.h"
#include "core/format_error.h"
#include "core/otpauth_uri.h"
#include "core/qr_image.h"
#include "core/text.h"
#include "core/totp.h"
#include "platform/services.h"
#include "ui/backup_ui.h"
#include "ui/field.h"
#include "ui/pieces.h"
#include "ui/icons.h"
#include "ui/list_row.h"
#include "ui/message_bar.h"
#include "ui/modal_sheet.h"
#include "ui/navigator.h"
#include "ui/qr_sheet.h"
#include "ui/scan.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace veltrin {

namespace {
// Two widgets side by side, or the second under the first when there is not room for both.
class SideBySide final : public QWidget {
public:
    SideBySide(QWidget* first, QWidget* second, QWidget* parent)
        : QWidget(parent)
        , m_first(first)
        , m_second(second)
        , m_layout(new QBoxLayout(QBoxLayout::LeftToRight, this)) {
        m_layout->setContentsMargins(0, 0, 0, 0);
        // The size limits come from this class's own hints, which allow for stacking, and not from
        // the layout, which only knows the direction it has now.
        m_layout->setSizeConstraint(QLayout::SetNoConstraint);
        m_layout->addWidget(first, 1);
        // The first widget takes all spare width. The second keeps its own size, and when stacked
        // it sits at the left edge under the first.
        m_layout->addWidget(second, 0, Qt::AlignLeft | Qt::AlignVCenter);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    QSize sizeHint() const override {
        return {besideWidth(), std::max(m_first->sizeHint().height(), m_second->sizeHint().height())};
    }
    // The narrowest form is the stacked one: the first widget may shrink to its minimum, the
    // second keeps its full hint. A width of 0 selects the stacked branch of heightForWidth, so
    // the height covers both rows.
    QSize minimumSizeHint() const override {
        return {std::max(m_first->minimumSizeHint().width(), m_second->sizeHint().width()),
                heightForWidth(0)};
    }
    bool hasHeightForWidth() const override { return true; }
    // With hints of 200x40 and 150x30 and a spacing of 6, besideWidth is 356. At 356 or wider the
    // height is 40, the taller of the two; at 355 it is 40 + 6 + 30 = 76.
    int heightForWidth(int width) const override {
        return width >= besideWidth()
                   ? std::max(m_first->sizeHint().height(), m_second->sizeHint().height())
                   : m_first->sizeHint().height() + m_layout->spacing() + m_second->sizeHint().height();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        // The same test as in heightForWidth, so the height the parent reserved fits the direction
        // chosen here. The two must change together.
        const auto direction = width() >= besideWidth() ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
        if (m_layout->direction() != direction) {
            m_layout->setDirection(direction);
            // Tells the parent layout to ask for the hints again. It is done only on a real change
            // of direction, so ordinary resizes do not set off another round of layout.
            updateGeometry();
        }
        QWidget::resizeEvent(event);
    }

private:
    // Added up from the two hints rather than asked of the layout, whose own hint describes its
    // present direction and would give the narrower stacked width once stacked.
    int besideWidth() const {
        return m_first->sizeHint().width() + m_layout->spacing() + m_second->sizeHint().width();
    }

    // Adding both to the layout makes them children of this widget, whatever parent they were
    // created with, so they live as long as it does unless deleted separately.
    QWidget* m_first;
    QWidget* m_second;
    QBoxLayout* m_layout;
};

// A Cancel button and a confirming one at the bottom of a sheet; Escape and Cancel reject.
QPushButton* addCancelAnd(ModalSheet* sheet, const QString& confirmText) {
    // Only Cancel is connected here. The confirming button is returned unconnected, so that each
    // caller can copy what it needs out of the sheet before accepting it.
    QHBoxLayout* row = sheet->addButtonRow();
    auto* cancel = variantButton(QStringLiteral("Cancel"), "text", sheet->card());
    auto* confirm = variantButton(confirmText, "filled", sheet->card());
    row->addWidget(cancel);
    row->addWidget(confirm);
    QObject::connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
    return confirm;
}

// The field texts exactly as typed. Trimming and splitting happen after the dialog has closed.
struct Entered {
    QString service;
    QString account;
    QString website;
};
} // namespace

QStringList domainsFromField(const QString& text) {
    QStringList domains;
    for (const QString& piece : text.split(u',')) {
        // Normalised before the comparison, so two spellings that come out as the same host count
        // as a repeat. A piece that yields no host is dropped without a message.
        const QString host = normalizeDomain(piece);
        if (!host.isEmpty() && !domains.contains(host))
            domains.append(host);
    }
    return domains;
}

// The account is held by value, so the shared pointer keeps it alive for as long as the dialog is
// open. Its fields are written only at the very end, and the parent is not used after the wait,
// since it may be gone by then.
QCoro::Task<bool> showAccountDialog(QWidget* parent, AccountPtr account, QString confirmLabel, QString title,
                                    DateTime now, bool offerQrCode) {
    QString code;
    try {
        code = groupCode(account->codeAt(now));
    } catch (const std::exception&) {
        // An account whose stored secret no longer decodes still opens, without a code.
        code = QStringLiteral("—");
    }

    auto* sheet = new ModalSheet(parent);
    sheet->setObjectName(QStringLiteral("accountDialog"));
    sheet->setWindowTitle(title);
    // Screen readers announce the dialog by this name when it opens.
    sheet->setAccessibleName(title);
    QWidget* card = sheet->card();

    auto* heading = new QLabel(title, card);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    heading->setFont(pixelFont(20, QFont::Bold));
    heading->setWordWrap(true);
    sheet->body()->addWidget(heading);

    QWidget* contents = card;
    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    sheet->body()->addLayout(column);

    auto* codeLabel = new QLabel(code, contents);
    codeLabel->setObjectName(QStringLiteral("code"));
    QFont codeFont = pixelFont(32, QFont::DemiBold);
    codeFont.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    codeLabel->setFont(codeFont);
    // The grouping spaces are only for the eye, so they are taken out before the spoken form is
    // made. The removal works on a copy because it changes the string in place.
    codeLabel->setAccessibleName(spokenCode(QString(code).remove(u' ')));
    codeLabel->setTextInteractionFlags(Qt::NoTextInteraction);
    if (offerQrCode) {
        auto* qr = variantButton(QStringLiteral("Show as QR code"), "text", contents);
        qr->setObjectName(QStringLiteral("showQr"));
        qr->setIcon(makeIcon(Icon::qrCode, Palette::accent(), 18));
        qr->setIconSize(QSize(18, 18));
        // Started detached, so the click returns at once and this dialog goes on waiting for its
        // own answer. The account passed on does not yet have the edits in the fields, which reach
        // it only on confirming.
        QObject::connect(qr, &QPushButton::clicked, sheet,
                         [sheet, account] { startDetached(showAccountQr(sheet, account)); });
        column->addWidget(new SideBySide(codeLabel, qr, contents));
    } else {
        column->addWidget(codeLabel);
    }
    column->addSpacing(4);

    QLineEdit* service = addLabelledField(column, contents, QStringLiteral("Service (e.g. GitHub)"),
                                          account->issuer, "service");
    QLineEdit* accountName = addLabelledField(column, contents, QStringLiteral("Account (e.g. your email)"),
                                              account->label, "account");
    // Joined with commas because domainsFromField splits at commas when the dialog is confirmed.
    QLineEdit* website = addLabelledField(column, contents, QStringLiteral("Website (optional)"),
                                          account->domains.join(QStringLiteral(", ")), "website");
    auto* help =
        new QLabel(QStringLiteral("e.g. github.com. The browser extension only fills codes here."), contents);
    help->setObjectName(QStringLiteral("websiteHelp"));
    help->setFont(pixelFont(12));
    help->setProperty("muted", true);
    help->setWordWrap(true);
    // Limits the wrapped text to two lines: with a line spacing of 15 the cap is 32 pixels.
    help->setMaximumHeight(2 * help->fontMetrics().lineSpacing() + 2);
    column->addWidget(help);

    QHBoxLayout* row = sheet->addButtonRow();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), card);
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setProperty("variant", "text");
    auto* confirm = new QPushButton(confirmLabel, card);
    confirm->setObjectName(QStringLiteral("confirm"));
    confirm->setProperty("variant", "filled");
    // Return in any field confirms.
    confirm->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(confirm);

    // The texts are taken when the user confirms, while the dialog still exists.
    auto entered = std::make_shared<std::optional<Entered>>();
    QObject::connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
    // The handler and the waiting coroutine share one optional through the copied pointer. It has
    // to be filled before accept(), which ends the wait below.
    QObject::connect(confirm, &QPushButton::clicked, sheet, [=] {
        *entered = Entered{service->text(), accountName->text(), website->text()};
        sheet->accept();
    });
    service->setFocus();

    const int result = co_await showModal(sheet);
    // Besides the result, the optional itself is tested, because reading an empty one below would
    // be undefined behaviour.
    if (result != QDialog::Accepted || !*entered)
        co_return false;
    // No text is refused here: service, account name and website list can all end up empty. The
    // secret and the code settings are not touched.
    account->issuer = trimmed((*entered)->service);
    account->label = trimmed((*entered)->account);
    account->domains = domainsFromField((*entered)->website);
    co_return true;
}

AddScreen::AddScreen(std::shared_ptr<Vault> vault, QWidget* parent)
    : Page(QStringLiteral("Add account"), parent)
    , m_vault(std::move(vault)) {
    auto* card = new QFrame;
    card->setProperty("card", true);
    card->setMaximumWidth(640);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(4, 6, 4, 6);
    column->setSpacing(0);
    setScrollingColumn(card, QMargins(16, 20, 16, 20));

    // One row of the page. The name becomes the row's object name, and the operation is the member
    // coroutine that a click starts.
    struct Way {
        Icon icon;
        const char* name;
        QString title;
        QString detail;
        QCoro::Task<> (AddScreen::*operation)();
    };
    const Way ways[] = {
        {Icon::qrCodeScanner, "scan", QStringLiteral("Scan QR code"),
         QStringLiteral("Point the camera at the code the website shows"), &AddScreen::_scan},
        {Icon::screenshotMonitor, "screen", QStringLiteral("Scan QR code on screen"),
         QStringLiteral("Read the code the website shows in another window"), &AddScreen::_fromScreen},
        {Icon::image, "image", QStringLiteral("Open a picture of a QR code"),
         QStringLiteral("A screenshot of the setup page works"), &AddScreen::_image},
        {Icon::link, "paste", QStringLiteral("Paste setup link"),
         QStringLiteral("A link starting with otpauth://"), &AddScreen::_paste},
        {Icon::swapHoriz, "google", QStringLiteral("Move from Google Authenticator"),
         QStringLiteral("Bring all your accounts across at once"), &AddScreen::_fromGoogle},
        {Icon::keyboard, "manual", QStringLiteral("Enter setup key"),
         QStringLiteral("Type the key shown under \"can't scan the code?\""), &AddScreen::_manual},
        {Icon::input, "otherApp", QStringLiteral("Import from another app"),
         QStringLiteral("An export from Aegis, 2FAS, andOTP, FreeOTP+, Bitwarden or a list of links"),
         &AddScreen::_fromOtherApp},
    };
    // A divider goes in front of each row except the first, so seven rows get six dividers and
    // none at the card's edges.
    bool first = true;
    for (const Way& way : ways) {
        if (!first) {
            auto* divider = new QFrame(card);
            divider->setProperty("divider", "true");
            divider->setFixedHeight(1);
            column->addWidget(divider);
        }
        first = false;
        auto* choice = new ListRow(way.icon, way.title, way.detail, card);
        choice->setObjectName(QString::fromLatin1(way.name));
        // Copied out of the table, which is local to the constructor and gone by the time of a
        // click.
        const auto operation = way.operation;
        connect(choice, &QAbstractButton::clicked, this,
                [this, operation] { startDetached((this->*operation)()); });
        column->addWidget(choice);
    }
    // Focus given to the page lands on the scan row, so the keyboard works at once. The row is
    // found by its object name, so a renamed table entry would leave the page without a focus
    // proxy.
    setFocusProxy(findChild<ListRow*>(QStringLiteral("scan")));
}

void AddScreen::_say(const QString& message) {
    // The newest message replaces whatever this page showed before.
    MessageBar::showMessage(this, message);
}

QCoro::Task<> AddScreen::_scan() {
    QPointer<AddScreen> self(this);
    Navigator* navigator = Navigator::of(this);
    if (!navigator)
        co_return;
    // Waits until the scan page closes. An invalid result means it closed without a code, and then
    // nothing more happens.
    const QVariant result = co_await navigator->push(new ScanScreen);
    if (!self || !result.isValid())
        co_return;
    co_await self->_fromText(result.toString());
}

QCoro::Task<> AddScreen::_image() {
    QPointer<AddScreen> self(this);
    auto choosing = Services::instance().filePanels().openFile(
        QStringLiteral("Open a picture of a QR code"),
        {QStringLiteral("Pictures (*.png *.jpg *.jpeg *.gif *.bmp *.webp *.tif *.tiff)")});
    // No path means the user cancelled the panel, which needs no message.
    const std::optional<QString> path = co_await choosing;
    if (!path || !self)
        co_return;
    // Read and decoded off the window's thread: a big picture takes a while. Only a regular file is read,
    // never past the limit (a photo of a code is a few megabytes).
    constexpr qsizetype kMaxPictureSize = 128 * 1024 * 1024;
    // The worker gets its own copy of the path and uses nothing of the page, which may go away
    // during the decoding.
    const QString picked = *path;
    QString text;
    try {
        auto decoding =
            onWorker([picked] { return decodeQrImage(readFileBounded(picked, kMaxPictureSize)); });
        // Whatever the worker throws comes out at this co_await, which is why the handlers below
        // can tell a file that could not be read from a picture without a usable code.
        text = co_await decoding;
    } catch (const ReadError& e) {
        // The wait is over here too, so the page has to be tested before a message is shown on it.
        if (!self)
            co_return;
        // Not a picture problem but a file one (gone, unreadable): say which.
        if (e.reason() == ReadError::Reason::failed)
            _say(QStringLiteral("Couldn't open the picture: ") + e.message());
        else
            _say(QStringLiteral("That file is not a picture this app can read."));
        co_return;
    } catch (const FormatError& e) {
        if (self)
            _say(e.message());
        co_return;
    }
    if (self)
        co_await _fromText(text);
}

QCoro::Task<> AddScreen::_paste() {
    QPointer<AddScreen> self(this);
    // Whatever text the clipboard holds is offered for editing, link or not. It is judged only
    // after Next, in _fromText.
    const QString pasted = trimmed(QGuiApplication::clipboard()->text());

    auto* sheet = new ModalSheet(this);
    sheet->setTitle(QStringLiteral("Paste setup link"));
    auto* input = new QPlainTextEdit(pasted, sheet->card());
    input->setObjectName(QStringLiteral("link"));
    input->setPlaceholderText(QStringLiteral("otpauth://totp/..."));
    input->setAccessibleName(QStringLiteral("Setup link"));
    // Tab moves on to the buttons instead of typing a tab character into the link.
    input->setTabChangesFocus(true);
    // Room for three lines: a line spacing of 16 and a document margin of 4 give 48 + 8 + 6 = 62
    // pixels.
    input->setFixedHeight(3 * input->fontMetrics().lineSpacing() +
                          2 * int(input->document()->documentMargin()) + 6);
    sheet->body()->addWidget(input);
    QPushButton* next = addCancelAnd(sheet, QStringLiteral("Next"));
    auto entered = std::make_shared<QString>();
    connect(next, &QPushButton::clicked, sheet, [=] {
        *entered = trimmed(input->toPlainText());
        sheet->accept();
    });
    input->setFocus();
    input->moveCursor(QTextCursor::End);

    const int result = co_await showModal(sheet);
    // An empty text ends here quietly, like Cancel, instead of reaching the parser and showing an
    // error.
    if (result != QDialog::Accepted || !self || entered->isEmpty())
        co_return;
    co_await self->_fromText(QString(*entered));
}

QCoro::Task<> AddScreen::_fromGoogle() {
    QPointer<AddScreen> self(this);
    auto* sheet = new ModalSheet(this);
    sheet->setTitle(QStringLiteral("Move from Google Authenticator"));
    sheet->body()->addWidget(wrappedLabel(
        QStringLiteral(
            "On the device with Google Authenticator:\n\n1. Open Google Authenticator.\n2. Tap the menu "
            "(☰ or ⋮), then \"Transfer accounts\", then \"Export accounts\".\n3. Pick the accounts and tap "
            "Next. It shows a QR code.\n\nThen scan that QR code here. If it shows several QR codes, "
            "scan each one."),
        sheet->card()));
    QPushButton* scan = addCancelAnd(sheet, QStringLiteral("Scan"));
    scan->setDefault(true);
    connect(scan, &QPushButton::clicked, sheet, &QDialog::accept);
    scan->setFocus();
    const int result = co_await showModal(sheet);
    if (result != QDialog::Accepted || !self)
        co_return;
    // The ordinary scan is enough: _fromText knows a transfer code by its prefix, so nothing has
    // to be passed on about where the scan was started.
    co_await self->_scan();
}

QCoro::Task<> AddScreen::_fromOtherApp() {
    QPointer<AddScreen> self(this);
    // The number of accounts before and after tells whether the import added anything. Going from
    // 5 to 8 closes the page; 5 to 5, as after a cancelled import, leaves it open for another try.
    const std::size_t before = m_vault->accounts.size();
    // Held separately from m_vault, which goes away with the page while the import may still be
    // running.
    const std::shared_ptr<Vault> vault = m_vault;
    auto importing = importOtherAppFlow(this, vault);
    co_await importing;
    if (self && self->isOpen() && vault->accounts.size() > before)
        self->finish();
}

QCoro::Task<> AddScreen::_manual() {
    QPointer<AddScreen> self(this);
    auto* sheet = new ModalSheet(this);
    sheet->setTitle(QStringLiteral("Enter setup key"));
    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    QLineEdit* service =
        addLabelledField(column, sheet->card(), QStringLiteral("Service (e.g. GitHub)"), {}, "service");
    QLineEdit* account =
        addLabelledField(column, sheet->card(), QStringLiteral("Account (e.g. your email)"), {}, "account");
    QLineEdit* key = addLabelledField(column, sheet->card(), QStringLiteral("Setup key"), {}, "key");
    // Asks input methods not to suggest words, not to capitalise, and not to keep the key in a
    // stored dictionary.
    key->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhSensitiveData);
    auto* help = wrappedLabel(QStringLiteral("The letters and numbers the website shows"), sheet->card());
    help->setFont(pixelFont(12));
    help->setProperty("muted", true);
    // Ties the hint to the field, so a screen reader can give it along with the key field and not
    // only as a separate label.
    key->setAccessibleDescription(help->text());
    column->addWidget(help);
    sheet->body()->addLayout(column);
    QPushButton* next = addCancelAnd(sheet, QStringLiteral("Next"));
    next->setDefault(true);
    // The texts are taken when the user confirms, while the dialog still exists.
    struct Typed {
        QString service, account, key;
    };
    auto typed = std::make_shared<std::optional<Typed>>();
    connect(next, &QPushButton::clicked, sheet, [=] {
        *typed = Typed{service->text(), account->text(), key->text()};
        sheet->accept();
    });
    service->setFocus();

    const int result = co_await showModal(sheet);
    if (result != QDialog::Accepted || !self || !*typed)
        co_return;
    const QString cleaned = cleanSecret((*typed)->key);
    bool valid = false;
    try {
        // A key has to decode to at least one byte. A text that decodes to nothing is refused with
        // the same message as one that does not decode at all.
        valid = !base32Decode(cleaned).isEmpty();
    } catch (const FormatError&) {
        valid = false;
    }
    if (!valid) {
        _say(QStringLiteral(
            "That setup key isn't valid. It should only contain letters A–Z and numbers 2–7."));
        co_return;
    }
    // The cleaned text itself is stored, not a re-encoding of its bytes.
    auto fresh =
        std::make_shared<Account>(newId(), trimmed((*typed)->service), trimmed((*typed)->account), cleaned);
    // Only the id, names and secret are given; the form does not ask for digits, period or
    // algorithm, so those stay as the constructor sets them. The website can be filled in in the
    // dialog that follows.
    co_await _confirmAndSave(fresh);
}

QCoro::Task<> AddScreen::_fromText(QString text) {
    QPointer<AddScreen> self(this);
    // Tested before the parser, since a transfer link can carry several accounts and needs the
    // import flow. The comparison is case-sensitive.
    if (text.startsWith(QLatin1String("otpauth-migration://"))) {
        const std::size_t before = m_vault->accounts.size();
        const std::shared_ptr<Vault> vault = m_vault;
        auto importing = importGoogleFlow(this, vault, text);
        co_await importing;
        // As in _fromOtherApp, a grown account list is the sign that something was imported, and
        // only then does the page close.
        if (self && self->isOpen() && vault->accounts.size() > before)
            self->finish();
        co_return;
    }
    AccountPtr account;
    try {
        account = std::make_shared<Account>(parseOtpauthUri(text));
    } catch (const FormatError& e) {
        // The page needs no test here, because this path has not waited for anything since it was
        // entered.
        _say(e.message());
        co_return;
    }
    co_await _confirmAndSave(account);
}

QCoro::Task<> AddScreen::_confirmAndSave(AccountPtr account) {
    QPointer<AddScreen> self(this);
    const std::shared_ptr<Vault> vault = m_vault;
    // Tested before the dialog opens, so the user is not asked to fill in details for an account
    // that would then be refused. The message names the stored account, whose title may differ
    // from the new one's.
    if (const AccountPtr stored = vault->duplicateOf(*account)) {
        _say(accountTitle(*stored) + QStringLiteral(" is already in your list."));
        co_return;
    }
    if (!isOpen())
        co_return;
    // The dialog takes its defaults: the code is for the present moment, and there is no QR code
    // button for an account that is not yet saved.
    auto asking =
        showAccountDialog(this, account, QStringLiteral("Add"), QStringLiteral("Add this account?"));
    const bool confirmed = co_await asking;
    if (!confirmed)
        co_return;
    // Goes through the local vault pointer, so a confirmed account is still added and saved if the
    // page has gone. It is appended first because save() takes no account and writes what the
    // vault holds.
    vault->addAccount(account);
    try {
        co_await vault->save();
    } catch (const std::exception& e) {
        // Not on disk: take it out again so the list says what the file holds, and let the user try again
        // rather than believe it was added.
        vault->removeAccount(account);
        if (self)
            self->_say(QStringLiteral("Couldn't save: ") + errorMessage(e));
        co_return;
    }
    // Reached only after a successful save. The user may have left the page during the write, so
    // it is closed only if it still exists and is open.
    if (self && self->isOpen())
        self->finish();
}

} // namespace veltrin
