#pragma once

#include "platform/file_panels.h"
#include "platform/share_sheet.h"
#include "platform/url_opener.h"

namespace veltrin {

// Open and save panels: Qt's file dialogs over the active window.
class QtFilePanels final : public FilePanels {
public:
    QCoro::Task<std::optional<QString>> openFile(QString title, QStringList filters) override;
    QCoro::Task<std::optional<QString>> saveFile(QString title, QString suggestedName,
                                                 QStringList filters) override;
    QCoro::Task<std::optional<QString>> chooseFolder(QString title) override;
};

// Opens web pages with the desktop's default browser.
class DesktopUrlOpener final : public UrlOpener {
public:
    QCoro::Task<bool> open(QUrl url) override;
};

// The desktop has no share sheet: a shared text goes to the clipboard.
class ClipboardShareSheet final : public ShareSheet {
public:
    QCoro::Task<> share(QString text) override;
};

} // namespace veltrin
