#include "ui/backup_ui.h"

#include "core/async.h"
#include "core/auto_backup.h"
#include "core/backup.h"
#include "core/file_io.h"
#include "core/format_error.h"
#include "core/google_migration.h"
#include "core/other_apps.h"
#include "core/otpauth_uri.h"
#include "core/text.h"
#include "platform/services.h"
#include "ui/accessible_click.h"
#include "ui/field.h"
#include "ui/icons.h"
#include "ui/list_row.h"
#include "ui/message_bar.h"
#include "ui/modal_sheet.h"
#include "ui/pieces.h"
#include "ui/spinner.h"
#include "ui/theme.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace veltrin {

namespace {
// A sheet that only its owner closes (neither Escape nor a click outside it), unless it offers Cancel.
class BusySheet final : public ModalSheet {
public:
    BusySheet(QWidget* parent, const QString& message, bool cancellable)
        : ModalSheet(parent, false)
        , m_cancellable(cancellable) {
        auto* row = new QHBoxLayout;
        row->setSpacing(16);
        row->addWidget(new Spinner(card(), 28));
        row->addWidget(new QLabel(message, card()), 1);
        body()->addLayout(row);
        setAccessibleName(message);
        if (cancellable) {
            auto* cancel = variantButton(QStringLiteral("Cancel"), "text", card());
            addButtonRow()->addWidget(cancel);
            connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        }
    }
    void finish() {
        m_finishing = true;
        accept();
    }

protected:
    void reject() override {
        if (m_finishing || m_cancellable)
            ModalSheet::reject();
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (m_cancellable || event->key() != Qt::Key_Escape)
            ModalSheet::keyPressEvent(event);
    }

private:
    bool m_cancellable;
    bool m_finishing = false;
};

template <typename T> struct BusyOutcome {
    std::optional<T> result;
    std::exception_ptr failure;
};

// Runs the work to its end, whether or not anyone still waits for it, and closes the sheet if it is open.
template <typename T>
QCoro::Task<> runBusyWork(std::shared_ptr<BusyOutcome<T>> outcome, std::function<QCoro::Task<T>()> work,
                          QPointer<BusySheet> sheet) {
    try {
        auto running = work();
        outcome->result = co_await running;
    } catch (...) {
        outcome->failure = std::current_exception();
    }
    if (sheet)
        sheet->finish();
}

// Shows a busy sheet with the message while the work runs. With cancellable, the sheet's Cancel (or
// Escape) stops the waiting at once and gives nothing; the work runs on to its end on its own and what it
// gives is dropped, so it must touch no screen. Nothing also when the screen goes meanwhile.
template <typename T>
QCoro::Task<std::optional<T>> busyOrCancelled(QWidget* screen, QString message, bool cancellable,
                                              std::function<QCoro::Task<T>()> work) {
    QPointer<BusySheet> sheet = new BusySheet(screen, message, cancellable);
    // Opened before the work starts, so that work done at once still finds the sheet open to close.
    auto showing = showModal(sheet);
    auto outcome = std::make_shared<BusyOutcome<T>>();
    runBusyWork<T>(outcome, std::move(work), sheet);
    const int closed = co_await showing;
    if (closed != QDialog::Accepted)
        co_return std::nullopt;
    if (outcome->failure)
        std::rethrow_exception(outcome->failure);
    co_return std::move(outcome->result);
}

// The same without Cancel: the work's result, also when the screen went meanwhile.
template <typename T>
QCoro::Task<T> busy(QWidget* screen, QString message, std::function<QCoro::Task<T>()> work) {
    QPointer<BusySheet> sheet = new BusySheet(screen, message, false);
    sheet->open();
    std::exception_ptr failure;
    std::optional<T> result;
    try {
        auto running = work();
        result = co_await running;
    } catch (...) {
        failure = std::current_exception();
    }
    if (sheet) {
        sheet->finish();
        sheet->deleteLater();
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(*result);
}

QString filterFor(const QString& fileType) {
    if (fileType == u"text/plain")
        return QStringLiteral("Text files (*.txt)");
    return QStringLiteral("Veltrin Auth backups (*.veltrinauth)");
}

// The most lines a confirmation lists of each kind: enough to see what a file holds, while a long list
// would only take seconds to lay out.
constexpr qsizetype kListedLines = 200;

// The lines as a bulleted list, at most kListedLines of them, then how many more of the total there are.
QString bulleted(const QStringList& lines, qsizetype total) {
    QString text;
    for (qsizetype i = 0; i < qMin(lines.size(), kListedLines); ++i)
        text += (i == 0 ? QStringLiteral("• ") : QStringLiteral("\n• ")) + lines[i];
    if (total > kListedLines)
        text += QStringLiteral("\n…and %L1 more.").arg(total - kListedLines);
    return text;
}

QString bulleted(const QStringList& lines) {
    return bulleted(lines, lines.size());
}

// Lines of an import's confirmation, one for each account read.
QString googleLines(const std::vector<Account>& accounts) {
    QStringList lines;
    for (qsizetype i = 0; i < qMin(qsizetype(accounts.size()), kListedLines); ++i) {
        const Account& a = accounts[size_t(i)];
        QString line = a.issuer.isEmpty() ? a.label : a.issuer;
        if (!a.issuer.isEmpty() && !a.label.isEmpty())
            line += QStringLiteral(" (") + a.label + u')';
        lines << line;
    }
    return bulleted(lines, qsizetype(accounts.size()));
}

// The lines of an import's confirmation, scrolling past a few hundred pixels.
void addScrollingList(ModalSheet* sheet, const QString& lines) {
    auto* list = wrappedLabel(lines, nullptr);
    auto* scroll = new QScrollArea(sheet->card());
    // Not a Tab stop of its own: Tab goes to the controls inside, and the area scrolls them into view.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(list);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The list lies on the dialog's card, not on a box of its own.
    scroll->viewport()->setAutoFillBackground(false);
    list->setAutoFillBackground(false);
    scroll->setMaximumHeight(260);
    scroll->setMinimumHeight(qMin(260, list->sizeHint().height() + 4));
    sheet->body()->addWidget(scroll);
}

} // namespace

void _say(QWidget* screen, const QString& message) {
    if (screen)
        MessageBar::showMessage(screen, message);
}

QString _today() {
    return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
}

QCoro::Task<std::optional<QString>> _askPassphrase(QWidget* screen, bool choosingNew, QString title,
                                                   QString fieldLabel) {
    auto* sheet = new ModalSheet(screen);
    if (title.isEmpty())
        title =
            choosingNew ? QStringLiteral("Choose a backup passphrase") : QStringLiteral("Backup passphrase");
    sheet->setTitle(title);
    if (choosingNew)
        sheet->body()->addWidget(
            wrappedLabel(QStringLiteral("You'll need this to restore the backup. Nobody, "
                                        "including us, can recover it if you forget it. Write "
                                        "it down somewhere safe."),
                         sheet->card()));
    auto* fields = new QVBoxLayout;
    fields->setSpacing(6);
    sheet->body()->addLayout(fields);
    QLineEdit* first = addLabelledField(fields, sheet->card(),
                                        fieldLabel.isEmpty() ? QStringLiteral("Passphrase") : fieldLabel);
    first->setEchoMode(QLineEdit::Password);
    QLineEdit* second = nullptr;
    if (choosingNew) {
        second = addLabelledField(fields, sheet->card(), QStringLiteral("Type it again"));
        second->setEchoMode(QLineEdit::Password);
    }
    auto* error = wrappedLabel(QString(), sheet->card());
    error->setObjectName(QStringLiteral("errorText"));
    error->setProperty("error", true);
    error->hide();
    sheet->body()->addWidget(error);

    auto* row = sheet->addButtonRow();
    auto* cancel = variantButton(QStringLiteral("Cancel"), "text", sheet->card());
    auto* ok = variantButton(QStringLiteral("OK"), "filled", sheet->card());
    ok->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(ok);
    QObject::connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, sheet, [=] {
        const QString text = first->text();
        QString problem;
        if (choosingNew && text.size() < 8)
            problem = QStringLiteral("Use at least 8 characters. A few random words works well.");
        else if (choosingNew && text != second->text())
            problem = QStringLiteral("The two passphrases don't match.");
        else if (text.isEmpty())
            problem = fieldLabel.isEmpty() ? QStringLiteral("Type the passphrase.")
                                           : QStringLiteral("Type the %1.").arg(fieldLabel.toLower());
        if (problem.isEmpty()) {
            sheet->accept();
            return;
        }
        showAlert(error, problem);
    });
    first->setFocus();

    QPointer<QLineEdit> field(first);
    const int result = co_await showModal(sheet);
    if (result != QDialog::Accepted || !field)
        co_return std::nullopt;
    co_return field->text();
}

QCoro::Task<QString> _busyText(QWidget* screen, QString message, std::function<QCoro::Task<QString>()> work) {
    return busy<QString>(screen, std::move(message), std::move(work));
}

QCoro::Task<AccountList> _busyAccounts(QWidget* screen, QString message,
                                       std::function<QCoro::Task<AccountList>()> work) {
    return busy<AccountList>(screen, std::move(message), std::move(work));
}

QCoro::Task<bool> _deliver(QString fileName, QByteArray bytes, QString fileType) {
    // Calls with temporaries are statements of their own: GCC 12 mishandles them inside co_await.
    auto asking =
        Services::instance().filePanels().saveFile(QStringLiteral("Save"), fileName, {filterFor(fileType)});
    const std::optional<QString> path = co_await asking;
    if (!path)
        co_return false;
    // Written whole and readable by the user only: a plain export holds every secret in the clear.
    writeFileWhole(*path, bytes);
    co_return true;
}

QCoro::Task<> exportBackupFlow(QWidget* screen_, std::shared_ptr<Vault> vault) {
    QPointer<QWidget> screen(screen_);
    if (vault->accounts.empty()) {
        _say(screen, QStringLiteral("There are no accounts to back up yet."));
        co_return;
    }
    const std::optional<QString> passphrase = co_await _askPassphrase(screen, true);
    if (!passphrase || !screen)
        co_return;
    const AccountList accounts = vault->accounts;
    const QString secret = *passphrase;
    auto encrypting = _busyText(screen, QStringLiteral("Encrypting backup…"),
                                [accounts, secret] { return exportBackup(accounts, secret); });
    const QString text = co_await encrypting;
    if (!screen)
        co_return;
    bool saved = false;
    try {
        auto delivering =
            _deliver(QStringLiteral("Veltrin Auth backup ") + _today() + QStringLiteral(".veltrinauth"),
                     text.toUtf8(), QStringLiteral("application/octet-stream"));
        saved = co_await delivering;
    } catch (const std::exception& e) {
        // The chosen place could not be written: say so rather than nothing.
        _say(screen, QStringLiteral("Couldn't save: ") + errorMessage(e));
        co_return;
    }
    // Closed meanwhile (another vault opened), the old vault is not saved over the new one's file.
    if (!saved || !screen)
        co_return;
    _say(screen, QStringLiteral("Backup of %1 accounts saved.").arg(accounts.size()));
    // Remembered for the reminder to make one; not worth a word when it cannot be saved.
    vault->setSetting(Setting::lastBackup, DateTime::nowUtc().toIso().toStdString());
    try {
        co_await vault->save();
    } catch (const std::exception&) {
    }
}

QCoro::Task<> turnOnAutoBackupsFlow(QWidget* screen_, bool newPassphraseOnly) {
    QPointer<QWidget> screen(screen_);
    QPointer<AutoBackups> backups(activeAutoBackups());
    if (!backups)
        co_return;
    QString folder = backups->folder();
    if (!newPassphraseOnly) {
        auto choosing = Services::instance().filePanels().chooseFolder(
            QStringLiteral("Choose a folder for automatic backups"));
        const std::optional<QString> chosen = co_await choosing;
        if (!screen || !backups || !chosen)
            co_return;
        folder = *chosen;
    }
    auto asking = _askPassphrase(screen, true, QStringLiteral("Passphrase for automatic backups"));
    const std::optional<QString> passphrase = co_await asking;
    if (!screen || !backups || !passphrase)
        co_return;
    try {
        auto turning =
            _busyText(screen, QStringLiteral("Writing the first backup…"),
                      [backups, folder, secret = *passphrase] { return backups->turnOn(folder, secret); });
        co_await turning;
        _say(screen,
             (newPassphraseOnly ? QStringLiteral("Backups now open with the new passphrase. The first "
                                                 "one is in ")
                                : QStringLiteral("Automatic backups are on. The first one is in ")) +
                 QDir::toNativeSeparators(folder) + u'.');
    } catch (const std::exception& e) {
        _say(screen, QStringLiteral("Couldn't turn on automatic backups: ") + errorMessage(e));
    }
}

namespace {
// The newest automatic backups, offered before the open panel: the one chosen, an empty text for
// "Choose another file…", or nothing when cancelled.
QCoro::Task<std::optional<QString>> offerBackups(QWidget* screen, QStringList paths) {
    auto* sheet = new ModalSheet(screen);
    sheet->setObjectName(QStringLiteral("offeredBackups"));
    sheet->setTitle(QStringLiteral("Restore from backup"));
    // They share one folder, named once; each row reads its time and its file's name.
    const QString folder = QDir::toNativeSeparators(QFileInfo(paths.value(0)).absolutePath());
    const QString heading = QStringLiteral("Your newest automatic backups, in %1:");
    QLabel* label = wrappedLabel(heading.arg(breakablePath(folder)), sheet->card());
    label->setAccessibleName(heading.arg(folder));
    sheet->body()->addWidget(label);
    auto chosen = std::make_shared<QString>();
    for (const QString& path : paths) {
        const QString name = QFileInfo(path).fileName();
        const std::optional<QDateTime> time = AutoBackups::timeOf(name);
        auto* row = new ListRow(Icon::backup,
                                time ? QLocale().toString(time->toLocalTime(), QLocale::LongFormat) : name,
                                breakablePath(name), sheet->card());
        row->setAccessibleDescription(QDir::toNativeSeparators(path));
        row->setObjectName(QStringLiteral("offeredBackup"));
        QObject::connect(row, &QAbstractButton::clicked, sheet, [sheet, chosen, path] {
            *chosen = path;
            sheet->accept();
        });
        sheet->body()->addWidget(row);
    }
    auto* row = sheet->addButtonRow();
    auto* cancel = variantButton(QStringLiteral("Cancel"), "text", sheet->card());
    auto* other = variantButton(QStringLiteral("Choose another file…"), "outlined", sheet->card());
    row->addWidget(cancel);
    row->addWidget(other);
    QObject::connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
    QObject::connect(other, &QPushButton::clicked, sheet, &QDialog::accept);
    auto showing = showModal(sheet);
    if (co_await showing != QDialog::Accepted)
        co_return std::nullopt;
    co_return QString(*chosen);
}
} // namespace

QCoro::Task<std::optional<AccountList>> pickAndOpenBackup(QWidget* screen_, QStringList offered) {
    QPointer<QWidget> screen(screen_);
    std::optional<QString> path;
    if (!offered.isEmpty()) {
        auto offering = offerBackups(screen, offered);
        path = co_await offering;
        if (!path || !screen)
            co_return std::nullopt;
    }
    if (!path || path->isEmpty()) {
        auto choosing = Services::instance().filePanels().openFile(QStringLiteral("Choose a backup"),
                                                                   {QStringLiteral("All files (*)")});
        path = co_await choosing;
    }
    if (!path || !screen)
        co_return std::nullopt;
    QString text;
    try {
        // Off the window's thread, and only a regular file of a backup's size: a pipe or a device picked
        // by mistake is refused rather than waited on or read without end.
        const QString picked = *path;
        auto reading =
            onWorker([picked] { return decodeUtf8Strict(readFileBounded(picked, kMaxBackupFileSize)); });
        text = co_await reading;
    } catch (const std::exception&) {
        if (!screen)
            co_return std::nullopt;
        _say(screen, QStringLiteral("That file isn't a Veltrin Auth backup."));
        co_return std::nullopt;
    }
    for (;;) {
        if (!screen)
            co_return std::nullopt;
        const std::optional<QString> passphrase = co_await _askPassphrase(screen, false);
        if (!passphrase || !screen)
            co_return std::nullopt;
        try {
            const QString secret = *passphrase;
            auto unlocking = _busyAccounts(screen, QStringLiteral("Unlocking backup…"),
                                           [text, secret] { return importBackup(text, secret); });
            AccountList accounts = co_await unlocking;
            co_return AccountList(accounts);
        } catch (const BackupException& e) {
            if (!screen)
                co_return std::nullopt;
            _say(screen, e.message());
            if (!e.message().startsWith(QStringLiteral("Wrong passphrase")))
                co_return std::nullopt;
        }
    }
}

QCoro::Task<> importBackupFlow(QWidget* screen_, std::shared_ptr<Vault> vault) {
    QPointer<QWidget> screen(screen_);
    const std::optional<AccountList> accounts = co_await pickAndOpenBackup(screen);
    if (accounts && screen)
        co_await _mergeAndReport(screen, vault, *accounts);
}

QCoro::Task<> _mergeAndReport(QWidget* screen_, std::shared_ptr<Vault> vault, AccountList accounts,
                              QString afterword) {
    QPointer<QWidget> screen(screen_);
    // Merged into a copy of the list, then the new ones appended to the vault's in the same order.
    AccountList merged = vault->accounts;
    const MergeResult counts = mergeAccounts(merged, accounts);
    vault->addAccounts(AccountList(merged.begin() + qsizetype(vault->accounts.size()), merged.end()));
    try {
        co_await vault->save();
    } catch (const std::exception& e) {
        // The accounts stay in the list, but they are not on disk: say so instead of reporting success.
        _say(screen, QStringLiteral("Couldn't save: ") + errorMessage(e));
        co_return;
    }
    if (!screen)
        co_return;
    QString report = counts.skipped != 0 ? QStringLiteral("Imported %1, skipped %2 already in your list.")
                                               .arg(counts.added)
                                               .arg(counts.skipped)
                                         : QStringLiteral("Imported %1.").arg(counts.added);
    if (!afterword.isEmpty())
        report += u' ' + afterword;
    _say(screen, report);
}

QCoro::Task<> exportPlainFlow(QWidget* screen_, std::shared_ptr<Vault> vault) {
    QPointer<QWidget> screen(screen_);
    if (vault->accounts.empty()) {
        _say(screen, QStringLiteral("There are no accounts to export yet."));
        co_return;
    }
    auto* sheet = new ModalSheet(screen);
    auto* icon = new IconView(Icon::warning, 36, &Palette::red, sheet->card());
    sheet->body()->addWidget(icon, 0, Qt::AlignLeft);
    sheet->setTitle(QStringLiteral("Export unencrypted?"));
    // The title goes first; the icon sits above it.
    sheet->body()->removeWidget(icon);
    sheet->body()->insertWidget(0, icon, 0, Qt::AlignLeft);
    sheet->body()->addWidget(wrappedLabel(
        QStringLiteral(
            "This saves every setup key as plain text, for moving to another authenticator app. Anyone who "
            "gets this file can make your login codes. Import it, then delete it straight away. For a "
            "normal backup, use \"Export backup\" instead."),
        sheet->card()));
    auto asking = confirm(sheet, QStringLiteral("I understand, export"), "destructive");
    const bool go = co_await asking;
    if (!go || !screen)
        co_return;
    QString text;
    for (const AccountPtr& a : vault->accounts)
        text += toOtpauthUri(*a) + u'\n';
    try {
        auto delivering =
            _deliver(QStringLiteral("Veltrin Auth setup links ") + _today() + QStringLiteral(".txt"),
                     text.toUtf8(), QStringLiteral("text/plain"));
        co_await delivering;
    } catch (const std::exception& e) {
        _say(screen, QStringLiteral("Couldn't save: ") + errorMessage(e));
    }
}

QCoro::Task<> importGoogleFlow(QWidget* screen_, std::shared_ptr<Vault> vault, QString link) {
    QPointer<QWidget> screen(screen_);
    std::vector<Account> read;
    try {
        read = parseGoogleMigration(link);
    } catch (const FormatError& e) {
        _say(screen, e.message());
        co_return;
    }
    auto* sheet = new ModalSheet(screen);
    sheet->setTitle(QStringLiteral("Import %1 from Google Authenticator?").arg(read.size()));
    addScrollingList(sheet, googleLines(read));
    sheet->body()->addWidget(wrappedLabel(
        QStringLiteral("If Google Authenticator showed more than one QR code, scan each of them."),
        sheet->card()));
    auto asking = confirm(sheet, QStringLiteral("Import"));
    const bool go = co_await asking;
    if (!go || !screen)
        co_return;
    AccountList accounts;
    for (Account& a : read)
        accounts.push_back(std::make_shared<Account>(std::move(a)));
    co_await _mergeAndReport(screen, vault, std::move(accounts));
}

QCoro::Task<> importOtherAppFlow(QWidget* screen_, std::shared_ptr<Vault> vault) {
    QPointer<QWidget> screen(screen_);
    auto choosing = Services::instance().filePanels().openFile(QStringLiteral("Import from another app"),
                                                               {QStringLiteral("All files (*)")});
    const std::optional<QString> path = co_await choosing;
    if (!path || !screen)
        co_return;
    // Read and recognised on a worker: a file may be large, or not a file at all.
    const QString picked = *path;
    std::optional<OtherAppExport> file;
    try {
        auto recognising =
            busyOrCancelled<OtherAppExport>(screen, QStringLiteral("Opening the export…"), true, [picked] {
                return onWorker([picked] { return recogniseOtherAppFile(picked); });
            });
        file = co_await recognising;
    } catch (const FormatError& e) {
        _say(screen, e.message());
        co_return;
    }
    if (!file || !screen)
        co_return;

    // Read, after the file's password where it has one; a wrong password asks again, as a backup does.
    std::optional<OtherAppEntries> read;
    while (!read) {
        QString password;
        if (file->encrypted) {
            auto asking = _askPassphrase(screen, false, file->app + QStringLiteral(" password"),
                                         QStringLiteral("Password"));
            const std::optional<QString> typed = co_await asking;
            if (!typed || !screen)
                co_return;
            password = *typed;
        }
        try {
            auto opening = busyOrCancelled<OtherAppEntries>(
                screen, QStringLiteral("Opening the export…"), true,
                [file = *file, password] { return readOtherAppExport(file, password); });
            read = co_await opening;
            // Cancelled, or the screen went.
            if (!read)
                co_return;
        } catch (const WrongPassword& e) {
            _say(screen, e.message());
        } catch (const FormatError& e) {
            _say(screen, e.message());
            co_return;
        }
        if (!screen)
            co_return;
    }

    const qsizetype leftOut = read->unsupported.size() + read->unreadable.size();
    if (read->accounts.empty()) {
        // Said as what it is, never as "Imported 0.".
        _say(screen,
             leftOut == 0
                 ? QStringLiteral("There are no accounts in that file.")
                 : QStringLiteral("Nothing in that file can be imported: %1.").arg(_leftOutText(*read)));
        co_return;
    }

    auto* sheet = new ModalSheet(screen);
    // A file of links may come from any app: it is named as what it is.
    sheet->setTitle(file->format == OtherAppExport::Format::links
                        ? QStringLiteral("Import %1 from a list of setup links?").arg(read->accounts.size())
                        : QStringLiteral("Import %1 from %2?").arg(read->accounts.size()).arg(file->app));
    QString lines = googleLines(read->accounts);
    if (!read->unsupported.isEmpty())
        lines += QStringLiteral("\n\nLeft out, not supported here:\n") + bulleted(read->unsupported);
    if (!read->unreadable.isEmpty())
        lines += QStringLiteral("\n\nLeft out, unreadable:\n") + bulleted(read->unreadable);
    addScrollingList(sheet, lines);
    auto asking = confirm(sheet, QStringLiteral("Import"));
    const bool go = co_await asking;
    if (!go || !screen)
        co_return;

    AccountList accounts;
    for (Account& a : read->accounts)
        accounts.push_back(std::make_shared<Account>(std::move(a)));
    // Named before the call: GCC 12 destroys a temporary made in a co_await's full expression (here the
    // conditional's string) a second time when the coroutine it was passed to ends.
    const QString afterword =
        leftOut != 0 ? QStringLiteral("Left out: %1.").arg(_leftOutText(*read)) : QString();
    auto merging = _mergeAndReport(screen, vault, std::move(accounts), afterword);
    co_await merging;
}

QString _leftOutText(const OtherAppEntries& read) {
    // Each kind with the first few of its entries named, as the confirmation listed them.
    static constexpr qsizetype kNamed = 3;
    const auto named = [](const QStringList& entries, bool withReason) {
        QStringList names;
        for (qsizetype i = 0; i < qMin(entries.size(), kNamed); ++i) {
            // An unreadable entry's line is its name, then why.
            const QString& entry = entries[i];
            names << (withReason ? entry.left(entry.indexOf(QStringLiteral(": "))) : entry);
        }
        if (entries.size() > kNamed)
            names << QStringLiteral("%L1 more").arg(entries.size() - kNamed);
        return names.join(QStringLiteral("; "));
    };
    QStringList parts;
    if (!read.unsupported.isEmpty())
        parts << QStringLiteral("%1 not supported here (%2)")
                     .arg(read.unsupported.size())
                     .arg(named(read.unsupported, false));
    if (!read.unreadable.isEmpty())
        parts << QStringLiteral("%1 unreadable (%2)")
                     .arg(read.unreadable.size())
                     .arg(named(read.unreadable, true));
    return parts.join(QStringLiteral(", "));
}

} // namespace veltrin
