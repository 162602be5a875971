#include "host/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace veltrin {

namespace {
// "focus", or "focus <token>" with the activation token of a later start.
constexpr char kFocus[] = "focus";
constexpr char kDone[] = "done\n";
constexpr int kWaitMs = 3000;
// A later start writes its one short line ("focus") as soon as it is connected. A peer that stays silent,
// or sends more than a line, is not one and is closed; it would otherwise keep its descriptor, and what it
// sent, for as long as it liked.
constexpr int kPeerDeadlineMs = 2000;
constexpr qint64 kMaxLineBytes = 256;
// At most this many peers are open at once. A new one takes the place of the oldest, so a heap of stray
// connections never keeps a later start, which is the newest, from being heard.
constexpr qsizetype kMaxPeers = 8;

// Tokens are opaque to us; compositors make them of a few dozen printable characters. Anything else is
// not passed on.
bool isToken(QByteArrayView token) {
    return !token.empty() && token.size() <= 200 &&
           std::all_of(token.begin(), token.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

void drop(QLocalSocket* peer) {
    peer->abort();
    peer->deleteLater();
}

// This user's alone: a folder itself rather than a link to one (the link's target could be anyone's),
// owned by the user and shut to everyone else. Whoever else could write there could plant a lock that
// keeps the app from starting, or a socket that takes its hand-overs.
bool isPrivate(const struct stat& info) {
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 0777) == 0700;
}

bool isPrivateFolder(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && isPrivate(info);
}

QString privateFolder() {
    // The session's runtime folder. Without XDG_RUNTIME_DIR (su, ssh, cron) Qt falls back to
    // $TMPDIR/runtime-<user>, which another user may have made first; Qt refuses that one, and what it
    // gives is checked here all the same.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty() && isPrivateFolder(runtime))
        return runtime;
    // Else a folder of our own in the user's cache folder; never the shared temporary folder, where anyone
    // can compute the names and take them first.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        return {};
    const QString own = cache + QStringLiteral("/veltrin-auth");
    QDir().mkpath(cache);
    ::mkdir(QFile::encodeName(own).constData(), 0700);
    return isPrivateFolder(own) ? own : QString();
}
} // namespace

SingleInstance::SingleInstance(const QString& key)
    : m_name(QStringLiteral("veltrin-auth-") +
             QString::fromLatin1(
                 QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(16)))
    , m_folder(privateFolder()) {
    if (m_folder.isEmpty())
        return;
    m_lock = std::make_unique<QLockFile>(m_folder + u'/' + m_name + QStringLiteral(".lock"));
    // Only a holder whose process is gone makes a lock stale, never its age.
    m_lock->setStaleLockTime(0);
    m_socketPath = socketAddress();
}

SingleInstance::~SingleInstance() {
    // The server removes its socket by its address, which may lead through the folder's descriptor.
    m_server.reset();
    if (m_folderFd >= 0)
        ::close(m_folderFd);
}

QString SingleInstance::socketAddress() {
    const QString path = m_folder + u'/' + m_name + QStringLiteral(".socket");
    if (size_t(QFile::encodeName(path).size()) < sizeof(sockaddr_un::sun_path))
        return path;
#ifdef __linux__
    // Too long for a socket's address (108 bytes with its end). The same folder, held open, is named in a
    // few bytes through /proc; what was opened is checked again.
    m_folderFd =
        ::open(QFile::encodeName(m_folder).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (m_folderFd >= 0 && ::fstat(m_folderFd, &info) == 0 && isPrivate(info))
        return QStringLiteral("/proc/self/fd/%1/%2.socket").arg(m_folderFd).arg(m_name);
    if (m_folderFd >= 0)
        ::close(m_folderFd);
    m_folderFd = -1;
#endif
    return path; // listen() refuses it and this copy runs alone
}

bool SingleInstance::claim(std::function<void(const QString& token)> activate) {
    // Without a folder of the user's own there is no safe place to meet a later start: this copy runs
    // alone, as it does when the lock cannot be written.
    if (!m_lock)
        return true;
    if (!m_lock->tryLock(0))
        // Only a lock held by a running copy stops this one; a folder we cannot write to does not.
        return m_lock->error() != QLockFile::LockFailedError;
    // Holding the lock, any socket left at the name is a crashed copy's.
    QLocalServer::removeServer(m_socketPath);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketPath))
        return true; // runs alone all the same; later starts find no one to hand over to and say so
    m_activate = std::move(activate);
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = m_server->nextPendingConnection())
            admit(peer);
    });
    return true;
}

void SingleInstance::admit(QLocalSocket* peer) {
    m_peers.removeIf([](const QPointer<QLocalSocket>& open) {
        return open.isNull() || open->state() == QLocalSocket::UnconnectedState;
    });
    if (m_peers.size() >= kMaxPeers)
        drop(m_peers.takeFirst());
    m_peers.append(peer);
    // Qt stops reading from the socket when its buffer is full, so a line without end waits in the system's
    // small buffer until the peer is closed.
    peer->setReadBufferSize(kMaxLineBytes);
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    QTimer::singleShot(kPeerDeadlineMs, peer, [peer] { drop(peer); });
    connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
        if (!peer->canReadLine()) {
            if (peer->bytesAvailable() >= kMaxLineBytes)
                drop(peer);
            return;
        }
        QByteArray line = peer->readLine(kMaxLineBytes);
        if (line.endsWith('\n') && line.startsWith(kFocus)) {
            line.chop(1);
            const QByteArray rest = line.sliced(qstrlen(kFocus));
            const QByteArray token = rest.startsWith(' ') ? rest.sliced(1) : rest;
            if (rest.isEmpty() || (rest.startsWith(' ') && isToken(token))) {
                m_activate(QString::fromLatin1(token));
                peer->write(kDone);
            }
        }
        peer->disconnectFromServer();
    });
}

bool SingleInstance::handOver(const QString& token) {
    QByteArray line(kFocus);
    if (isToken(token.toLatin1()) && token == QString::fromLatin1(token.toLatin1()))
        line += ' ' + token.toLatin1();
    line += '\n';
    // The running copy may still be starting: its lock is taken before it listens.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kWaitMs) {
        QLocalSocket socket;
        socket.connectToServer(m_socketPath);
        if (socket.waitForConnected(500)) {
            socket.write(line);
            socket.waitForBytesWritten(kWaitMs);
            while (!socket.canReadLine() && socket.waitForReadyRead(kWaitMs)) {
            }
            return socket.readLine(64) == kDone;
        }
        QThread::msleep(100);
    }
    return false;
}

} // namespace veltrin
