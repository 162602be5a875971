#pragma once

#include "core/account.h"
#include "core/vault.h"
#include "ui/pieces.h"

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <utility>

class QBoxLayout;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;

namespace veltrin {

class AccountListModel;
class CardArea;
class CountBadge;
enum class CardRequest;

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
// moves a selection and copies it with Enter. What a card asks for (copy, edit, delete, show as QR,
// next code, move) is done here, with its dialog and its save.
class HomeScreen final : public QWidget {
    Q_OBJECT
public:
    using Clock = std::function<qint64()>; // microseconds since the Unix epoch

    static constexpr int kWideFrom = 760;
    static constexpr qint64 kBackupReminderAfter = 30LL * 24 * 3600 * 1'000'000; // microseconds

    explicit HomeScreen(std::shared_ptr<Vault> vault, QWidget* parent = nullptr, Clock clock = {});
    ~HomeScreen() override;

    // Open the add or settings page on this vault above this screen; complete when it closes.
    QCoro::Task<> _add();
    QCoro::Task<> _openSettings();

    int selectedIndex() const;
    const QString& query() const;
    bool wideLayout() const { return m_wide; }
    CardArea* cardArea() const { return m_area; }
    AccountListModel* listModel() const { return m_model; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* _search();
    void cardRequested(CardRequest what, const AccountPtr& account);
    QCoro::Task<> _copy(AccountPtr account);
    QCoro::Task<> _reorder(int from, int to);
    QCoro::Task<> _nextHotp(AccountPtr account);
    QCoro::Task<> _delete(AccountPtr account);
    QCoro::Task<> _edit(AccountPtr account);
    QCoro::Task<> _showQr(AccountPtr account);

    // The count and what depends on it, after the list changed.
    void listChanged();
    // The layout for the width: the grid from kWideFrom on, else the list.
    void arrangeForWidth();
    void arrange(bool wide);
    void focusCard(const AccountPtr& account);
    void keepFocusHere();
    void placeWideSearch();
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
    // The lasting notice above the accounts while automatic backups fail, with its remedies; or, with
    // them off and no backup made for kBackupReminderAfter, a quiet reminder to make one.
    QWidget* buildBackupNotice();
    void showBackupNotice();
    bool backupReminderDue() const;
    void placeNoticeButtons();

    std::shared_ptr<Vault> m_vault;
    Clock m_clock;
    AccountListModel* m_model;
    QTimer m_tick;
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
    QWidget* m_backupNotice = nullptr;
    QLabel* m_backupNoticeText = nullptr;
    QWidget* m_failureIcon = nullptr;
    QWidget* m_reminderIcon = nullptr;
    QList<QPushButton*> m_noticeButtons;
    QBoxLayout* m_noticeButtonRow = nullptr;
};

} // namespace veltrin
