#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace veltrin {

// A file that could not be written; the message names the file and the system's reason.
class FileError : public std::runtime_error {
public:
    explicit FileError(const QString& message)
        : std::runtime_error(message.toStdString())
        , m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// Writes the file whole: into "<path>.tmp" (created readable and writable by the user only), flushed
// to disk, then renamed over the path in one step, so the path always holds either the old or the new
// contents. Missing parent folders are created readable by the user only. Throws FileError.
void writeFileWhole(const QString& path, QByteArrayView data);

} // namespace veltrin
