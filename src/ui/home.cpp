#include "ui/home.h"

#include "core/async.h"
#include "core/file_io.h"
#include "core/text.h"
#include "core/totp.h"
#include "ui/add.h"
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

// The message of a failed save as the user should read it.
QString failureText(const std::exception& error) {
    if (const auto* vault = dynamic_cast<const VaultException*>(&error))
        return vault->message();
    if (const auto* file = dynamic_cast<const FileError*>(&error))
        return file->message();
    return QString::fromUtf8(error.what());
}

bool matches(const Account& account, const QString& q) {
    if (account.issuer.toLower().contains(q) || account.label.toLower().contains(q))
        return true;
    return std::any_of(account.domains.begin(), account.domains.end(),
                       [&q](const QString& domain) { return domain.toLower().contains(q); });
}
} // namespace

HomeScreen::HomeScreen(std::shared_ptr<Vault> vault, QWidget* parent, Clock clock)
    : QWidget(parent)
    , m_vault(std::move(vault))
    , m_clock(clock ? std::move(clock) : [] { return DateTime::nowUtc().micros; })
    , m_visible(&m_vault->accounts) {
    setObjectName(QStringLiteral("homeScreen"));
    m_tick.setInterval(1000);
    connect(&m_tick, &QTimer::timeout, this, [this] {
        // Nothing to redraw while a page covers the screen; returning from it redraws.
        if (!isVisible())
            return;
        if (!_tick())
            _redraw();
    });

    m_search = _search();
    CardArea::Hooks hooks;
    hooks.makeCard = [this](int position) {
        return _card((*m_visible)[size_t(position)], position, m_now, m_wholeSeconds, m_wide);
    };
    hooks.count = [this] {
        return int(m_visible->size());
    };
    hooks.move = [this](int step) {
        _move(step);
    };
    hooks.activate = [this] {
        copySelected();
    };
    hooks.reorder = [this](int from, int to) {
        startDetached(_reorder(from, to));
    };
    hooks.current = [this] {
        return m_selected;
    };
    hooks.select = [this](int position) {
        m_selected = position;
        _redraw();
    };
    hooks.moveBy = [this](int position, int step) {
        m_selected = position + step;
        startDetached(_reorder(position, position + step));
    };
    hooks.canMove = [this] {
        // Only the whole list can be reordered, not the results of a search.
        return m_query.isEmpty();
    };
    installCardListAccessible();
    m_area = new CardArea(std::move(hooks), this);

    m_pages = new QStackedLayout(this);
    m_widePage = buildWide();
    m_narrowPage = buildNarrow();
    m_pages->addWidget(m_widePage);
    m_pages->addWidget(m_narrowPage);
    _redraw();
}

HomeScreen::~HomeScreen() {
    // The card area calls back into this screen; it goes while the screen is still whole.
    m_tick.stop();
    delete m_widePage;
    delete m_narrowPage;
    m_area = nullptr;
    m_search = nullptr;
}

const AccountList& HomeScreen::_accounts() const {
    return m_vault->accounts;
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
    connect(field, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_query = text;
        m_selected = 0;
        _redraw();
    });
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
    if (wide) {
        m_wideColumn->insertWidget(3, m_area, 1);
        m_pages->setCurrentWidget(m_widePage);
    } else {
        m_narrowSearchSlot->layout()->addWidget(m_search);
        m_narrowColumn->insertWidget(3, m_area, 1);
        m_pages->setCurrentWidget(m_narrowPage);
    }
    m_wide = wide;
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
        setTabOrder(m_wideAdd, m_area);
    } else {
        setTabOrder(m_settingsButton, m_search);
        setTabOrder(m_search, m_area);
        setTabOrder(m_area, m_fab);
    }
    // The cards' buttons follow the list.
    m_area->orderTabsAgain();
    if (hadFocus)
        m_area->setFocus();
}

void HomeScreen::filter() {
    const QString q = trimmed(m_query).toLower();
    if (q.isEmpty()) {
        m_filtered.clear();
        m_visible = &m_vault->accounts;
        return;
    }
    m_filtered.clear();
    for (const AccountPtr& account : m_vault->accounts)
        if (matches(*account, q))
            m_filtered.push_back(account);
    m_visible = &m_filtered;
}

std::pair<QString, std::optional<qint64>> HomeScreen::_time(const Account& account, const DateTime& now,
                                                            qint64 wholeSeconds) {
    const bool timeBased = account.type == OtpType::totp;
    // A period of zero only comes from a damaged file; such a card shows no code rather than dividing by
    // zero.
    if (timeBased && account.period <= 0)
        return {};
    if (!timeBased)
        return {_code(account, now), std::nullopt};
    const qint64 period = account.period;
    return {_code(account, now), period - ((wholeSeconds % period) + period) % period};
}

bool HomeScreen::_tick() {
    // The usual second: the same accounts in the same places, only the time moved on. Anything else (a
    // search, a drag, another layout, an account added, removed, moved or changed elsewhere) takes the
    // full redraw, which makes every card's model anew.
    const int total = int(_accounts().size());
    if (!m_arranged || (width() >= kWideFrom) != m_wide || !m_query.isEmpty() || m_area->dragging() ||
        total != m_area->count())
        return false;
    m_now = DateTime::fromUnixMicros(m_clock());
    m_wholeSeconds = unixSeconds(m_now.micros);
    for (AccountCard* card : m_area->cardsInView()) {
        const int position = card->model().position;
        if (position >= total || _accounts()[size_t(position)] != card->account())
            return false;
        auto [code, secondsLeft] = _time(*card->account(), m_now, m_wholeSeconds);
        if (!card->setTime(std::move(code), secondsLeft))
            return false;
    }
    return true;
}

void HomeScreen::_redraw() {
    const bool wide = width() >= kWideFrom;
    // A change of layout keeps the first card in view first, rather than the old scroll offset, which
    // means another place in the other layout.
    std::optional<int> anchor;
    if (!m_arranged || wide != m_wide) {
        if (m_arranged)
            anchor = m_area->firstInView();
        arrange(wide);
    }
    const int total = int(_accounts().size());
    m_wideBadge->setValue(total);
    m_narrowBadge->setValue(total);
    if (!wide) {
        // A search only pays off from four accounts on.
        m_narrowSearchSlot->setVisible(total > 3);
        m_narrowGap->setVisible(total <= 3);
    }
    filter();
    // One time for the whole redraw: every code and countdown agrees.
    m_now = DateTime::fromUnixMicros(m_clock());
    m_wholeSeconds = unixSeconds(m_now.micros);

    QString empty;
    if (total == 0)
        empty = QStringLiteral("No accounts yet.\nAdd one to scan a setup QR code.");
    else if (_visible().empty())
        empty = QStringLiteral("No accounts match your search.");
    const auto arrangement = wide                ? CardArea::Arrangement::grid
                             : m_query.isEmpty() ? CardArea::Arrangement::reorderableList
                                                 : CardArea::Arrangement::list;
    m_area->display(int(_visible().size()), arrangement, empty);
    if (anchor)
        m_area->scrollToRowOf(*anchor);
}

void HomeScreen::refresh() {
    _redraw();
}

QString HomeScreen::_code(const Account& account, const DateTime& now) {
    // A code only changes with its period's step or the account itself; the once-a-second redraw reuses
    // the last one rather than running the HMAC for every card every second.
    const qint64 factor =
        account.type == OtpType::hotp ? account.counter : totpStep(now.unixMicros(), account.period);
    CodeMemo inputs{account.secret, account.type, account.algorithm, account.digits, factor, {}};
    if (const auto it = m_codes.constFind(&account); it != m_codes.constEnd() && it->sameInputs(inputs))
        return it->code;
    try {
        inputs.code = account.codeAt(now);
    } catch (const std::exception&) {
        // A secret that no longer decodes: the card shows no code.
    }
    // Entries of deleted accounts are dropped now and then; one left over only ever matches inputs that
    // make the same code.
    if (m_codes.size() > 2 * qsizetype(m_vault->accounts.size()) + 64)
        m_codes.clear();
    m_codes.insert(&account, inputs);
    return inputs.code;
}

CardModel HomeScreen::_card(const AccountPtr& account, int position, const DateTime& now, qint64 wholeSeconds,
                            bool inGrid) {
    CardModel model;
    model.account = account;
    model.position = position;
    model.inGrid = inGrid;
    std::tie(model.code, model.secondsLeft) = _time(*account, now, wholeSeconds);
    model.selected = position == m_selected && _visible().size() > 1;
    model.draggable = !inGrid && m_query.isEmpty();

    QPointer<HomeScreen> self(this);
    model.copy = [self, position, account] {
        if (self)
            self->clickCard(position, account);
    };
    model.edit = [self, account] {
        if (self)
            startDetached(self->_edit(account));
    };
    model.showQr = [self, account] {
        if (self)
            startDetached(self->_showQr(account));
    };
    model.remove = [self, account] {
        if (self)
            startDetached(self->_delete(account));
    };
    model.next = [self, account] {
        if (self)
            startDetached(self->_nextHotp(account));
    };
    if (inGrid && m_query.isEmpty()) {
        model.shift = [self, account](int step) {
            if (self)
                startDetached(self->_shift(account, step));
        };
    }
    return model;
}

void HomeScreen::clickCard(int position, const AccountPtr& account) {
    m_selected = position;
    _redraw();
    startDetached(_copy(account));
}

void HomeScreen::copySelected() {
    const auto& visible = _visible();
    if (visible.empty())
        return;
    const int position = std::clamp(m_selected, 0, int(visible.size()) - 1);
    startDetached(_copy(visible[size_t(position)]));
}

void HomeScreen::_move(int step) {
    const auto& visible = _visible();
    if (visible.empty())
        return;
    m_selected = std::clamp(m_selected + step, 0, int(visible.size()) - 1);
    _redraw();
    m_area->ensureVisible(m_selected);
    m_area->announceCurrent();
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
    MessageBar::showMessage(this, QStringLiteral("Couldn't save your accounts: ") + failureText(error));
    watchMessageBar();
}

QCoro::Task<> HomeScreen::_shift(AccountPtr account, int step) {
    QPointer<HomeScreen> self(this);
    const int i = m_vault->positionOf(account);
    const int j = i + step;
    if (i < 0 || j < 0 || j >= int(m_vault->accounts.size()))
        co_return;
    m_vault->moveAccount(i, j);
    _redraw();
    co_await saveVault();
}

QCoro::Task<> HomeScreen::_reorder(int from, int to) {
    const int count = int(m_vault->accounts.size());
    if (from < 0 || to < 0 || from >= count || to >= count || from == to)
        co_return;
    m_vault->moveAccount(from, to);
    _redraw();
    co_await saveVault();
}

QCoro::Task<> HomeScreen::_nextHotp(AccountPtr account) {
    QPointer<HomeScreen> self(this);
    m_vault->advanceCounter(account);
    co_await saveVault();
    if (self)
        self->_redraw();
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
    auto* text =
        new QLabel(QStringLiteral("You will lose this account's codes. Before deleting, turn off "
                                  "two-factor login on that website or make sure you have its backup "
                                  "codes, or you could be locked out."),
                   sheet->card());
    text->setWordWrap(true);
    sheet->body()->addWidget(heading);
    sheet->body()->addWidget(text);
    QHBoxLayout* row = sheet->addButtonRow();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), sheet->card());
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setProperty("variant", "text");
    auto* confirm = new QPushButton(QStringLiteral("Delete"), sheet->card());
    confirm->setObjectName(QStringLiteral("confirm"));
    confirm->setProperty("variant", "destructive");
    row->addWidget(cancel);
    row->addWidget(confirm);
    connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, sheet, &QDialog::accept);
    cancel->setFocus();

    const int result = co_await showModal(sheet);
    if (!self)
        co_return;
    if (result != QDialog::Accepted) {
        keepFocusHere();
        co_return;
    }
    if (m_vault->removeAccount(account)) {
        co_await saveVault();
        if (!self)
            co_return;
    }
    const int count = int(m_vault->accounts.size());
    m_selected = count == 0 ? 0 : std::clamp(m_selected, 0, count - 1);
    _redraw();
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
    if (self)
        self->_redraw();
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
    const auto& visible = _visible();
    const auto it = std::find(visible.begin(), visible.end(), account);
    if (it != visible.end())
        m_selected = int(it - visible.begin());
    _redraw();
    m_area->ensureVisible(m_selected);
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
    QPointer<HomeScreen> self(this);
    co_await navigator->push(page);
    // The page may have added accounts, restored a backup or changed the theme.
    if (self)
        self->_redraw();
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
    _redraw();
}

void HomeScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeWideSearch();
    _redraw();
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
