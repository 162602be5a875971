#include "platform/desktop_services.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QWindow>

#include <QCoroSignal>

namespace veltrin {

namespace {
// Lives in the waiting coroutine's frame, so it outlives the dialog it listens to. QCoro resumes a signal
// await through a queued call bound to the emitter: awaiting the dialog itself would never resume once
// the dialog is deleted (by its window going, or by a close) before that call is delivered.
class PanelOutcome final : public QObject {
    Q_OBJECT
public:
Q_SIGNALS:
    void done();
};

// Once a panel is gone, Qt can be left with the window system's focus on the app's window but no active
// window among its widgets (seen with X11 window managers): keys still arrive, yet the focused field reads
// as unfocused to screen readers and the next panel has no window to sit over. The activation is given
// back to the window the panel was opened over.
void restoreActivation(QWidget* owner) {
    QWindow* window = owner->window()->windowHandle();
    if (QApplication::activeWindow() || !window || window != QGuiApplication::focusWindow())
        return;
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QApplication::setActiveWindow(owner->window());
    QT_WARNING_POP
}

QCoro::Task<std::optional<QString>> runDialog(QFileDialog* dialog) {
    PanelOutcome outcome;
    std::optional<QString> chosen;
    QObject::connect(dialog, &QFileDialog::filesSelected, &outcome, [&chosen](const QStringList& files) {
        if (!files.isEmpty())
            chosen = files.first();
    });
    QObject::connect(dialog, &QDialog::finished, &outcome, &PanelOutcome::done);
    // A panel taken down with its window counts as cancelled.
    QObject::connect(dialog, &QObject::destroyed, &outcome, &PanelOutcome::done);
    QPointer<QFileDialog> guard(dialog);
    QPointer<QWidget> owner(dialog->parentWidget());
    dialog->open();
    // Named: GCC 12 destroys temporaries inside a co_await expression twice.
    auto closed = qCoro(&outcome, &PanelOutcome::done);
    co_await closed;
    // Deleted only now that the choice has been read; later emissions reach nobody.
    if (guard) {
        QObject::disconnect(guard, nullptr, &outcome, nullptr);
        if (owner)
            QObject::connect(guard, &QObject::destroyed, owner, [owner] {
                QTimer::singleShot(0, owner, [owner] { restoreActivation(owner); });
            });
        guard->deleteLater();
    }
    co_return std::optional<QString>(chosen);
}
} // namespace

QCoro::Task<std::optional<QString>> QtFilePanels::openFile(QString title, QStringList filters) {
    auto* dialog = new QFileDialog(QApplication::activeWindow(), title, QDir::homePath());
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilters(filters);
    return runDialog(dialog);
}

QCoro::Task<std::optional<QString>> QtFilePanels::saveFile(QString title, QString suggestedName,
                                                           QStringList filters) {
    auto* dialog = new QFileDialog(QApplication::activeWindow(), title, QDir::homePath());
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilters(filters);
    dialog->selectFile(suggestedName);
    return runDialog(dialog);
}

QCoro::Task<std::optional<QString>> QtFilePanels::chooseFolder(QString title) {
    auto* dialog = new QFileDialog(QApplication::activeWindow(), title, QDir::homePath());
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    return runDialog(dialog);
}

QCoro::Task<bool> DesktopUrlOpener::open(QUrl url) {
#if defined(Q_OS_LINUX)
    // The desktop's opener, started as Qt would start it, but with its output dropped: without a browser
    // it prints its complaint ("Unable to detect a web browser…") into the app's error output, where the
    // app writes nothing else. The link is one argument of its own, never read by a shell.
    QProcess opener;
    opener.setProgram(QStringLiteral("xdg-open"));
    opener.setArguments({QString::fromUtf8(url.toEncoded())});
    opener.setStandardOutputFile(QProcess::nullDevice());
    opener.setStandardErrorFile(QProcess::nullDevice());
    co_return opener.startDetached();
#else
    co_return QDesktopServices::openUrl(url);
#endif
}

QCoro::Task<> ClipboardShareSheet::share(QString text) {
    QGuiApplication::clipboard()->setText(text);
    co_return;
}

} // namespace veltrin

#include "desktop_services.moc"
