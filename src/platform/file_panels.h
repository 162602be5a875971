#pragma once

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

namespace veltrin {

// The system's open and save panels.
class FilePanels {
public:
    virtual ~FilePanels() = default;
    // The chosen file's path, or nothing when the user cancels. Filters as "Pictures (*.png *.jpg)".
    virtual QCoro::Task<std::optional<QString>> openFile(QString title, QStringList filters) = 0;
    // The chosen destination, or nothing when the user cancels.
    virtual QCoro::Task<std::optional<QString>> saveFile(QString title, QString suggestedName,
                                                         QStringList filters) = 0;
    // The chosen folder, or nothing when the user cancels.
    virtual QCoro::Task<std::optional<QString>> chooseFolder(QString title) = 0;
};

} // namespace veltrin
