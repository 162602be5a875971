/*
 * Builds the settings page as one scrolling column of cards and keeps what they show in step with
 * the stored state. Its switches and swatches ask rather than act: a click starts a detached
 * coroutine that does the work, and the control moves when redraw or drawAutoBackups reads the
 * outcome. Such a coroutine can outlive the page, so QPointers are looked at after a wait, before
 * a widget is touched. redraw runs on signals from the vault and the theme choice, when the page
 * is shown and after a lock change; a one-second timer refreshes just the clock while the page is
 * visible.
 */
#include "ui/settings.h"

#include "bridge/server.h"
#include "core/async.h"
#include "core/auto_backup.h"
#include "core/format_error.h"
#include "platform/services.h"
#include "ui/about_quessa.h"
#include "ui/accessible_click.h"
#include "ui/backup_ui.h"
#include "ui/pieces.h"
#include "ui/list_row.h"
#include "ui/message_bar.h"
#include "ui/modal_sheet.h"
#include "ui/navigator.h"
#include "ui/qr_sheet.h"
#include "ui/switch.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QDir>
#include <QLocale>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltrin {

namespace {
// The lock's texts name what the system asks for: Touch ID or the Mac password on macOS, the user's own
// password elsewhere (the prompt asks for the password of the user's account).
QString lockHint() {
#ifdef Q_OS_MACOS
    return QStringLiteral("Ask for Touch ID or your Mac password when the app opens");
#else
    return QStringLiteral("Ask for your account's password when the app opens");
#endif
}

// Shown by _setLock when the device check answers no or throws; nothing has been stored by then.
QString lockUnavailable() {
#ifdef Q_OS_MACOS
    return QStringLiteral("This device has no Touch ID or your Mac password set up, so the app can't be "
                          "locked. Set one up in your system settings first.");
#else
    return QStringLiteral("This system can't check your account's password, so the app can't be locked.");
#endif
}

constexpr auto kVersion = "0.1.0";

constexpr QSize kSwatchBox{64, 44};
// Wider than the box so that longer names fit: (76 - 64) / 2 leaves 6 pixels on either side, which
// also holds the focus ring's 4.
constexpr int kSwatchWidth = 76;
constexpr int kSwatchNameGap = 6;
// Room around the box for the focus ring.
constexpr int kRingRoom = 4;
} // namespace

// One theme to pick: a preview of the palette's background with its accent in the middle ("auto" split
// into the light and dark backgrounds), and the palette's name under it. The border is thick and in the
// accent when this is the chosen theme.
class ThemeSwatch final : public QAbstractButton {
    Q_OBJECT
public:
    // The palette may be null, which stands for "Auto". The pointer is kept, not owned, so the
    // palette must outlive the swatch. The size is fixed here from the name font, so a swatch
    // never stretches to a longer name; paintEvent elides that instead.
    ThemeSwatch(const QString& key, const QString& name, const AppPalette* palette, QWidget* parent)
        : QAbstractButton(parent)
        , m_key(key)
        , m_palette(palette) {
        setObjectName(QStringLiteral("swatch-") + key);
        setText(name);
        setAccessibleName(name + QStringLiteral(" theme"));
        setCheckable(true);
        makeClickAccessible(this, QAccessible::Button, true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setFixedSize(sizeHint());
    }

    const QString& key() const { return m_key; }
    // Adds up what paintEvent draws from the top: 4 of ring room, the 44 high box, 4 more, a gap
    // of 6, then one line of text, so 58 plus the font's height. Change the two together.
    QSize sizeHint() const override {
        return {kSwatchWidth,
                kSwatchBox.height() + 2 * kRingRoom + kSwatchNameGap + QFontMetrics(nameFont()).height()};
    }

protected:
    // The page sets the selection from the theme choice; a click only asks for it.
    void nextCheckState() override {}

    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Centred across and kRingRoom down: in a 76 wide swatch the box spans x 6 to 70 and y 4
        // to 48.
        const QRectF box(QPointF((width() - kSwatchBox.width()) / 2.0, kRingRoom), QSizeF(kSwatchBox));
        QPainterPath shape;
        shape.addRoundedRect(box, 10, 10);
        if (m_palette) {
            p.fillPath(shape, m_palette->background);
        } else {
            // The clip gives the two square halves the box's rounded corners. It must be undone
            // before the border and the ring are drawn, as the ring lies outside the shape and
            // would be cut away.
            p.save();
            p.setClipPath(shape);
            const qreal middle = box.center().x();
            p.fillRect(QRectF(box.topLeft(), QPointF(middle, box.bottom())), QColor(0xF5, 0xF5, 0xF7));
            p.fillRect(QRectF(QPointF(middle, box.top()), box.bottomRight()), QColor(0x0B, 0x0B, 0x0D));
            p.restore();
        }
        p.setPen(Qt::NoPen);
        p.setBrush(m_palette ? m_palette->accent : darkPalette().accent);
        p.drawEllipse(box.center(), 7, 7);

        const bool chosen = isChecked();
        // A stroke is centred on its path, so the rectangle is drawn in by half the pen below:
        // 1.25 for the chosen border, 0.5 for the thin one. Both then end exactly at the box's
        // edge, and choosing a theme doesn't make its box look larger.
        const qreal pen = chosen ? 2.5 : 1.0;
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(chosen ? Palette::accent() : Palette::line(), pen));
        p.drawRoundedRect(box.adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2), 10, 10);
        if (hasFocus()) {
            // A ring of the box's own shape, a little outside it, so a chosen swatch shows both.
            p.setPen(QPen(Palette::accent(), 2));
            // The path runs 3 pixels outside the box and the pen adds 1 more, which uses up
            // kRingRoom's 4 exactly. A wider ring needs more room there or the widget's edge cuts
            // it. The radius grows by the same 3, from 10 to 13, to keep the curve parallel.
            p.drawRoundedRect(box.adjusted(-3, -3, 3, 3), 13, 13);
        }

        p.setPen(Palette::text());
        p.setFont(nameFont());
        const QRect nameBox(0, int(box.bottom()) + kSwatchNameGap, width(),
                            height() - int(box.bottom()) - kSwatchNameGap);
        p.drawText(nameBox, Qt::AlignHCenter | Qt::AlignTop,
                   QFontMetrics(nameFont()).elidedText(text(), Qt::ElideRight, width()));
    }

private:
    // Used for both measuring and drawing, so the height that sizeHint reserves matches the text
    // painted.
    static QFont nameFont() { return pixelFont(12, QFont::Medium); }

    QString m_key;
    // Null for "Auto": paintEvent then draws the two halves and takes the accent from the dark
    // palette.
    const AppPalette* m_palette;
};

namespace {
// Lays its children out in rows that wrap to the width it is given.
class FlowBox final : public QWidget {
public:
    explicit FlowBox(QWidget* parent)
        : QWidget(parent) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    // The same walk as the real layout but without moving anything, so the parent's layout can ask
    // for several widths before it settles on one.
    int heightForWidth(int width) const override { return place(width, false); }
    // Aims at four cells to a row. With 76 wide swatches that is 4 * (76 + 12) = 352; the fourth
    // ends at 340, and a fifth would start at 352 and wraps.
    QSize sizeHint() const override {
        return {4 * (cell().width() + kGap), heightForWidth(4 * (cell().width() + kGap))};
    }
    // One cell is enough, so the box can shrink to a single column.
    QSize minimumSizeHint() const override { return {cell().width(), cell().height()}; }

protected:
    void resizeEvent(QResizeEvent*) override { place(width(), true); }
    // A child added or removed can change the number of rows, so the parent's layout is told to
    // measure again. The child isn't touched here: when ChildAdded arrives its constructor may
    // still be running.
    void childEvent(QChildEvent* event) override {
        QWidget::childEvent(event);
        if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildRemoved)
            updateGeometry();
    }

private:
    static constexpr int kGap = 12;
    // The first child stands for all of them, but in the size hints only; place asks each child
    // for its own size. With no children a 1 by 1 cell keeps the hints from being empty.
    QSize cell() const {
        const QList<QWidget*> items = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        return items.isEmpty() ? QSize(1, 1) : items.first()->sizeHint();
    }
    // Walks the children in order, left to right, and returns the height used, with no gap after
    // the last row and 0 for no children. Only with move set are they positioned, which is what
    // lets the const size queries share this code with resizeEvent.
    int place(int width, bool move) const {
        int x = 0;
        int y = 0;
        int rowHeight = 0;
        for (QWidget* item : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            const QSize size = item->sizeHint();
            // The test for x > 0 keeps an item wider than the whole box at the start of its row
            // instead of wrapping forever downwards with an empty row first. At width 340,
            // swatches start at 0, 88, 176 and 264; the fourth ends at 340 and still fits, the
            // fifth goes to the next row.
            if (x > 0 && x + size.width() > width) {
                x = 0;
                y += rowHeight + kGap;
                rowHeight = 0;
            }
            if (move)
                const_cast<QWidget*>(item)->setGeometry(x, y, size.width(), size.height());
            // The gap is added after the item, so it counts for the next one's start but not for
            // whether this one fits.
            x += size.width() + kGap;
            rowHeight = std::max(rowHeight, size.height());
        }
        return y + rowHeight;
    }
};

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setProperty("divider", "true");
    line->setFixedHeight(1);
    return line;
}

// The frame's layout is a QVBoxLayout, and the sections rely on that: they add rows through
// box->layout(), and the browser extension section casts it to that type.
QFrame* card(QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setProperty("card", true);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(4, 6, 4, 6);
    column->setSpacing(0);
    return frame;
}

// Names just the first and last entries, so the text is true only while kPorts is in order and
// without gaps.
QString portRange() {
    return QString::number(BridgeServer::kPorts.front()) + QStringLiteral("–") +
           QString::number(BridgeServer::kPorts.back());
}
} // namespace

// An empty clock means the system's time. The sections are built first and redraw comes last,
// because it uses the lock switch, the time row and the bridge's layout without checking that they
// exist.
SettingsScreen::SettingsScreen(std::shared_ptr<Vault> vault, QWidget* parent, Clock clock)
    : Page(QStringLiteral("Settings"), parent)
    , m_vault(std::move(vault))
    , m_clock(clock ? std::move(clock) : [] { return QDateTime::currentDateTime(); }) {
    auto* page = new QWidget;
    page->setMaximumWidth(640);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    setScrollingColumn(page, QMargins(16, 8, 16, 28));

    // Appearance
    {
        QWidget* box = section(column, QStringLiteral("Appearance"));
        auto* flow = new FlowBox(box);
        box->layout()->setContentsMargins(16, 16, 16, 14);
        for (const auto& [key, palette] : palettes()) {
            auto* swatch =
                new ThemeSwatch(key, palette ? palette->name : QStringLiteral("Auto"), palette, flow);
            // A copy for the click handler, which runs long after the loop; before C++20 a lambda
            // cannot capture the structured binding itself.
            const QString chosen = key;
            connect(swatch, &QAbstractButton::clicked, this,
                    [this, chosen] { startDetached(_pickTheme(chosen)); });
            m_swatches.append(swatch);
        }
        box->layout()->addWidget(flow);
        // The swatches follow the theme in use, not the vault's setting. _pickTheme sets the theme
        // only after its save, so this signal, not the vault's, is what moves the selection.
        connect(&themeChoice(), &ThemeChoice::changed, this, &SettingsScreen::redraw);
    }

    // Security
    {
        QWidget* box = section(column, QStringLiteral("Security"));
        auto* row = new ListRow(Icon::lock, QStringLiteral("Lock the app"), lockHint(), box);
        row->setObjectName(QStringLiteral("lockRow"));
        m_lock = new Switch;
        m_lock->setObjectName(QStringLiteral("lockSwitch"));
        m_lock->setAccessibleName(QStringLiteral("Lock the app"));
        row->setTrailing(m_lock);
        // The switch shows the stored value: a flip is only a request until _setLock has stored it.
        connect(m_lock, &QAbstractButton::clicked, this, [this](bool wanted) {
            // The button has already flipped itself when clicked arrives, so this turns it back.
            // setChecked doesn't emit clicked, so the handler isn't entered again.
            m_lock->setChecked(!wanted);
            startDetached(_setLock(wanted));
        });
        // A click anywhere on the row goes through the switch and its handler, so there is one
        // path to _setLock. The row takes no focus, which leaves the keyboard a single stop for
        // the two.
        connect(row, &QAbstractButton::clicked, m_lock, &QAbstractButton::click);
        row->setFocusPolicy(Qt::NoFocus);
        box->layout()->addWidget(row);
    }

    // Browser extension
    {
        QWidget* box = section(column, QStringLiteral("Browser extension"));
        // Left empty here; drawBridge fills it on the first redraw. The cast holds because card
        // installs a QVBoxLayout.
        m_bridgeRows = static_cast<QVBoxLayout*>(box->layout());
    }

    // Backup
    {
        QWidget* box = section(column, QStringLiteral("Backup"));
        buildAutoBackupRows(box);
        // One row that starts a flow: name becomes the row's object name, and run makes a fresh
        // task for each click.
        struct Entry {
            Icon icon;
            const char* name;
            QString title;
            QString detail;
            std::function<QCoro::Task<>()> run;
        };
        const Entry entries[] = {
            {Icon::fileUpload, "exportBackup", QStringLiteral("Export backup"),
             QStringLiteral("An encrypted file, locked with a passphrase you choose"),
             [this] {
                 return exportBackupFlow(this, m_vault);
             }},
            {Icon::fileDownload, "importBackup", QStringLiteral("Import backup"),
             QStringLiteral("Adds accounts from a backup file; skips ones you already have"),
             [this] {
                 return importBackupFlow(this, m_vault);
             }},
            {Icon::description, "exportPlain", QStringLiteral("Export as plain text"),
             QStringLiteral("Unencrypted setup links, for moving to another app"),
             [this] {
                 return exportPlainFlow(this, m_vault);
             }},
            {Icon::qrCode, "exportGoogle", QStringLiteral("Export for Google Authenticator"),
             QStringLiteral("QR codes to scan with Google Authenticator on your phone"),
             [this] {
                 return exportGoogleFlow(this, m_vault);
             }},
        };
        for (const Entry& entry : entries) {
            // The divider goes before each row, the first included, since the automatic backup
            // rows stand above it in the same card.
            box->layout()->addWidget(divider(box));
            auto* row = new ListRow(entry.icon, entry.title, entry.detail, box);
            row->setObjectName(QString::fromLatin1(entry.name));
            // run is copied into the handler because the entries array is gone once the
            // constructor returns.
            connect(row, &QAbstractButton::clicked, this, [run = entry.run] { startDetached(run()); });
            box->layout()->addWidget(row);
        }
    }

    // About
    {
        QWidget* box = section(column, QStringLiteral("About"));
        auto* quessa = new ListRow(Icon::face, QStringLiteral("About Quessa"),
                                   QStringLiteral("A note from the person who makes Veltrin Auth"), box);
        quessa->setObjectName(QStringLiteral("aboutQuessa"));
        connect(quessa, &QAbstractButton::clicked, this, [this] { startDetached(openAboutQuessa()); });
        box->layout()->addWidget(quessa);
        box->layout()->addWidget(divider(box));
        // The title is empty until showTime writes the time into it.
        m_time = new ListRow(
            Icon::schedule, QString(),
            QStringLiteral("Codes rejected? Codes depend on the clock. Make sure your device sets "
                           "its time automatically."),
            box);
        m_time->setObjectName(QStringLiteral("deviceTime"));
        m_time->setClickable(false);
        box->layout()->addWidget(m_time);
        box->layout()->addWidget(divider(box));
        auto* about = new ListRow(Icon::info, QStringLiteral("About Veltrin Auth"), QString(), box);
        about->setObjectName(QStringLiteral("aboutApp"));
        connect(about, &QAbstractButton::clicked, this, [this] { showAboutBox(); });
        box->layout()->addWidget(about);
    }

    // Focus given to the page goes to the first theme, the topmost control.
    setFocusProxy(m_swatches.isEmpty() ? nullptr : m_swatches.first());

    // The lock, the theme and the paired browsers are read again when the store says a setting changed
    // (after the change, so a row's own button is not deleted under its click); the clock every second.
    connect(m_vault.get(), &Vault::settingChanged, this, &SettingsScreen::redraw, Qt::QueuedConnection);
    // Only the interval is set here; showEvent starts the timer and hideEvent stops it.
    m_tick.setInterval(1000);
    connect(&m_tick, &QTimer::timeout, this, &SettingsScreen::showTime);
    redraw();
}

// Adds a heading and an empty card to the column and returns the card for the caller to fill
// through its layout. The column must already be installed on its widget, since the parent of both
// is taken from column->parentWidget().
QWidget* SettingsScreen::section(QVBoxLayout* column, const QString& heading) {
    auto* label = new CapsLabel(heading, column->parentWidget());
    label->setContentsMargins(4, 0, 4, 0);
    column->addSpacing(20);
    column->addWidget(label);
    column->addSpacing(8);
    QFrame* box = card(column->parentWidget());
    box->setAccessibleName(heading);
    column->addWidget(box);
    return box;
}

// Safe to repeat at any time: it only reads state and sets widgets from it, and setChecked doesn't
// set off the handlers connected to clicked.
void SettingsScreen::redraw() {
    const QString chosen = themeChoice().value();
    for (ThemeSwatch* swatch : m_swatches) {
        swatch->setChecked(swatch->key() == chosen);
        swatch->update();
    }
    // While a lock change is being saved the vault already holds the new value, though it may yet
    // be taken back. The switch is left alone until the count is 0 and _setLock redraws it with
    // the value that stayed.
    if (m_lockSaves == 0)
        m_lock->setChecked(m_vault->lock());
    drawBridge();
    showTime();
}

void SettingsScreen::showTime() {
    m_time->setTitle(QStringLiteral("Device time ") + m_clock().time().toString(QStringLiteral("HH:mm:ss")));
}

// Makes the switch row and the two rows that only show while backups are on. These are hidden
// rather than deleted, so drawAutoBackups can run as often as the backups report a change.
void SettingsScreen::buildAutoBackupRows(QWidget* box) {
    m_autoBackupRow = new ListRow(Icon::backup, QStringLiteral("Automatic backups"), QString(), box);
    m_autoBackupRow->setObjectName(QStringLiteral("autoBackupRow"));
    m_autoBackup = new Switch;
    m_autoBackup->setObjectName(QStringLiteral("autoBackupSwitch"));
    m_autoBackup->setAccessibleName(QStringLiteral("Automatic backups"));
    m_autoBackupRow->setTrailing(m_autoBackup);
    // As the lock's: the switch shows whether they are on, a flip only asks.
    connect(m_autoBackup, &QAbstractButton::clicked, this, [this](bool wanted) {
        m_autoBackup->setChecked(!wanted);
        // Turning on takes a flow with the user, turning off a single call. If either ends without
        // a change the switch is already right, having been put back above.
        startDetached(wanted ? turnOnAutoBackupsFlow(this) : _turnOffAutoBackups());
    });
    connect(m_autoBackupRow, &QAbstractButton::clicked, m_autoBackup, &QAbstractButton::click);
    m_autoBackupRow->setFocusPolicy(Qt::NoFocus);
    box->layout()->addWidget(m_autoBackupRow);

    // While they are on: where they go, and another passphrase.
    m_backupFolderRow = new ListRow(Icon::folder, QStringLiteral("Backup folder"), QString(), box);
    m_backupFolderRow->setObjectName(QStringLiteral("backupFolder"));
    connect(m_backupFolderRow, &QAbstractButton::clicked, this,
            [this] { startDetached(_moveAutoBackups()); });
    m_backupPassphraseRow = new ListRow(Icon::key, QStringLiteral("Change backup passphrase"),
                                        QStringLiteral("Backups from now on open with the new one"), box);
    m_backupPassphraseRow->setObjectName(QStringLiteral("backupPassphrase"));
    connect(m_backupPassphraseRow, &QAbstractButton::clicked, this,
            [this] { startDetached(turnOnAutoBackupsFlow(this, true)); });
    for (ListRow* row : {m_backupFolderRow, m_backupPassphraseRow}) {
        QFrame* line = divider(box);
        // The divider is listed along with its row so that both hide together and no stray line
        // stays in the card.
        m_autoBackupOnly.append(line);
        m_autoBackupOnly.append(row);
        box->layout()->addWidget(line);
        box->layout()->addWidget(row);
    }
    // Without an AutoBackups object there is nothing to listen to, and the call below hides the
    // row.
    if (AutoBackups* backups = activeAutoBackups())
        connect(backups, &AutoBackups::changed, this, &SettingsScreen::drawAutoBackups);
    drawAutoBackups();
}

// A null backups hides the whole feature and returns before the folder is read. Otherwise the
// detail takes the first that applies: a failure, the time of the last backup, plain "On", or,
// when off, what the feature does. A failure thus hides the time of an older backup that worked.
void SettingsScreen::drawAutoBackups() {
    AutoBackups* backups = activeAutoBackups();
    m_autoBackupRow->setVisible(backups);
    const bool on = backups && backups->on();
    m_autoBackup->setChecked(on);
    for (QWidget* part : std::as_const(m_autoBackupOnly))
        part->setVisible(on);
    if (!backups)
        return;
    QString detail = QStringLiteral("After every change, into a folder you choose");
    if (on && !backups->failure().isEmpty())
        detail = QStringLiteral("The last backup failed: ") + backups->failure();
    else if (on && backups->lastWritten())
        detail = QStringLiteral("Last backup ") +
                 QLocale().toString(backups->lastWritten()->toLocalTime(), QLocale::ShortFormat);
    else if (on)
        detail = QStringLiteral("On");
    m_autoBackupRow->setDetail(detail);
    m_backupFolderRow->setDetail(breakablePath(QDir::toNativeSeparators(backups->folder())));
    // The description carries the plain path, without what breakablePath does to the visible one.
    m_backupFolderRow->setAccessibleDescription(QDir::toNativeSeparators(backups->folder()));
}

// Asks for a folder, then moves the backups there. Both the page and the backups may be gone by
// the time the panel closes, so both are checked again; no folder chosen ends it without a
// message.
QCoro::Task<> SettingsScreen::_moveAutoBackups() {
    QPointer<SettingsScreen> self(this);
    QPointer<AutoBackups> backups(activeAutoBackups());
    if (!backups)
        co_return;
    auto choosing = Services::instance().filePanels().chooseFolder(
        QStringLiteral("Choose a folder for automatic backups"));
    const std::optional<QString> folder = co_await choosing;
    if (!self || !backups || !folder)
        co_return;
    try {
        auto moving = backups->moveTo(*folder);
        co_await moving;
        // The move is finished whether or not the page is still open; only the message needs the
        // page.
        if (self)
            MessageBar::showMessage(self, QStringLiteral("Backups now go to ") +
                                              QDir::toNativeSeparators(*folder) +
                                              QStringLiteral(". The first one is there."));
    } catch (const std::exception& e) {
        if (self)
            MessageBar::showMessage(self, QStringLiteral("Couldn't use that folder: ") + errorMessage(e));
    }
}

// Leaves the switch alone: it changes when the backups' changed signal reaches drawAutoBackups.
// After a failure it still shows what backups->on() last said.
QCoro::Task<> SettingsScreen::_turnOffAutoBackups() {
    QPointer<SettingsScreen> self(this);
    QPointer<AutoBackups> backups(activeAutoBackups());
    if (!backups)
        co_return;
    try {
        auto turning = backups->turnOff();
        co_await turning;
        if (self)
            MessageBar::showMessage(self, QStringLiteral("Automatic backups are off. The backups made so far "
                                                         "stay where they are."));
    } catch (const std::exception& e) {
        if (self)
            MessageBar::showMessage(self, QStringLiteral("Couldn't turn off automatic backups: ") +
                                              errorMessage(e));
    }
}

// Rebuilds the card's rows from the bridge's port and paired origins, but only when one of them
// differs from what was last drawn. redraw calls this for every setting change, and skipping the
// rebuild keeps the buttons, and the focus on them, in place.
void SettingsScreen::drawBridge() {
    BridgeServer* bridge = activeBridge();
    std::pair<std::optional<quint16>, QStringList> state;
    if (bridge)
        state = {bridge->port(), bridge->pairedOrigins()};
    // m_bridgeDrawn is empty before the first call, so that one draws even if no bridge runs and
    // the state equals its default.
    if (m_bridgeDrawn && *m_bridgeDrawn == state)
        return;
    m_bridgeDrawn = state;
    // takeAt hands the item over to the caller, and deleting an item doesn't delete its widget, so
    // both are freed here.
    while (QLayoutItem* item = m_bridgeRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QWidget* box = m_bridgeRows->parentWidget();
    ListRow* status;
    if (!bridge) {
        status = new ListRow(
            Icon::linkOff, QStringLiteral("Not running"),
            QStringLiteral("Ports ") + portRange() +
                QStringLiteral(" are all in use by other programs, so the extension can't connect. "
                               "Restart your computer and try again."),
            box, &Palette::red);
    } else {
        status = new ListRow(Icon::link, QStringLiteral("Ready for the browser extension"),
                             QStringLiteral("Listening on this computer only (127.0.0.1:") +
                                 QString::number(state.first.value_or(0)) +
                                 QStringLiteral("). Works while Veltrin Auth is open."),
                             box, &Palette::green);
    }
    status->setObjectName(QStringLiteral("bridgeStatus"));
    status->setClickable(false);
    m_bridgeRows->addWidget(status);
    // With no bridge the list is empty, so only the status row is shown.
    for (const QString& origin : state.second) {
        m_bridgeRows->addWidget(divider(box));
        auto* row = new ListRow(Icon::extension, QStringLiteral("Paired browser"),
                                QStringLiteral("Extension ") + origin.right(8), box);
        row->setObjectName(QStringLiteral("paired"));
        row->setClickable(false);
        auto* button = variantButton(QStringLiteral("Unpair"), "text", nullptr);
        button->setAccessibleName(QStringLiteral("Unpair extension ") + origin.right(8));
        connect(button, &QPushButton::clicked, this, [this, origin] { startDetached(unpair(origin)); });
        row->setTrailing(button);
        m_bridgeRows->addWidget(row);
    }
}

// Takes the origin by value, so the coroutine keeps its own copy when the row that asked is
// deleted in a rebuild. Does nothing if no bridge is running.
QCoro::Task<> SettingsScreen::unpair(QString origin) {
    QPointer<SettingsScreen> self(this);
    QPointer<BridgeServer> bridge(activeBridge());
    if (!bridge)
        co_return;
    auto removing = bridge->unpair(origin);
    co_await removing;
}

// Expects the new value to be set in the vault already and previous to hold the one before it, a
// null Json if there was none. Returns true once the save has succeeded, or false after putting
// previous back.
QCoro::Task<bool> SettingsScreen::saveSetting(Setting which, Json previous) {
    QPointer<SettingsScreen> self(this);
    // A share of its own keeps the vault alive through the save, so the old value can be put back
    // even if the page closes meanwhile.
    const std::shared_ptr<Vault> vault = m_vault;
    try {
        co_await vault->save();
        co_return true;
    } catch (const std::exception& e) {
        // Not on disk: put the old value back so the page, the gate and the file agree, and say so.
        vault->setSetting(which, previous);
        if (self)
            MessageBar::showMessage(self, QStringLiteral("Couldn't save: ") + errorMessage(e));
        co_return false;
    }
}

// Turning the lock on needs a device that can check the user, and either direction needs the user
// to pass that check. Only then is the value stored and saved. Each early return leaves the
// setting untouched, and the switch was put back by its click handler.
QCoro::Task<> SettingsScreen::_setLock(bool value) {
    QPointer<SettingsScreen> self(this);
    if (!Services::instance().hasLocalAuth())
        co_return;
    LocalAuth& auth = Services::instance().localAuth();
    // Only asked when turning on: to turn off, a failing check in authenticate is answer enough.
    if (value) {
        bool supported = false;
        try {
            auto asking = auth.isDeviceSupported();
            supported = co_await asking;
        } catch (const std::exception&) {
            // A check that throws counts as no support, so the user gets the explanation instead
            // of a lock that might not open.
            supported = false;
        }
        if (!self)
            co_return;
        if (!supported) {
            // Queued behind a message already showing rather than replacing it.
            MessageBar::showMessage(this, lockUnavailable(), MessageBar::kDefaultDuration,
                                    MessageBar::Mode::queue);
            co_return;
        }
    }
    bool ok = false;
    try {
        auto asking = auth.authenticate(value ? QStringLiteral("Turn on the app lock")
                                              : QStringLiteral("Turn off the app lock"));
        ok = co_await asking;
    } catch (const std::exception&) {
        ok = false;
    }
    // Cancelled, refused and failed prompts end alike, without a message.
    if (!ok || !self)
        co_return;
    // Must be read before the next line overwrites it. A null Json stands for a setting that was
    // never stored.
    const Json previous = m_vault->hasSetting(Setting::lock) ? m_vault->settings.at("lock") : Json();
    m_vault->setSetting(Setting::lock, value);
    // A count rather than a flag, since two changes can overlap: when the first of two ends, 1 is
    // left and the switch still waits. Raising it after setSetting is in time, because the vault's
    // signal reaches redraw through the event queue.
    ++m_lockSaves;
    auto saving = saveSetting(Setting::lock, previous);
    co_await saving;
    if (!self)
        co_return;
    // Lowered before redraw, which would otherwise skip the switch. After a failed save the vault
    // holds the old value again, and that is what the switch then shows.
    --m_lockSaves;
    redraw();
}

// Stores and saves first and applies the theme last, so a failed save leaves the look and the
// selected swatch as they were. Nothing of the page is used after the wait, so the theme is
// applied even if the page has closed.
QCoro::Task<> SettingsScreen::_pickTheme(QString key) {
    QPointer<SettingsScreen> self(this);
    const Json previous = m_vault->hasSetting(Setting::theme) ? m_vault->settings.at("theme") : Json();
    m_vault->setSetting(Setting::theme, key.toStdString());
    auto saving = saveSetting(Setting::theme, previous);
    const bool saved = co_await saving;
    if (!saved)
        co_return;
    themeChoice().setValue(key);
}

// Without a Navigator around the page there is nowhere to push to, and the click does nothing.
QCoro::Task<> SettingsScreen::openAboutQuessa() {
    if (Navigator* navigator = Navigator::of(this)) {
        auto opening = navigator->push(new AboutQuessaScreen);
        co_await opening;
    }
}

void SettingsScreen::showAboutBox() {
    auto* sheet = new ModalSheet(this);
    sheet->setObjectName(QStringLiteral("aboutBox"));
    sheet->setAccessibleName(QStringLiteral("About Veltrin Auth"));
    auto* head = new QHBoxLayout;
    head->setSpacing(16);
    head->addWidget(new IconView(Icon::shield, 48, &Palette::accent, sheet->card()), 0, Qt::AlignTop);
    auto* names = new QVBoxLayout;
    names->setSpacing(4);
    auto* name = new QLabel(QStringLiteral("Veltrin Auth"), sheet->card());
    name->setObjectName(QStringLiteral("dialogTitle"));
    name->setFont(pixelFont(20, QFont::Bold));
    names->addWidget(name);
    auto* version = new QLabel(QString::fromLatin1(kVersion), sheet->card());
    version->setObjectName(QStringLiteral("version"));
    names->addWidget(version);
    auto* legal = new QLabel(kCopyright, sheet->card());
    legal->setObjectName(QStringLiteral("legal"));
    legal->setFont(pixelFont(12));
    legal->setProperty("muted", true);
    names->addSpacing(6);
    names->addWidget(legal);
    head->addLayout(names, 1);
    sheet->body()->addLayout(head);
    auto* privacy =
        new QLabel(QStringLiteral("No account, no server, no tracking. Your setup keys are stored encrypted "
                                  "on this device and never leave it."),
                   sheet->card());
    privacy->setObjectName(QStringLiteral("privacy"));
    privacy->setWordWrap(true);
    sheet->body()->addSpacing(8);
    sheet->body()->addWidget(privacy);
    auto* close = variantButton(QStringLiteral("Close"), "text", sheet->card());
    sheet->addButtonRow()->addWidget(close);
    connect(close, &QPushButton::clicked, sheet, &QDialog::accept);
    // Puts the keyboard on the sheet's only button, so it can be closed at once.
    close->setFocus();
    // The sheet is passed as an argument, not captured: a coroutine's parameters live in its own
    // frame, while this lambda, and its captures with it, is gone at the end of the statement.
    startDetached([](ModalSheet* s) -> QCoro::Task<> {
        auto showing = showModal(s);
        co_await showing;
    }(sheet));
}

void SettingsScreen::showEvent(QShowEvent* event) {
    Page::showEvent(event);
    // The bridge may have started listening meanwhile.
    redraw();
    // Started after the redraw, which has already shown the current time, so the first tick a
    // second later continues from there.
    m_tick.start();
}

// A hidden page needs no clock; showEvent brings it up to date again.
void SettingsScreen::hideEvent(QHideEvent* event) {
    m_tick.stop();
    Page::hideEvent(event);
}

} // namespace veltrin

#include "settings.moc"
