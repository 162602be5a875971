#include "platform/away_watch.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace veltrin {
namespace {

// A locked screen is away, whichever screen saver says so; unlocked is back. Said by another client of
// the session bus, as the desktop's screen saver does.
TEST(AwayWatch, TheScreenSaverLockingTheScreenIsAway) {
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("saver"));
    if (!bus.isConnected())
        GTEST_SKIP() << "no session bus";
    AwayWatch watch;
    QSignalSpy changes(&watch, &AwayWatch::awayChanged);
    struct Saver {
        const char* interface;
        const char* path;
    };
    for (const Saver saver : {Saver{"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"},
                              Saver{"org.freedesktop.ScreenSaver", "/ScreenSaver"}}) {
        SCOPED_TRACE(saver.interface);
        for (const bool active : {true, false}) {
            QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(saver.path),
                                                             QString::fromLatin1(saver.interface),
                                                             QStringLiteral("ActiveChanged"));
            signal << active;
            ASSERT_TRUE(bus.send(signal));
            ASSERT_TRUE(QTest::qWaitFor([&] { return watch.away() == active; }, 5000));
        }
    }
    ASSERT_EQ(changes.size(), 4);
    EXPECT_EQ(changes[0][0].toBool(), true);
    EXPECT_EQ(changes[1][0].toBool(), false);
    QDBusConnection::disconnectFromBus(QStringLiteral("saver"));
}

} // namespace
} // namespace veltrin
