#pragma once

#include "core/account.h"
#include "core/date_time.h"
#include "core/vault.h"
#include "ui/pieces.h"

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QHash>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;

namespace veltrin {

class CardArea;
class CountBadge;
struct CardModel;

// The navigation column of the wide layout: the brand, "Accounts" (where the user is), "Add account",
// "Settings" and the footer.
class Sidebar final : public QWidget {
    Q_OBJECT
public:
    Sidebar(std::function<void()> openAdd, std::function<void()> openSettings, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The main screen: every account as a card with its live code, in a grid beside the sidebar on wide
// windows and in a list under a top bar on narrow ones. Cards copy their code on a click; the keyboard
// moves a selection and copies it with Enter.
class HomeScreen final : public QWidget {
    Q_OBJECT
public:
    using Clock = std::function<qint64()>; // microseconds since the Unix epoch

    static constexpr int kWideFrom = 760;

    explicit HomeScreen(std::shared_ptr<Vault> vault, QWidget* parent = nullptr, Clock clock = {});
    ~HomeScreen() override;

    // Redraws at once, for changes made elsewhere (a page that closed, the browser bridge).
    void refresh();
    // Open the add or settings page on this vault above this screen; complete when it closes.
    QCoro::Task<> _add();
    QCoro::Task<> _openSettings();

    int selectedIndex() const { return m_selected; }
    const QString& query() const { return m_query; }
    bool wideLayout() const { return m_wide; }
    CardArea* cardArea() const { return m_area; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const AccountList& _accounts() const;
    const AccountList& _visible() const { return *m_visible; }

    QLineEdit* _search();
    QCoro::Task<> _copy(AccountPtr account);
    void _move(int step);
    QCoro::Task<> _shift(AccountPtr account, int step);
    QCoro::Task<> _nextHotp(AccountPtr account);
    QCoro::Task<> _delete(AccountPtr account);
    QCoro::Task<> _edit(AccountPtr account);
    // The account's code at the time, or empty when its secret no longer decodes.
    QString _code(const Account& account, const DateTime& now);
    // The code and, for a time-based account, the whole seconds left of its period.
    std::pair<QString, std::optional<qint64>> _time(const Account& account, const DateTime& now,
                                                    qint64 wholeSeconds);
    QCoro::Task<> _showQr(AccountPtr account);
    CardModel _card(const AccountPtr& account, int position, const DateTime& now, qint64 wholeSeconds,
                    bool inGrid);

    void _redraw();
    // The once-a-second redraw when only the time changed; false, having done nothing the full redraw
    // would not, when more changed.
    bool _tick();
    void arrange(bool wide);
    void filter();
    void copySelected();
    void focusCard(const AccountPtr& account);
    void keepFocusHere();
    void placeWideSearch();
    void clickCard(int position, const AccountPtr& account);
    QCoro::Task<> _reorder(int from, int to);
    QCoro::Task<> openPage(QWidget* page);
    // Saves the vault. A failed save leaves the change in memory, where the next save picks it up,
    // and tells the user that it is not on disk yet.
    QCoro::Task<> saveVault();
    void showSaveFailure(const std::exception& error);
    void placeFab();
    void watchMessageBar();
    void refreshIcons();

    QWidget* buildWide();
    QWidget* buildNarrow();

    std::shared_ptr<Vault> m_vault;
    Clock m_clock;
    QTimer m_tick;
    int m_selected = 0;
    // The last code of each account and what it was made from.
    struct CodeMemo {
        QString secret;
        OtpType type;
        OtpAlgorithm algorithm;
        qint64 digits;
        qint64 factor; // the counter or the time step
        QString code;
        bool sameInputs(const CodeMemo& o) const {
            return secret == o.secret && type == o.type && algorithm == o.algorithm && digits == o.digits &&
                   factor == o.factor;
        }
    };
    QHash<const Account*, CodeMemo> m_codes;
    QString m_query;
    const AccountList* m_visible = nullptr;
    AccountList m_filtered;
    DateTime m_now;
    qint64 m_wholeSeconds = 0;
    bool m_wide = false;
    bool m_arranged = false;
    bool m_shownOnce = false;

    QStackedLayout* m_pages = nullptr;
    QWidget* m_widePage = nullptr;
    QWidget* m_narrowPage = nullptr;
    QLineEdit* m_search = nullptr;
    QAction* m_searchIcon = nullptr;
    CardArea* m_area = nullptr;
    CountBadge* m_wideBadge = nullptr;
    CountBadge* m_narrowBadge = nullptr;
    QHBoxLayout* m_wideRow = nullptr;
    QWidget* m_wideSearchSlot = nullptr;
    QVBoxLayout* m_wideColumn = nullptr;
    QVBoxLayout* m_narrowColumn = nullptr;
    QWidget* m_narrowSearchSlot = nullptr;
    QWidget* m_narrowGap = nullptr;
    QToolButton* m_settingsButton = nullptr;
    QPushButton* m_fab = nullptr;
    Sidebar* m_sidebar = nullptr;
    QPushButton* m_wideAdd = nullptr;
};

} // namespace veltrin
