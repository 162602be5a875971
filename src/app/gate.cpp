#include "app/gate.h"

#include "app/app_root.h"
#include "app/bridge_dialogs.h"
#include "core/auto_backup.h"
#include "core/async.h"
#include "platform/away_watch.h"
#include "platform/services.h"
#include "ui/add.h"
#include "ui/backup_ui.h"
#include "ui/home.h"
#include "ui/icons.h"
#include "ui/modal_sheet.h"
#include "ui/navigator.h"
#include "ui/pieces.h"
#include "ui/spinner.h"
#include "ui/theme.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

#include <utility>

namespace veltrin {

namespace {
constexpr qint64 kRelockAfterMicros = 30'000'000;

// A column of widgets centred on the page, as wide as the page allows up to a readable line.
QWidget* centredPage(QWidget* parent, QVBoxLayout** column) {
    auto* page = new QWidget(parent);
    auto* outer = new QVBoxLayout(page);
    auto* row = new QHBoxLayout;
    auto* inner = new QWidget(page);
    inner->setMaximumWidth(420);
    inner->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    *column = new QVBoxLayout(inner);
    (*column)->setSpacing(14);
    (*column)->setContentsMargins(28, 0, 28, 0);
    row->addStretch(1);
    row->addWidget(inner, 10);
    row->addStretch(1);
    outer->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);
    return page;
}

} // namespace

Gate::Gate(QWidget* parent, Clock clock, std::vector<quint16> bridgePorts)
    : QWidget(parent)
    , m_clock(clock ? std::move(clock) : [] { return DateTime::nowUtc().micros; })
    , m_bridgePorts(bridgePorts.empty()
                        ? std::vector<quint16>(BridgeServer::kPorts.begin(), BridgeServer::kPorts.end())
                        : std::move(bridgePorts)) {
    m_bridgeDialogs = new BridgeDialogs(
        this, [this]() -> HomeScreen* { return view() == View::home ? m_home.data() : nullptr; });
    buildPages();
    render();
    // Lifecycle: the application's state, and minimising the window (desktop systems report that as
    // "inactive" only, but it is the app being put away).
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        m_active = state == Qt::ApplicationActive;
        switch (state) {
        case Qt::ApplicationActive:
            _onLifecycle(Lifecycle::resumed);
            if (std::exchange(m_promptWhenActive, false) && m_locked && m_vault)
                startDetached(_unlock());
            break;
        case Qt::ApplicationInactive:
            _onLifecycle(Lifecycle::inactive);
            break;
        case Qt::ApplicationHidden:
            _onLifecycle(Lifecycle::hidden);
            break;
        case Qt::ApplicationSuspended:
            _onLifecycle(Lifecycle::paused);
            break;
        }
    });
    // What the application's state does not tell: a Wayland window taken off every output (minimised,
    // another workspace) and a locked screen. Back on screen counts as resumed, focused or not: the codes
    // are in view again.
    m_active = QGuiApplication::applicationState() == Qt::ApplicationActive;
    m_away = new AwayWatch(this);
    connect(m_away, &AwayWatch::awayChanged, this,
            [this](bool away) { _onLifecycle(away ? Lifecycle::hidden : Lifecycle::resumed); });
    startDetached(_load());
}

Gate::~Gate() {
    if (activeAutoBackups() == m_autoBackups.get())
        setActiveAutoBackups(nullptr);
    // The server goes before the host it calls into; connections still open go with it.
    if (m_bridge) {
        m_bridge->stop();
        if (activeBridge() == m_bridge.get())
            setActiveBridge(nullptr);
        m_bridge.reset();
    }
}

void Gate::buildPages() {
    m_stack = new QStackedLayout(this);

    QVBoxLayout* column = nullptr;
    m_progressPage = centredPage(this, &column);
    column->addWidget(new Spinner(m_progressPage), 0, Qt::AlignCenter);
    m_stack->addWidget(m_progressPage);

    m_failurePage = centredPage(this, &column);
    column->addWidget(new IconView(Icon::errorOutline, 56, &Palette::red, m_failurePage), 0, Qt::AlignCenter);
    m_failureText = new QLabel(m_failurePage);
    m_failureText->setObjectName(QStringLiteral("titleMedium"));
    m_failureText->setWordWrap(true);
    m_failureText->setAlignment(Qt::AlignCenter);
    m_failureText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont titleFont = m_failureText->font();
    titleFont.setPixelSize(16);
    titleFont.setWeight(QFont::Medium);
    m_failureText->setFont(titleFont);
    column->addWidget(m_failureText);
    column->addSpacing(8);
    auto* restore = variantButton(QStringLiteral("Restore from backup"), "filled", m_failurePage);
    auto* retry = variantButton(QStringLiteral("Try again"), "outlined", m_failurePage);
    auto* startOver = variantButton(QStringLiteral("Start a new, empty vault"), "text", m_failurePage);
    for (QPushButton* b : {restore, retry, startOver})
        column->addWidget(b);
    connect(restore, &QPushButton::clicked, this, [this] { startDetached(_restore()); });
    connect(retry, &QPushButton::clicked, this, [this] { startDetached(_load()); });
    connect(startOver, &QPushButton::clicked, this, [this] { startDetached(_startOver()); });
    m_stack->addWidget(m_failurePage);

    m_lockPage = centredPage(this, &column);
    column->addWidget(new IconView(Icon::lock, 56, &Palette::muted, m_lockPage), 0, Qt::AlignCenter);
    auto* lockedText = new QLabel(QStringLiteral("Veltrin Auth is locked"), m_lockPage);
    lockedText->setAlignment(Qt::AlignCenter);
    lockedText->setFont(titleFont);
    column->addWidget(lockedText);
    auto* unlock = variantButton(QStringLiteral("Unlock"), "filled", m_lockPage);
    column->addWidget(unlock, 0, Qt::AlignCenter);
    connect(unlock, &QPushButton::clicked, this, [this] { startDetached(_unlock()); });
    m_stack->addWidget(m_lockPage);
}

Gate::View Gate::view() const {
    if (m_failure)
        return View::failure;
    if (!m_vault)
        return View::progress;
    if (m_locked)
        return View::lock;
    return View::home;
}

void Gate::showFailure(const std::exception& e) {
    const auto* vaultError = dynamic_cast<const VaultException*>(&e);
    m_failure =
        Failure{vaultError ? std::optional(vaultError->kind) : std::nullopt, errorMessage(e).trimmed()};
    if (m_failure->message.isEmpty())
        m_failure->message = QStringLiteral("Something went wrong while opening your accounts.");
    render();
}

QString Gate::failureMessage() const {
    return m_failure ? m_failure->message : QString();
}

void Gate::render() {
    switch (view()) {
    case View::failure:
        m_failureText->setText(m_failure->message);
        m_stack->setCurrentWidget(m_failurePage);
        break;
    case View::progress:
        m_stack->setCurrentWidget(m_progressPage);
        break;
    case View::lock:
        m_stack->setCurrentWidget(m_lockPage);
        break;
    case View::home:
        if (!m_home) {
            m_home = new HomeScreen(m_vault, this);
            m_stack->addWidget(m_home);
        }
        m_stack->setCurrentWidget(m_home);
        break;
    }
    trackWindow();
}

void Gate::trackWindow() {
    // Watch the window for minimising once the gate is in one.
    if (window() != m_window && window() != this) {
        if (m_window)
            m_window->removeEventFilter(this);
        m_window = window();
        m_window->installEventFilter(this);
    }
    if (m_window && m_window->windowHandle())
        m_away->watch(m_window->windowHandle());
}

void Gate::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Put in its window after the vault was read (a quick load ends before that).
    trackWindow();
}

bool Gate::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && event->type() == QEvent::WindowStateChange) {
        const bool wasMinimized =
            static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized;
        const bool minimized = m_window->windowState() & Qt::WindowMinimized;
        if (minimized && !wasMinimized)
            _onLifecycle(Lifecycle::hidden);
        else if (!minimized && wasMinimized && QGuiApplication::applicationState() == Qt::ApplicationActive)
            _onLifecycle(Lifecycle::resumed);
    }
    return QWidget::eventFilter(watched, event);
}

bool Gate::_lockOn() const {
    if (!m_vault)
        return false;
    return m_vault->lock();
}

QCoro::Task<> Gate::_load() {
    QPointer<Gate> self(this);
    std::shared_ptr<Vault> vault;
    try {
        vault = openVault();
        co_await vault->load();
    } catch (const std::exception& e) {
        // A vault failure, or another (say, no keychain answers): each shows with the same remedies rather
        // than leaving the progress page spinning.
        if (self)
            showFailure(e);
        co_return;
    }
    if (!self)
        co_return;
    loadTheme(*vault);
    m_vault = vault;
    // Automatic backups follow this vault from now on.
    if (activeAutoBackups() == m_autoBackups.get())
        setActiveAutoBackups(nullptr);
    m_autoBackups =
        std::make_unique<AutoBackups>(vault, Services::instance().keyStore(AutoBackups::kKeyName));
    m_autoBackups->start();
    setActiveAutoBackups(m_autoBackups.get());
    m_failure.reset();
    render();
    co_await _askAboutLockOnFirstRun();
    if (!self)
        co_return;
    co_await _startBridge();
    if (!self)
        co_return;
    if (_lockOn()) {
        co_await _unlock();
    } else {
        m_locked = false;
        render();
    }
}

QCoro::Task<> Gate::_askAboutLockOnFirstRun() {
    const auto vault = m_vault;
    if (!vault->hasSetting(Setting::lock)) {
        vault->setSetting(Setting::lock, false);
        co_await vault->save();
    }
}

QCoro::Task<> Gate::_startBridge() {
    if (activeBridge())
        co_return;
    QPointer<Gate> self(this);
    auto server = std::make_unique<BridgeServer>(*this, m_bridgePorts, BridgeServer::Clock());
    auto starting = server->start();
    const std::optional<quint16> port = co_await starting;
    // Without a port the server is dropped, and the bridge stays off for this run.
    if (!self || !port)
        co_return;
    m_bridge = std::move(server);
    setActiveBridge(m_bridge.get());
}

void Gate::showPairingCode(const QString& code) {
    m_bridgeDialogs->showPairingCode(code);
}

void Gate::hidePairingCode() {
    m_bridgeDialogs->hidePairingCode();
}

QCoro::Task<bool> Gate::confirmAdd(AccountPtr account) {
    return m_bridgeDialogs->confirmAdd(std::move(account));
}

QCoro::Task<bool> Gate::allowPairing(QString origin) {
    return m_bridgeDialogs->allowPairing(std::move(origin));
}

QCoro::Task<> Gate::openScreen(QString name) {
    return m_bridgeDialogs->openScreen(std::move(name));
}

QCoro::Task<> Gate::_unlock() {
    QPointer<Gate> self(this);
    bool ok = false;
    try {
        // Temporaries stay out of the co_await expression (GCC 12 destroys them twice).
        auto asking = Services::instance().localAuth().authenticate(QStringLiteral("Unlock Veltrin Auth"));
        ok = co_await asking;
    } catch (const std::exception&) {
        ok = false;
    }
    if (!self)
        co_return;
    m_locked = !ok;
    render();
}

void Gate::_onLifecycle(Lifecycle state) {
    switch (state) {
    case Lifecycle::hidden:
    case Lifecycle::paused:
        if (!m_hiddenSince)
            m_hiddenSince = m_clock();
        break;
    case Lifecycle::resumed: {
        const std::optional<qint64> since = std::exchange(m_hiddenSince, std::nullopt);
        if (_lockOn() && !m_locked && since && m_clock() - *since > kRelockAfterMicros) {
            m_locked = true;
            // The lock page is the gate's own: pages and dialogs above it (settings with its exports, an
            // account's details or QR code) would stay in front of it and usable.
            if (Navigator* navigator = Navigator::of(this))
                navigator->popToRoot();
            render();
            // Back on screen but not yet in front (Wayland: the window is shown before it is activated;
            // a screen just unlocked): the lock page hides the codes now, and the prompt waits for the
            // app to be active, or it would open where the keyboard cannot reach it.
            if (m_active)
                startDetached(_unlock());
            else
                m_promptWhenActive = true;
        }
        break;
    }
    case Lifecycle::inactive:
    case Lifecycle::detached:
        break;
    }
}

QCoro::Task<> Gate::_startOver() {
    QPointer<Gate> self(this);
    auto* sheet = new ModalSheet(this);
    sheet->setTitle(QStringLiteral("Start a new, empty vault?"));
    sheet->body()->addWidget(wrappedLabel(
        QStringLiteral("This permanently replaces whatever is left of your old accounts. Only do "
                       "this if you have no backup to restore, or you have already turned off "
                       "two-factor login on those sites."),
        sheet->card()));
    auto asking = confirm(sheet, QStringLiteral("Erase and start over"), "destructive");
    const bool erase = co_await asking;
    if (self && erase)
        co_await startAgainWith({});
}

QCoro::Task<> Gate::_restore() {
    QPointer<Gate> self(this);
    // The newest automatic backups first, when a folder of them is known (listed on a worker: the folder
    // may be slow to answer).
    auto listing = onWorker([vaultFile = vaultFile()] {
        QStringList offered;
        if (const std::optional<QString> folder = AutoBackups::recordedFolder(vaultFile))
            for (const QString& name : AutoBackups::backupsIn(*folder).mid(0, 5))
                offered.append(*folder + u'/' + name);
        return offered;
    });
    const QStringList offered = co_await listing;
    if (!self)
        co_return;
    auto picking = pickAndOpenBackup(this, offered);
    const std::optional<AccountList> accounts = co_await picking;
    if (!self || !accounts)
        co_return;
    co_await startAgainWith(*accounts);
    // The restored accounts are a change like any other.
    if (self && m_autoBackups && m_autoBackups->on())
        co_await m_autoBackups->writeNow();
}

QCoro::Task<> Gate::startAgainWith(AccountList accounts) {
    QPointer<Gate> self(this);
    try {
        const std::shared_ptr<Vault> fresh = openVault();
        co_await fresh->resetToEmpty();
        if (!accounts.empty()) {
            fresh->addAccounts(accounts);
            co_await fresh->save();
        }
    } catch (const std::exception& e) {
        if (self)
            showFailure(e);
        co_return;
    }
    if (self)
        co_await _load();
}

} // namespace veltrin
