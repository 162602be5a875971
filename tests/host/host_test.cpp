#include "app/app_root.h"
#include "core/otpauth_uri.h"
#include "host/main_window.h"
#include "host/register_generated_plugins.h"
#include "platform/method_channel.h"
#include "support/wait.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QTimer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

using namespace veltrin;

TEST(MainWindow, KeepsItsMinimumSizeAndQuitsWhenClosed) {
    auto* window = new MainWindow(new QWidget);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    window->resize(100, 100);
    EXPECT_GE(window->centralWidget()->width(), 360);
    EXPECT_GE(window->centralWidget()->height(), 480);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Veltrin Auth"));

    // Closing the window ends the event loop (a guard ends it otherwise, with another code).
    QTimer::singleShot(0, window, &QWidget::close);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QApplication::exit(7); });
    guard.start(5000);
    EXPECT_EQ(QApplication::exec(), 0);
}

// The window comes back at the size and place it had, whether the last run closed it or was ended while
// it stood; a place off every screen now comes back onto the screen, and a damaged file is ignored.
TEST(MainWindow, KeepsItsSizeAndPlaceBetweenRuns) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* name;
        QRect place;
        bool closed;
    };
    const Case cases[] = {
        {"closed on screen", QRect(screen.topLeft() + QPoint(40, 60), QSize(500, 520)), true},
        {"ended on screen", QRect(screen.topLeft() + QPoint(90, 50), QSize(380, 500)), false},
        {"closed off every screen", QRect(screen.bottomRight() + QPoint(3000, 2000), QSize(400, 500)), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("Veltrin/Veltrin Auth.window"));
        {
            MainWindow first(new QWidget, file);
            first.show();
            first.setGeometry(c.place);
            if (c.closed)
                first.close();
            else
                ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(file); }, 5000));
        }
        MainWindow next(new QWidget, file);
        next.show();
        EXPECT_EQ(next.size(), c.place.size());
        if (screen.contains(c.place))
            EXPECT_EQ(next.geometry(), c.place);
        else
            EXPECT_TRUE(screen.contains(next.geometry()));
    }

    QTemporaryDir dir;
    const QString damaged = dir.filePath(QStringLiteral("damaged.window"));
    QFile file(damaged);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a window's place");
    file.close();
    MainWindow window(new QWidget, damaged);
    EXPECT_EQ(window.size(), QSize(420, 640));
}

TEST(WindowChannel, FocusRaisesAndOtherMethodsAreMissing) {
    auto* window = new MainWindow(new QWidget);
    installWindowChannel(window);
    window->show();
    window->setWindowState(Qt::WindowMinimized);
    auto& channels = MethodChannels::instance();
    EXPECT_NO_THROW(test::wait(channels.invoke(QStringLiteral("veltrin/window"), QStringLiteral("focus"))));
    EXPECT_FALSE(window->windowState() & Qt::WindowMinimized);
    EXPECT_THROW(test::wait(channels.invoke(QStringLiteral("veltrin/window"), QStringLiteral("close"))),
                 MissingPluginError);
    // The handler holds the window weakly: a call after it is gone still answers.
    delete window;
    EXPECT_NO_THROW(test::wait(channels.invoke(QStringLiteral("veltrin/window"), QStringLiteral("focus"))));
    channels.removeHandler(QStringLiteral("veltrin/window"));
}

TEST(RegisterGeneratedPlugins, RegistersTheNativeServices) {
    Services::instance().clear();
    RegisterGeneratedPlugins(Services::instance());
    EXPECT_TRUE(Services::instance().hasFilePanels());
    EXPECT_TRUE(Services::instance().hasLocalAuth());
    EXPECT_TRUE(Services::instance().hasUrlOpener());
    EXPECT_NO_THROW(Services::instance().keyStore(QStringLiteral("oqeje_syn_p4")));
    EXPECT_NO_THROW(Services::instance().shareSheet());
    Services::instance().clear();
}

namespace {

// The real program's environment for a start offscreen in a home of its own; the keyring stays where the
// session put it. The temporary folder is the user's alone (0700), as a session's runtime folder is.
QProcessEnvironment programEnvironment(const QTemporaryDir& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    return env;
}

// Waits until the copy started in env listens for later starts (it claims the one-copy lock first), so that
// a later start meets it rather than racing it for the lock.
bool listening(const QProcessEnvironment& env) {
    const QDir folder(env.value(QStringLiteral("XDG_RUNTIME_DIR")));
    return QTest::qWaitFor(
        [&] { return !folder.entryList({QStringLiteral("veltrin-auth-*.socket")}, QDir::System).isEmpty(); },
        15000);
}

// Starts the program again in env until it hands over to the running copy and ends with status 0, for at
// most timeoutMs. A running copy only answers from its event loop, with its window up.
bool handsOver(const QProcessEnvironment& env, int timeoutMs = 20000) {
    if (!listening(env))
        return false;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < timeoutMs) {
        QProcess later;
        later.setProcessEnvironment(env);
        later.start(QStringLiteral(VELTRIN_PROGRAM));
        if (!later.waitForFinished(15000)) {
            // No running copy to hand over to (the first one died): this one stays.
            later.kill();
            later.waitForFinished();
            return false;
        }
        if (later.exitStatus() == QProcess::NormalExit && later.exitCode() == 0)
            return true;
    }
    return false;
}

} // namespace

// The real program starts offscreen against the session's keyring and keeps running until stopped.
TEST(Program, StartsAndRuns) {
    QTemporaryDir home;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    // The vault goes to a data directory of its own; the keyring stays where the session put it.
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(VELTRIN_PROGRAM));
    ASSERT_TRUE(program.waitForStarted());
    EXPECT_FALSE(program.waitForFinished(1500)) << program.readAllStandardError().toStdString();
    EXPECT_EQ(program.state(), QProcess::Running);
    program.terminate();
    program.waitForFinished(5000);
}

// --help and --version answer on standard output and end, before the window system (there is no display
// to reach), the vault's folder or the running copy's lock; an unknown option is refused with a message.
TEST(Program, AnswersHelpAndVersionWithoutStarting) {
    struct Case {
        QStringList arguments;
        const char* platform;
        int status;
        QString out;
        QString err;
    };
    const Case cases[] = {
        {{QStringLiteral("--version")}, "xcb", 0, QStringLiteral("Veltrin Auth 0.1.0\n"), {}},
        {{QStringLiteral("-v")}, "xcb", 0, QStringLiteral("Veltrin Auth 0.1.0\n"), {}},
        {{QStringLiteral("--help")}, "xcb", 0, QStringLiteral("Usage: "), {}},
        {{QStringLiteral("--help")}, "xcb", 0, QStringLiteral("--version"), {}},
        {{QStringLiteral("--bogus")}, "offscreen", 1, {}, QStringLiteral("Unknown option 'bogus'")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        QTemporaryDir home;
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(c.platform));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
        QDir(home.path()).mkdir(QStringLiteral("run"));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(VELTRIN_PROGRAM), c.arguments);
        ASSERT_TRUE(program.waitForFinished(10000));
        const QString out = QString::fromUtf8(program.readAllStandardOutput());
        const QString err = QString::fromUtf8(program.readAllStandardError());
        EXPECT_EQ(program.exitCode(), c.status) << err.toStdString();
        EXPECT_TRUE(out.contains(c.out)) << out.toStdString();
        EXPECT_TRUE(err.contains(c.err)) << err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral("data"))));
        EXPECT_TRUE(QDir(home.filePath(QStringLiteral("run"))).isEmpty());
    }
}

// The window's place is read at every start. Something else at its path is ignored like a damaged file: a
// pipe that nobody writes must not hold the start, nor a link to a device without end fill the memory.
TEST(Program, StartsPastAPlaceThatIsNotAFile) {
    struct Case {
        const char* name;
        std::function<bool(const QString&)> make;
    };
    const Case cases[] = {
        {"a pipe",
         [](const QString& path) {
             return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
         }},
        {"a link to /dev/zero",
         [](const QString& path) {
             return QFile::link(QStringLiteral("/dev/zero"), path);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        const QProcessEnvironment env = programEnvironment(home);
        ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("data/Veltrin")));
        ASSERT_TRUE(c.make(home.filePath(QStringLiteral("data/Veltrin/Veltrin Auth.window"))));
        QProcess first;
        first.setProcessEnvironment(env);
        first.start(QStringLiteral(VELTRIN_PROGRAM));
        ASSERT_TRUE(first.waitForStarted());
        EXPECT_TRUE(handsOver(env));
        EXPECT_EQ(first.state(), QProcess::Running);
        first.kill();
        first.waitForFinished();
    }
}
