#pragma once

#include "core/format_error.h"

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace veltrin {

// A file that could not be written; the message names the file and the system's reason.
class FileError : public AppError {
public:
    using AppError::AppError;
};

// A file that could not be read, and why.
class ReadError final : public FileError {
public:
    enum class Reason {
        failed,   // the system refused: the message names the file and the system's reason
        notAFile, // a folder, a device, a pipe or a socket
        tooLarge, // more bytes than the reader takes
    };
    ReadError(Reason reason, const QString& message)
        : FileError(message)
        , m_reason(reason) {}
    Reason reason() const { return m_reason; }

private:
    Reason m_reason;
};

// Writes the file whole: into "<path>.tmp" (created readable and writable by the user only), flushed
// to disk, then renamed over the path in one step, so the path always holds either the old or the new
// contents. Missing parent folders are created readable by the user only. Throws FileError.
void writeFileWhole(const QString& path, QByteArrayView data);

// Reads a regular file (through links), never more than maxBytes of it. Anything else at the path is
// refused without waiting on it: a pipe with no writer would block for good and a device such as
// /dev/zero never ends, and both report a size of 0. Throws ReadError.
QByteArray readFileBounded(const QString& path, qsizetype maxBytes);

} // namespace veltrin
