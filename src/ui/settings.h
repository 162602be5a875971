#pragma once

#include "core/vault.h"
#include "ui/page.h"

#include <QDateTime>
#include <QStringList>
#include <QTimer>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;

namespace veltrin {

class ListRow;
class Switch;
class ThemeSwatch;

// Everything that is not an account: the theme, the app lock, the browser bridge and its paired
// browsers, backups and exports, and facts about the app. It keeps no copy of any setting: every draw
// reads the vault's settings, the theme choice and the running bridge.
class SettingsScreen final : public Page {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>; // local time

    explicit SettingsScreen(std::shared_ptr<Vault> vault, QWidget* parent = nullptr, Clock clock = {});

    QCoro::Task<> _setLock(bool value);
    QCoro::Task<> _pickTheme(QString key);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Reads everything the page shows again.
    void redraw();
    void showTime();
    QWidget* section(QVBoxLayout* column, const QString& heading);
    void drawBridge();
    void buildAutoBackupRows(QWidget* box);
    void drawAutoBackups();
    QCoro::Task<> _moveAutoBackups();
    QCoro::Task<> _turnOffAutoBackups();
    void showAboutBox();
    QCoro::Task<> unpair(QString origin);
    QCoro::Task<> openAboutQuessa();
    // Saves, or puts the setting back as it was and says why the change did not stick.
    QCoro::Task<bool> saveSetting(Setting which, Json previous);

    std::shared_ptr<Vault> m_vault;
    Clock m_clock;
    QTimer m_tick;
    QList<ThemeSwatch*> m_swatches;
    Switch* m_lock = nullptr;
    // While new lock settings are being saved, the switch keeps showing the stored one: a redraw would
    // otherwise show a new one before it is on disk.
    int m_lockSaves = 0;
    QVBoxLayout* m_bridgeRows = nullptr;
    // What the bridge rows show, so a redraw rebuilds them only when it changed.
    std::optional<std::pair<std::optional<quint16>, QStringList>> m_bridgeDrawn;
    ListRow* m_time = nullptr;
    ListRow* m_autoBackupRow = nullptr;
    Switch* m_autoBackup = nullptr;
    ListRow* m_backupFolderRow = nullptr;
    ListRow* m_backupPassphraseRow = nullptr;
    // What shows only while automatic backups are on.
    QList<QWidget*> m_autoBackupOnly;
};

} // namespace veltrin
