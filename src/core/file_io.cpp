#include "core/file_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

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

// Creates the missing folders of dir, each readable by the user only: they hold the app's own files
// (another user swapping in an older vault would roll counters back or bring an unpaired browser back),
// and the umask must not widen that. Folders that exist are left as they are.
void makeFolders(const QString& dir) {
    if (QFileInfo::exists(dir))
        return;
    const QString parent = QFileInfo(dir).absolutePath();
    if (parent != dir)
        makeFolders(parent);
    const QByteArray name = QFile::encodeName(dir);
    if (::mkdir(name.constData(), 0700) != 0) {
        if (errno == EEXIST)
            return;
        fail(dir, errno);
    }
    if (::chmod(name.constData(), 0700) != 0)
        fail(dir, errno);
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
    makeFolders(dir);

    const QString tmp = path + QStringLiteral(".tmp");
    const QByteArray tmpName = QFile::encodeName(tmp);
    // The temporary file is always a new one: whatever sits at its name (a file left by an interrupted
    // write, or a link planted to make us write elsewhere) is removed, not followed, and a name taken
    // again meanwhile fails the save rather than being opened.
    if (::unlink(tmpName.constData()) != 0 && errno != ENOENT)
        fail(tmp, errno);
    const int fd = ::open(tmpName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        fail(tmp, errno);
    // The umask can only narrow the mode; this makes it exactly the user's.
    if (::fchmod(fd, 0600) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(tmpName.constData());
        fail(tmp, error);
    }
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

QByteArray readFileBounded(const QString& path, qsizetype maxBytes) {
    const QString shown = QDir::toNativeSeparators(path);
    const auto failed = [&shown](int error) {
        return ReadError(ReadError::Reason::failed,
                         QStringLiteral("Couldn't read %1: %2")
                             .arg(shown, QString::fromLocal8Bit(std::strerror(error))));
    };
    // Without O_NONBLOCK, opening a pipe waits for a writer; the check below refuses the pipe anyway.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw failed(errno);
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw failed(errno);
    if (!S_ISREG(info.st_mode))
        throw ReadError(ReadError::Reason::notAFile, QStringLiteral("%1 isn't a file.").arg(shown));
    const auto tooLarge = [&shown] {
        return ReadError(ReadError::Reason::tooLarge, QStringLiteral("%1 is too large.").arg(shown));
    };
    if (info.st_size > maxBytes)
        throw tooLarge();

    // The size is only a first guess: the file may grow while it is read, and one byte past the limit is
    // enough to know.
    QByteArray bytes;
    bytes.resize(static_cast<qsizetype>(info.st_size) + 1);
    qsizetype filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() > maxBytes)
                throw tooLarge();
            bytes.resize(qMin(maxBytes + 1, qMax<qsizetype>(bytes.size() * 2, 4096)));
        }
        const ssize_t n = ::read(fd, bytes.data() + filled, static_cast<size_t>(bytes.size() - filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw failed(errno);
        if (n == 0)
            break;
        filled += n;
    }
    if (filled > maxBytes)
        throw tooLarge();
    bytes.truncate(filled);
    return bytes;
}

} // namespace veltrin
