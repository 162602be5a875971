#include "platform/desktop_services.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QPointer>

#include <QCoroSignal>

namespace veltrin {

namespace {
QCoro::Task<std::optional<QString>> runDialog(QFileDialog* dialog) {
    QPointer<QFileDialog> guard(dialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    const int result = co_await qCoro(dialog, &QDialog::finished);
    if (!guard || result != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        co_return std::nullopt;
    co_return dialog->selectedFiles().first();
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

QCoro::Task<bool> DesktopUrlOpener::open(QUrl url) {
    co_return QDesktopServices::openUrl(url);
}

QCoro::Task<> ClipboardShareSheet::share(QString text) {
    QGuiApplication::clipboard()->setText(text);
    co_return;
}

} // namespace veltrin
