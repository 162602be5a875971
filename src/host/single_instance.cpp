#include "host/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

namespace veltrin {

namespace {
constexpr char kFocus[] = "focus\n";
constexpr char kDone[] = "done\n";
constexpr int kWaitMs = 3000;
// A later start writes its one short line as soon as it is connected. A peer that stays silent, or sends
// more than a line, is not one and is closed: each kept its descriptor and its bytes for as long as it liked.
constexpr int kPeerDeadlineMs = 2000;
constexpr qint64 kMaxLineBytes = 256;
// Peers open at once; a new one takes the place of the oldest, so a heap of stray connections never keeps
// a later start from being heard.
constexpr qsizetype kMaxPeers = 8;

void drop(QLocalSocket* peer) {
    peer->abort();
    peer->deleteLater();
}

QString runtimeFolder() {
    // Qt makes it (0700) under /tmp when the session names none.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return dir.isEmpty() ? QDir::tempPath() : dir;
}
} // namespace

SingleInstance::SingleInstance(const QString& key)
    : m_lockPath(runtimeFolder() + QStringLiteral("/veltrin-auth-") +
                 QString::fromLatin1(
                     QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(16)))
    , m_socketPath(m_lockPath + QStringLiteral(".socket"))
    , m_lock(m_lockPath + QStringLiteral(".lock")) {
    // Only a holder whose process is gone makes a lock stale, never its age.
    m_lock.setStaleLockTime(0);
}

bool SingleInstance::claim(std::function<void()> activate) {
    if (!m_lock.tryLock(0))
        // Only a lock held by a running copy stops this one; a runtime folder we cannot use does not.
        return m_lock.error() != QLockFile::LockFailedError;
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
        if (peer->readLine(kMaxLineBytes) == kFocus) {
            m_activate();
            peer->write(kDone);
        }
        peer->disconnectFromServer();
    });
}

bool SingleInstance::handOver() {
    // The running copy may still be starting: its lock is taken before it listens.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kWaitMs) {
        QLocalSocket socket;
        socket.connectToServer(m_socketPath);
        if (socket.waitForConnected(500)) {
            socket.write(kFocus);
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
