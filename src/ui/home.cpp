#include "ui/home.h"

#include "core/async.h"
#include "core/format_error.h"
#include "core/auto_backup.h"
#include "ui/account_list_model.h"
#include "ui/add.h"
#include "ui/backup_ui.h"
#include "ui/card_list_accessible.h"
#include "ui/clipboard.h"
#include "ui/home_list.h"
#include "ui/icons.h"
#include "ui/message_bar.h"
#include "ui/modal_sheet.h"
#include "ui/settings.h"
#include "ui/navigator.h"
#include "ui/qr_sheet.h"
#include "ui/theme.h"

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace veltrin {

namespace {
constexpr std::chrono::milliseconds kCopiedMessageDuration{2000};

// A strip with one line of the line colour along its top edge.
class FooterStrip final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(0, 0, width(), 1), Palette::line());
    }
};

QLabel* boldLabel(const QString& text, int pixels, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(pixelFont(pixels, QFont::Bold));
    return label;
}

} // namespace

HomeScreen::HomeScreen(std::shared_ptr<Vault> vault, QWidget* parent, Clock clock)
    : QWidget(parent)
    , m_vault(std::move(vault))
    , m_clock(clock ? std::move(clock) : [] { return DateTime::nowUtc().micros; })
    , m_model(new AccountListModel(m_vault, m_clock, this)) {
    setObjectName(QStringLiteral("homeScreen"));
    m_tick.setInterval(1000);
    connect(&m_tick, &QTimer::timeout, this, [this] {
        // Nothing to show while a page covers the screen; returning to it reads the clock again.
        if (isVisible())
            m_model->tick();
    });

    m_search = _search();
    installCardListAccessible();
    m_area = new CardArea(m_model, this);
    connect(m_area, &CardArea::requested, this, &HomeScreen::cardRequested);
    connect(m_area, &CardArea::moveRequested, this,
            [this](int from, int to) { startDetached(_reorder(from, to)); });
    connect(m_model, &AccountListModel::changed, this, &HomeScreen::listChanged);

    m_pages = new QStackedLayout(this);
    m_widePage = buildWide();
    m_narrowPage = buildNarrow();
    m_pages->addWidget(m_widePage);
    m_pages->addWidget(m_narrowPage);
    m_backupNotice = buildBackupNotice();
    arrangeForWidth();
    listChanged();
    if (AutoBackups* backups = activeAutoBackups())
        connect(backups, &AutoBackups::changed, this, &HomeScreen::showBackupNotice);
    connect(m_vault.get(), &Vault::settingChanged, this, &HomeScreen::showBackupNotice);
    connect(m_model, &AccountListModel::changed, this, &HomeScreen::showBackupNotice);
    showBackupNotice();
}

QWidget* HomeScreen::buildBackupNotice() {
    // The card, in a strip that gives it the cards' side margins.
    auto* strip = new QWidget(this);
    auto* stripRow = new QHBoxLayout(strip);
    auto* notice = new QFrame(strip);
    stripRow->addWidget(notice);
    notice->setObjectName(QStringLiteral("backupNotice"));
    notice->setProperty("card", true);
    auto* column = new QVBoxLayout(notice);
    column->setContentsMargins(14, 12, 10, 4);
    column->setSpacing(2);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    m_failureIcon = new IconView(Icon::warning, 20, &Palette::red, notice);
    m_reminderIcon = new IconView(Icon::backup, 20, &Palette::accent, notice);
    row->addWidget(m_failureIcon, 0, Qt::AlignTop);
    row->addWidget(m_reminderIcon, 0, Qt::AlignTop);
    m_backupNoticeText = wrappedLabel(QString(), notice);
    m_backupNoticeText->setObjectName(QStringLiteral("backupNoticeText"));
    row->addWidget(m_backupNoticeText, 1);
    column->addLayout(row);
    // The remedies under the reason, where a narrow window still has room for them.
    auto* buttons = m_noticeButtonRow = new QBoxLayout(QBoxLayout::LeftToRight);
    buttons->addStretch(1);
    const auto button = [&](const QString& text, const char* name, auto run) {
        QPushButton* b = variantButton(text, "text", notice);
        b->setObjectName(QString::fromLatin1(name));
        connect(b, &QPushButton::clicked, this, run);
        buttons->addWidget(b, 0, Qt::AlignRight);
        m_noticeButtons.append(b);
        return b;
    };
    // While automatic backups fail.
    button(QStringLiteral("Try again"), "backupRetry", [] {
        if (AutoBackups* backups = activeAutoBackups())
            startDetached(backups->writeNow());
    });
    button(QStringLiteral("Settings"), "backupSettings", [this] {
        startDetached(_openSettings());
    })->setAccessibleName(QStringLiteral("Backup settings"));
    // While no backup was made for long.
    button(QStringLiteral("Turn on automatic backups"), "turnOnAutoBackups",
           [this] { startDetached(turnOnAutoBackupsFlow(this)); });
    button(QStringLiteral("Back up now"), "backUpNow",
           [this] { startDetached(exportBackupFlow(this, m_vault)); });
    button(QStringLiteral("Not now"), "notNow", [this] {
        // Quiet for another 30 days.
        const DateTime until = DateTime::fromUnixMicros(m_clock() + kBackupReminderAfter);
        m_vault->setSetting(Setting::backupReminderUntil, until.toIso().toStdString());
        startDetached(saveVault());
    });
    column->addLayout(buttons);
    strip->hide();
    return strip;
}

void HomeScreen::placeNoticeButtons() {
    // In a row where they fit, else one above the other.
    if (!m_backupNotice || m_backupNotice->isHidden())
        return;
    int wanted = 0;
    for (QPushButton* b : std::as_const(m_noticeButtons))
        if (!b->isHidden())
            wanted += b->sizeHint().width() + m_noticeButtonRow->spacing();
    const QMargins margins = m_backupNotice->layout()->contentsMargins();
    const int room = width() - (m_wide ? m_sidebar->width() : 0) - margins.left() - margins.right() - 24;
    m_noticeButtonRow->setDirection(wanted <= room ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

bool HomeScreen::backupReminderDue() const {
    const AutoBackups* backups = activeAutoBackups();
    if (!backups || backups->on() || m_vault->accounts.empty())
        return false;
    const qint64 now = m_clock();
    const auto timeOf = [this](Setting which) {
        return DateTime::parseIso(QString::fromStdString(m_vault->setting(which).get<std::string>()));
    };
    if (const std::optional<DateTime> until = timeOf(Setting::backupReminderUntil);
        until && now < until->unixMicros())
        return false;
    // Since the last backup made by hand, or since the first account came when there was none.
    qint64 since = now;
    for (const AccountPtr& account : m_vault->accounts)
        since = std::min(since, account->createdAt.unixMicros());
    if (const std::optional<DateTime> last = timeOf(Setting::lastBackup))
        since = std::max(since, last->unixMicros());
    return now - since >= kBackupReminderAfter;
}

void HomeScreen::showBackupNotice() {
    const AutoBackups* backups = activeAutoBackups();
    const QString failure = backups && backups->on() ? backups->failure() : QString();
    const bool remind = failure.isEmpty() && backupReminderDue();
    if (failure.isEmpty() && !remind) {
        m_backupNotice->hide();
        return;
    }
    const QString text = remind ? QStringLiteral("It's been over 30 days since your last backup. If this "
                                                 "computer's keychain is lost, your accounts go with it.")
                                : QStringLiteral("Couldn't write the automatic backup. ") + failure;
    const bool news = m_backupNotice->isHidden() || m_backupNoticeText->text() != text;
    m_backupNoticeText->setText(text);
    m_failureIcon->setVisible(!remind);
    m_reminderIcon->setVisible(remind);
    for (QPushButton* b : std::as_const(m_noticeButtons)) {
        const bool forReminder = b->objectName() == u"turnOnAutoBackups" || b->objectName() == u"backUpNow" ||
                                 b->objectName() == u"notNow";
        b->setVisible(forReminder == remind);
    }
    m_backupNotice->show();
    placeNoticeButtons();
    // A failure is announced; the reminder waits to be found.
    if (news && !remind && QAccessible::isActive()) {
        QAccessibleEvent alert(m_backupNoticeText, QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
    }
}

HomeScreen::~HomeScreen() {
    m_tick.stop();
    delete m_widePage;
    delete m_narrowPage;
    m_area = nullptr;
    m_search = nullptr;
}

int HomeScreen::selectedIndex() const {
    return m_model->selected();
}

const QString& HomeScreen::query() const {
    return m_model->query();
}

QLineEdit* HomeScreen::_search() {
    auto* field = new QLineEdit(this);
    field->setObjectName(QStringLiteral("search"));
    field->setPlaceholderText(QStringLiteral("Search accounts or websites…"));
    field->setAccessibleName(QStringLiteral("Search accounts or websites"));
    field->setClearButtonEnabled(false);
    m_searchIcon = field->addAction(makeIcon(Icon::search, Palette::muted(), 18), QLineEdit::LeadingPosition);
    // The icon is drawn as a button of the field; it reads as one that puts the cursor in the field.
    m_searchIcon->setText(QStringLiteral("Search"));
    connect(m_searchIcon, &QAction::triggered, field, [field] { field->setFocus(Qt::OtherFocusReason); });
    for (QToolButton* button : field->findChildren<QToolButton*>())
        button->setAccessibleName(QStringLiteral("Search"));
    field->installEventFilter(this);
    connect(field, &QLineEdit::textChanged, m_model, &AccountListModel::setQuery);
    return field;
}

QWidget* HomeScreen::buildWide() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("homeWide"));
    // Each layout only shows at its own widths, so neither may hold the screen to its minimum size.
    page->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    auto* outer = new QHBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_sidebar =
        new Sidebar([this] { startDetached(_add()); }, [this] { startDetached(_openSettings()); }, page);
    outer->addWidget(m_sidebar);
    auto* divider = new QFrame(page);
    divider->setProperty("divider", "vertical");
    divider->setFixedWidth(1);
    outer->addWidget(divider);

    auto* column = new QWidget(page);
    m_wideColumn = new QVBoxLayout(column);
    m_wideColumn->setContentsMargins(0, 0, 0, 0);
    m_wideColumn->setSpacing(0);

    auto* header = new QWidget(column);
    header->setObjectName(QStringLiteral("topBar"));
    header->setAttribute(Qt::WA_StyledBackground);
    header->setFixedHeight(60);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(24, 0, 24, 0);
    auto* title = new QLabel(QStringLiteral("Accounts"), header);
    title->setObjectName(QStringLiteral("topBarTitle"));
    title->setFont(pixelFont(22, QFont::Bold));
    headerRow->addWidget(title);
    m_wideColumn->addWidget(header);

    auto* row = new QWidget(column);
    m_wideRow = new QHBoxLayout(row);
    m_wideRow->setContentsMargins(20, 18, 20, 0);
    m_wideRow->setSpacing(12);
    m_wideRow->addWidget(boldLabel(QStringLiteral("Your accounts"), 18, row));
    m_wideBadge = new CountBadge(row);
    m_wideRow->addWidget(m_wideBadge);
    m_wideRow->addSpacing(8);
    // Takes the free width while the search field is in a row of its own (the field outweighs it).
    m_wideRow->addStretch(0);
    auto* add = new QPushButton(QStringLiteral("Add"), row);
    m_wideAdd = add;
    add->setObjectName(QStringLiteral("addButton"));
    add->setProperty("variant", "filled");
    add->setIcon(makeIcon(Icon::add, Qt::white, 18));
    add->setIconSize(QSize(18, 18));
    add->setAccessibleName(QStringLiteral("Add account"));
    add->setCursor(Qt::PointingHandCursor);
    connect(add, &QPushButton::clicked, this, [this] { startDetached(_add()); });
    m_wideRow->addWidget(add);
    m_wideColumn->addWidget(row);
    // Where the row has no room for the search field's whole hint, the field takes a row of its own.
    m_wideSearchSlot = new QWidget(column);
    auto* searchRow = new QHBoxLayout(m_wideSearchSlot);
    searchRow->setContentsMargins(20, 12, 20, 0);
    m_wideSearchSlot->hide();
    m_wideColumn->addWidget(m_wideSearchSlot);

    auto* footer = new FooterStrip(column);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(20, 11, 20, 10);
    auto* hint = new QLabel(QStringLiteral("Click (Copy) · Enter (Copy) · Arrows (Navigate)"), footer);
    hint->setObjectName(QStringLiteral("footerHint"));
    hint->setFont(pixelFont(12));
    hint->setProperty("muted", true);
    hint->setAlignment(Qt::AlignCenter);
    footerRow->addWidget(hint);
    m_wideColumn->addWidget(footer);
    // Messages (a copied code) float above the hint rather than over it.
    MessageBar::floatAbove(footer);

    outer->addWidget(column, 1);
    return page;
}

QWidget* HomeScreen::buildNarrow() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("homeNarrow"));
    page->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    page->installEventFilter(this);
    m_narrowColumn = new QVBoxLayout(page);
    m_narrowColumn->setContentsMargins(0, 0, 0, 0);
    m_narrowColumn->setSpacing(0);

    auto* bar = new QWidget(page);
    bar->setObjectName(QStringLiteral("topBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(20, 10, 10, 10);
    barRow->setSpacing(10);
    auto* title = new QLabel(QStringLiteral("Veltrin Auth"), bar);
    title->setObjectName(QStringLiteral("topBarTitle"));
    title->setFont(pixelFont(22, QFont::Bold));
    barRow->addWidget(title);
    m_narrowBadge = new CountBadge(bar);
    barRow->addWidget(m_narrowBadge);
    barRow->addStretch(1);
    m_settingsButton = new QToolButton(bar);
    m_settingsButton->setObjectName(QStringLiteral("settingsButton"));
    m_settingsButton->setFont(iconFont(22));
    m_settingsButton->setText(glyph(Icon::settings));
    m_settingsButton->setToolTip(QStringLiteral("Settings"));
    m_settingsButton->setAccessibleName(QStringLiteral("Settings"));
    m_settingsButton->setCursor(Qt::PointingHandCursor);
    // A square around the glyph: its hover and focus background would otherwise stretch with the bar.
    m_settingsButton->setFixedSize(40, 40);
    connect(m_settingsButton, &QToolButton::clicked, this, [this] { startDetached(_openSettings()); });
    barRow->addWidget(m_settingsButton);
    m_narrowColumn->addWidget(bar);

    m_narrowSearchSlot = new QWidget(page);
    auto* slotRow = new QHBoxLayout(m_narrowSearchSlot);
    slotRow->setContentsMargins(16, 12, 16, 8);
    m_narrowColumn->addWidget(m_narrowSearchSlot);
    m_narrowGap = new QWidget(page);
    m_narrowGap->setFixedHeight(12);
    m_narrowColumn->addWidget(m_narrowGap);

    m_fab = new QPushButton(QStringLiteral("Add account"), page);
    m_fab->setObjectName(QStringLiteral("fab"));
    m_fab->setProperty("variant", "fab");
    m_fab->setIcon(makeIcon(Icon::add, Qt::white, 20));
    m_fab->setIconSize(QSize(20, 20));
    m_fab->setCursor(Qt::PointingHandCursor);
    connect(m_fab, &QPushButton::clicked, this, [this] { startDetached(_add()); });
    return page;
}

void HomeScreen::placeWideSearch() {
    if (!m_wide)
        return;
    // The field's whole hint, after the search icon (the style's border and padding, 11 pixels, and Qt's
    // room for a leading action, about 28), and a little room behind it.
    const int hint = 40 + m_search->fontMetrics().horizontalAdvance(m_search->placeholderText()) + 16;
    const QMargins margins = m_wideRow->contentsMargins();
    int others = margins.left() + margins.right();
    for (int i = 0; i < m_wideRow->count(); ++i) {
        QLayoutItem* item = m_wideRow->itemAt(i);
        if (item->widget() != m_search && !item->spacerItem())
            others += item->sizeHint().width() + m_wideRow->spacing();
    }
    others += 8; // the space before the field
    const bool inRow = others + hint <= m_wideRow->parentWidget()->width();
    if (inRow && m_wideRow->indexOf(m_search) < 0) {
        m_wideRow->insertWidget(3, m_search, 1);
        m_wideSearchSlot->hide();
    } else if (!inRow && m_wideSearchSlot->layout()->indexOf(m_search) < 0) {
        m_wideSearchSlot->layout()->addWidget(m_search);
        m_wideSearchSlot->show();
    }
    m_search->show();
}

void HomeScreen::arrange(bool wide) {
    const bool hadFocus = m_area->hasFocus() || m_area->isAncestorOf(QApplication::focusWidget());
    // A backup notice sits right above the accounts, as wide as the cards.
    if (wide) {
        m_wideColumn->insertWidget(3, m_backupNotice);
        m_wideColumn->insertWidget(4, m_area, 1);
        m_pages->setCurrentWidget(m_widePage);
    } else {
        m_narrowSearchSlot->layout()->addWidget(m_search);
        m_narrowColumn->insertWidget(3, m_backupNotice);
        m_narrowColumn->insertWidget(4, m_area, 1);
        m_pages->setCurrentWidget(m_narrowPage);
    }
    const int side = wide ? CardArea::kGridMargin : CardArea::kListSide;
    m_backupNotice->layout()->setContentsMargins(side, 12, side, 0);
    m_wide = wide;
    m_area->setGrid(wide);
    placeWideSearch();
    m_search->show();
    m_area->show();
    m_arranged = true;
    if (!wide)
        placeFab();
    // Tab goes in reading order: wide, the sidebar, the search field, Add, then the cards; narrow, the
    // settings button above the search field, the cards, then the add button floating at the bottom.
    if (wide) {
        const auto items = m_sidebar->findChildren<QWidget*>();
        QWidget* last = nullptr;
        for (QWidget* item : items)
            if (item->focusPolicy() & Qt::TabFocus)
                last = item;
        if (last)
            setTabOrder(last, m_search);
        setTabOrder(m_search, m_wideAdd);
        setTabOrder(m_wideAdd, m_noticeButtons.first());
    } else {
        setTabOrder(m_settingsButton, m_search);
        setTabOrder(m_search, m_noticeButtons.first());
    }
    // A backup notice's buttons come right before the cards.
    for (qsizetype i = 1; i < m_noticeButtons.size(); ++i)
        setTabOrder(m_noticeButtons[i - 1], m_noticeButtons[i]);
    setTabOrder(m_noticeButtons.last(), m_area);
    if (!wide)
        setTabOrder(m_area, m_fab);
    // The cards' buttons follow the list.
    m_area->orderTabsAgain();
    if (hadFocus)
        m_area->setFocus();
}

void HomeScreen::arrangeForWidth() {
    const bool wide = width() >= kWideFrom;
    if (m_arranged && wide == m_wide)
        return;
    // A change of layout keeps the first card in view first, rather than the old scroll offset, which
    // means another place in the other layout.
    const std::optional<int> anchor = m_arranged ? std::optional(m_area->firstInView()) : std::nullopt;
    arrange(wide);
    listChanged();
    if (anchor)
        m_area->scrollToRowOf(*anchor);
}

void HomeScreen::listChanged() {
    const int total = m_model->total();
    m_wideBadge->setValue(total);
    m_narrowBadge->setValue(total);
    if (!m_wide) {
        // A search only pays off from four accounts on.
        m_narrowSearchSlot->setVisible(total > 3);
        m_narrowGap->setVisible(total <= 3);
    }
}

void HomeScreen::cardRequested(CardRequest what, const AccountPtr& account) {
    switch (what) {
    case CardRequest::copy:
        if (const int position = m_model->positionOf(account); position >= 0)
            m_model->select(position);
        startDetached(_copy(account));
        return;
    case CardRequest::edit:
        startDetached(_edit(account));
        return;
    case CardRequest::showQr:
        startDetached(_showQr(account));
        return;
    case CardRequest::remove:
        startDetached(_delete(account));
        return;
    case CardRequest::next:
        startDetached(_nextHotp(account));
        return;
    case CardRequest::moveEarlier:
    case CardRequest::moveLater:
        return; // the account area moves accounts itself
    }
}

QCoro::Task<> HomeScreen::_copy(AccountPtr account) {
    QPointer<HomeScreen> self(this);
    const QString code = account->codeAt(DateTime::fromUnixMicros(m_clock()));
    co_await copyCode(code);
    if (!self)
        co_return;
    MessageBar::showMessage(this,
                            QStringLiteral("Copied ") + accountTitle(*account) +
                                QStringLiteral(" code. The clipboard clears in 30 seconds."),
                            kCopiedMessageDuration);
    watchMessageBar();
}

QCoro::Task<> HomeScreen::saveVault() {
    QPointer<HomeScreen> self(this);
    const std::shared_ptr<Vault> vault = m_vault;
    try {
        co_await vault->save();
    } catch (const std::exception& error) {
        if (self)
            self->showSaveFailure(error);
    }
}

void HomeScreen::showSaveFailure(const std::exception& error) {
    MessageBar::showMessage(this, QStringLiteral("Couldn't save your accounts: ") + errorMessage(error));
    watchMessageBar();
}

QCoro::Task<> HomeScreen::_reorder(int from, int to) {
    const int count = int(m_vault->accounts.size());
    if (from < 0 || to < 0 || from >= count || to >= count || from == to)
        co_return;
    m_vault->moveAccount(from, to);
    co_await saveVault();
}

QCoro::Task<> HomeScreen::_nextHotp(AccountPtr account) {
    m_vault->advanceCounter(account);
    co_await saveVault();
}

QCoro::Task<> HomeScreen::_delete(AccountPtr account) {
    QPointer<HomeScreen> self(this);
    const QString title = QStringLiteral("Delete ") + accountTitle(*account) + u'?';
    auto* sheet = new ModalSheet(this);
    sheet->setObjectName(QStringLiteral("deleteDialog"));
    sheet->setWindowTitle(title);
    // Screen readers announce the dialog by this name when it opens.
    sheet->setAccessibleName(title);
    auto* heading = boldLabel(title, 20, sheet->card());
    heading->setObjectName(QStringLiteral("dialogTitle"));
    heading->setWordWrap(true);
    sheet->body()->addWidget(heading);
    sheet->body()->addWidget(
        wrappedLabel(QStringLiteral("You will lose this account's codes. Before deleting, turn off "
                                    "two-factor login on that website or make sure you have its backup "
                                    "codes, or you could be locked out."),
                     sheet->card()));
    auto asking = confirm(sheet, QStringLiteral("Delete"), "destructive");
    const bool confirmed = co_await asking;
    if (!self)
        co_return;
    if (!confirmed) {
        keepFocusHere();
        co_return;
    }
    if (m_vault->removeAccount(account)) {
        co_await saveVault();
        if (!self)
            co_return;
    }
    m_area->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<> HomeScreen::_edit(AccountPtr account) {
    QPointer<HomeScreen> self(this);
    // The dialog edits a copy; the vault takes only what the dialog edits, so a counter stepped meanwhile
    // (by the browser extension) is not rolled back.
    const auto edited = std::make_shared<Account>(*account);
    // The call is a statement of its own: GCC 12 destroys temporaries inside co_await twice.
    auto editing = showAccountDialog(this, edited, QStringLiteral("Save"), QStringLiteral("Edit account"),
                                     DateTime::fromUnixMicros(m_clock()), true);
    const bool confirmed = co_await editing;
    if (!self)
        co_return;
    if (!confirmed) {
        keepFocusHere();
        co_return;
    }
    m_vault->changeAccount(account, [&edited](Account& a) {
        a.issuer = edited->issuer;
        a.label = edited->label;
        a.domains = edited->domains;
    });
    focusCard(account);
    co_await saveVault();
}

QCoro::Task<> HomeScreen::_showQr(AccountPtr account) {
    QPointer<HomeScreen> self(this);
    auto showing = showAccountQr(this, account);
    co_await showing;
    if (self)
        self->keepFocusHere();
}

void HomeScreen::keepFocusHere() {
    // A dialog closed without a change leaves the selection where it was. The sheet has given the focus
    // back to what opened it: a card's More button, reached from the keyboard, keeps it; else the list
    // takes it.
    QWidget* focused = QApplication::focusWidget();
    if (!focused || !m_area->isAncestorOf(focused))
        m_area->setFocus(Qt::OtherFocusReason);
}

void HomeScreen::focusCard(const AccountPtr& account) {
    // Back on the card just changed, selected, so that Return copies its code.
    if (const int position = m_model->positionOf(account); position >= 0)
        m_model->select(position);
    m_area->ensureVisible(m_model->selected());
    m_area->setFocus(Qt::OtherFocusReason);
    m_area->announceCurrent();
}

QCoro::Task<> HomeScreen::_add() {
    co_await openPage(new AddScreen(m_vault));
}

QCoro::Task<> HomeScreen::_openSettings() {
    co_await openPage(new SettingsScreen(m_vault));
}

QCoro::Task<> HomeScreen::openPage(QWidget* page) {
    if (!page)
        co_return;
    Navigator* navigator = Navigator::of(this);
    if (!navigator) {
        page->deleteLater();
        co_return;
    }
    co_await navigator->push(page);
}

void HomeScreen::watchMessageBar() {
    // The floating button keeps clear of the window's message bar, whoever shows a message in it.
    if (MessageBar* bar = MessageBar::of(this))
        connect(bar, &MessageBar::occupiedChanged, this, &HomeScreen::placeFab, Qt::UniqueConnection);
    placeFab();
}

void HomeScreen::placeFab() {
    if (!m_fab || !m_narrowPage)
        return;
    const QSize size = m_fab->sizeHint();
    int bottom = m_narrowPage->height() - 16;
    // Stay clear of a message at the bottom of the window.
    if (MessageBar* bar = MessageBar::of(this);
        bar && bar->showing() && window()->isAncestorOf(m_narrowPage)) {
        const int barTop = m_narrowPage->mapFrom(window(), bar->geometry().topLeft()).y();
        bottom = std::min(bottom, barTop - 8);
    }
    m_fab->setGeometry(m_narrowPage->width() - 16 - size.width(), bottom - size.height(), size.width(),
                       size.height());
    m_fab->raise();
}

void HomeScreen::refreshIcons() {
    if (m_searchIcon)
        m_searchIcon->setIcon(makeIcon(Icon::search, Palette::muted(), 18));
    for (AccountCard* card : findChildren<AccountCard*>())
        card->refreshIcons();
}

void HomeScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        m_tick.start();
        m_area->setFocus(Qt::OtherFocusReason);
    }
    watchMessageBar();
    // Back from a page: the codes of now, and a reminder that may have come due.
    m_model->tick();
    showBackupNotice();
}

void HomeScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrangeForWidth();
    placeWideSearch();
    placeNoticeButtons();
}

void HomeScreen::changeEvent(QEvent* event) {
    // A new theme arrives as a new application style sheet.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange)
        refreshIcons();
    QWidget::changeEvent(event);
}

bool HomeScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_narrowPage && event->type() == QEvent::Resize)
        placeFab();
    // Escape in the search field clears it; an empty field lets Escape go on.
    if (watched == m_search && m_search && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && !m_search->text().isEmpty()) {
        m_search->clear();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace veltrin
