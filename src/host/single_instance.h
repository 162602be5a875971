#pragma once

#include <QList>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace veltrin {

// One running copy per user and vault. Two copies on one vault would each keep their own list and the
// later save would undo the earlier (an HOTP counter rolled back hands out a used code again), and two
// bridges would listen. The first copy holds a lock file in the user's runtime folder and listens on a
// local socket beside it; a later start asks it to come to the front and ends. A copy that crashed
// leaves no stuck lock: QLockFile takes over a lock whose process is gone.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    // key names the vault (its folder), so copies on different vaults do not meet.
    explicit SingleInstance(const QString& key);

    // True when this copy is the one to run; it then answers later starts with activate().
    bool claim(std::function<void()> activate);
    // Asks the running copy to come to the front; true when it answered.
    bool handOver();

private:
    void admit(QLocalSocket* peer);

    QString m_lockPath;
    QString m_socketPath;
    QLockFile m_lock;
    std::function<void()> m_activate;
    std::unique_ptr<QLocalServer> m_server;
    QList<QPointer<QLocalSocket>> m_peers; // oldest first
};

} // namespace veltrin
