// Starts the app the way the program does (on a prepared vault, with the key held in memory) and prints
// the monotonic clock and the resident memory when the home screen first paints, then quits.
// With "baseline" it shows a bare Qt window instead, as the floor any Qt program pays; with "stay" it
// reports the same way but keeps running (for measuring the idle app from outside).
// Usage: startup_probe app|stay|baseline <data dir> <vault key, base64>
#include "app/app_root.h"
#include "platform/services.h"
#include "support/memory_key_store.h"
#include "ui/home.h"

#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>
#include <ctime>

using namespace veltrin;

namespace {
long residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

// Reports once, on the first paint of the watched kind of widget.
class FirstPaint final : public QObject {
public:
    FirstPaint(bool (*watched)(QObject*), bool stay)
        : m_watched(watched)
        , m_stay(stay) {}
    bool eventFilter(QObject* o, QEvent* e) override {
        if (!m_done && e->type() == QEvent::Paint && m_watched(o)) {
            m_done = true;
            QTimer::singleShot(0, [stay = m_stay] {
                timespec ts{};
                clock_gettime(CLOCK_MONOTONIC, &ts);
                std::printf("painted %lld %ld\n",
                            static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec, residentKb());
                std::fflush(stdout);
                if (!stay)
                    QApplication::quit();
            });
        }
        return false;
    }

private:
    bool (*m_watched)(QObject*);
    bool m_stay;
    bool m_done = false;
};
} // namespace

int main(int argc, char** argv) {
    if (argc < 4)
        return 2;
    qputenv("XDG_DATA_HOME", argv[2]);
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Veltrin"));
    QApplication::setApplicationName(QStringLiteral("Veltrin Auth"));
    QApplication::setStyle(QStringLiteral("Fusion"));
    const bool baseline = qstrcmp(argv[1], "baseline") == 0;

    FirstPaint watcher(baseline ? +[](QObject* o) { return o->objectName() == u"baselineContent"; }
                                : +[](QObject* o) { return qobject_cast<HomeScreen*>(o) != nullptr; },
                       qstrcmp(argv[1], "stay") == 0);
    app.installEventFilter(&watcher);

    QMainWindow window;
    if (baseline) {
        auto* content = new QWidget;
        content->setObjectName(QStringLiteral("baselineContent"));
        window.setCentralWidget(content);
    } else {
        const QString key = QString::fromLatin1(argv[3]);
        Services::instance().setKeyStoreFactory(
            [item = std::make_shared<std::optional<QString>>(key)](const QString&) {
                return std::make_unique<test::MemoryKeyStore>(item);
            });
        window.setCentralWidget(new VeltrinAuthApp);
    }
    window.resize(420, 640);
    window.show();
    return QApplication::exec();
}
