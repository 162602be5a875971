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
// bridges would listen. The first copy holds a lock file and listens on a local socket beside it, in a
// folder that is the user's alone: the session's runtime folder, else one of ours in the user's cache
// folder. A later start asks it to come to the front and ends. A copy that crashed leaves no stuck lock:
// QLockFile takes over a lock whose process is gone.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    // key names the vault (its folder), so copies on different vaults do not meet.
    explicit SingleInstance(const QString& key);
    ~SingleInstance() override;

    // True when this copy is the one to run; it then answers later starts with activate(), given the
    // activation token the later start brought (empty without one).
    bool claim(std::function<void(const QString& token)> activate);
    // Asks the running copy to come to the front, handing it the token that lets a Wayland compositor
    // activate its window (a launcher's XDG_ACTIVATION_TOKEN); true when it answered.
    bool handOver(const QString& token = {});

private:
    QString socketAddress();
    void admit(QLocalSocket* peer);

    QString m_name;   // of the lock and the socket, from the key
    QString m_folder; // empty when the user has no folder of their own to put them in
    int m_folderFd = -1;
    QString m_socketPath;
    std::unique_ptr<QLockFile> m_lock;
    std::function<void(const QString&)> m_activate;
    std::unique_ptr<QLocalServer> m_server;
    QList<QPointer<QLocalSocket>> m_peers; // oldest first
};

} // namespace veltrin
