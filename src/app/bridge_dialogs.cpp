#include "app/bridge_dialogs.h"

#include "app/app_root.h"
#include "bridge/server.h"
#include "core/async.h"
#include "ui/add.h"
#include "ui/home.h"
#include "ui/modal_sheet.h"
#include "ui/navigator.h"
#include "ui/pieces.h"
#include "ui/theme.h"

#include <QKeyEvent>
#include <QLabel>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <utility>

namespace veltrin {

namespace {
// The pairing code's dialog: a click beside it leaves it open, since the user is typing the code
// elsewhere. Escape does what Cancel does, so that no pairing stays pending behind a dialog that is gone.
class PairingSheet final : public ModalSheet {
public:
    PairingSheet(QWidget* parent, std::function<void()> cancel)
        : ModalSheet(parent, false)
        , m_cancel(std::move(cancel)) {}

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Cancel))
            m_cancel();
        else
            ModalSheet::keyPressEvent(event);
    }

private:
    std::function<void()> m_cancel;
};

} // namespace

BridgeDialogs::BridgeDialogs(QWidget* host, std::function<HomeScreen*()> home)
    : QObject(host)
    , m_host(host)
    , m_home(std::move(home)) {}

void BridgeDialogs::showPairingCode(const QString& code) {
    hidePairingCode();
    startDetached(bringToFront());

    auto* sheet = new PairingSheet(m_host, [self = QPointer<BridgeDialogs>(this)] {
        if (self)
            self->cancelPairing();
    });
    sheet->setTitle(QStringLiteral("Pair with your browser"));
    QWidget* card = sheet->card();
    sheet->body()->addWidget(
        wrappedLabel(QStringLiteral("Type this code into the Veltrin Auth browser extension:"), card));

    auto* codeLabel = new QLabel(groupCode(code), card);
    codeLabel->setObjectName(QStringLiteral("pairingCode"));
    QFont codeFont = pixelFont(34, QFont::Bold);
    codeFont.setLetterSpacing(QFont::AbsoluteSpacing, 4);
    codeLabel->setFont(codeFont);
    codeLabel->setAlignment(Qt::AlignCenter);
    codeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    codeLabel->setAccessibleName(spokenCode(code));
    sheet->body()->addWidget(codeLabel);

    auto* note = wrappedLabel(
        QStringLiteral("Only do this if you just clicked \"Pair\" in the extension yourself."), card);
    note->setFont(pixelFont(12));
    note->setProperty("muted", true);
    sheet->body()->addWidget(note);

    auto* cancel = variantButton(QStringLiteral("Cancel"), "text", card);
    sheet->addButtonRow()->addWidget(cancel);
    connect(cancel, &QPushButton::clicked, this, &BridgeDialogs::cancelPairing);
    // Closed by Cancel, by the bridge or by a screen the browser opened: gone either way.
    connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
    m_pairingDialog = sheet;
    sheet->open();
    cancel->setFocus();
}

void BridgeDialogs::hidePairingCode() {
    const QPointer<ModalSheet> dialog = std::exchange(m_pairingDialog, nullptr);
    if (dialog && dialog->isVisible())
        dialog->reject();
}

void BridgeDialogs::cancelPairing() {
    if (BridgeServer* bridge = activeBridge())
        bridge->cancelPairing();
    hidePairingCode();
}

QCoro::Task<bool> BridgeDialogs::confirmAdd(AccountPtr account) {
    QPointer<BridgeDialogs> self(this);
    auto focusing = bringToFront();
    co_await focusing;
    if (!self)
        co_return false;
    auto asking =
        showAccountDialog(m_host, account, QStringLiteral("Add"), QStringLiteral("Add from your browser?"));
    const bool added = co_await asking;
    co_return added;
}

QCoro::Task<bool> BridgeDialogs::allowPairing(QString origin) {
    QPointer<BridgeDialogs> self(this);
    auto focusing = bringToFront();
    co_await focusing;
    if (!self)
        co_return false;
    auto* sheet = new ModalSheet(m_host);
    const QString title = QStringLiteral("Allow %1 to pair?").arg(origin);
    sheet->setTitle(title);
    // An origin is one long word: a break may come after any of its characters, so the title wraps inside
    // the sheet rather than running past its edge. Screen readers get the plain text.
    if (auto* label = sheet->findChild<QLabel*>(QStringLiteral("dialogTitle"))) {
        QString breakable;
        for (const QChar c : origin)
            breakable.append(c).append(QChar(0x200B));
        label->setText(QStringLiteral("Allow %1 to pair?").arg(breakable));
        label->setAccessibleName(title);
    }
    sheet->body()->addWidget(
        wrappedLabel(QStringLiteral("Only do this if you just clicked \"Pair\" in the extension yourself."),
                     sheet->card()));
    auto* row = sheet->addButtonRow();
    auto* refuse = variantButton(QStringLiteral("Don't allow"), "text", sheet->card());
    auto* allow = variantButton(QStringLiteral("Allow"), "filled", sheet->card());
    row->addWidget(refuse);
    row->addWidget(allow);
    connect(refuse, &QPushButton::clicked, sheet, &QDialog::reject);
    connect(allow, &QPushButton::clicked, sheet, &QDialog::accept);
    // Enter on its own must not let a browser pair.
    refuse->setFocus();
    auto asking = showModal(sheet);
    const int result = co_await asking;
    co_return result == QDialog::Accepted;
}

QCoro::Task<> BridgeDialogs::openScreen(QString name) {
    QPointer<BridgeDialogs> self(this);
    auto focusing = bringToFront();
    co_await focusing;
    // The app may have locked while the window came forward: then the window is all the browser gets.
    const QPointer<HomeScreen> home = self ? m_home() : nullptr;
    if (!home)
        co_return;
    // Whatever is above the home screen closes, the pairing dialog too (its pairing stays pending).
    if (Navigator* navigator = Navigator::of(home))
        navigator->popToRoot();
    auto opening = name == u"add" ? home->_add() : home->_openSettings();
    co_await opening;
}

} // namespace veltrin
