#include "core/file_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrin {

namespace {
[[noreturn]] void fail(const QString& path, int error) {
    throw FileError(QStringLiteral("Couldn't write %1: %2")
                        .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(error))));
}

void syncDirectory(const QString& dir) {
    // Makes the rename itself durable; a directory that cannot be opened this way is not an error.
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}
} // namespace

void writeFileWhole(const QString& path, QByteArrayView data) {
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir))
        fail(dir, errno ? errno : EACCES);

    const QString tmp = path + QStringLiteral(".tmp");
    const QByteArray tmpName = QFile::encodeName(tmp);
    const int fd = ::open(tmpName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        fail(tmp, errno);
    // A stale file from an earlier, interrupted write keeps its old mode otherwise.
    ::fchmod(fd, 0600);
    const char* p = data.data();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            fail(tmp, error);
        }
        p += n;
        left -= n;
    }
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        fail(tmp, error);
    }
    if (::close(fd) != 0)
        fail(tmp, errno);
    if (::rename(tmpName.constData(), QFile::encodeName(path).constData()) != 0)
        fail(path, errno);
    syncDirectory(dir);
}

} // namespace veltrin
