#include "app/app_root.h"
#include "core/file_io.h"
#include "core/otpauth_uri.h"
#include "host/main_window.h"
#include "host/register_generated_plugins.h"
#include "host/single_instance.h"
#include "platform/method_channel.h"
#include "support/wait.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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

// Where positions are made up (Wayland), a run keeps the size and the maximised state it had and leaves the
// position an earlier run elsewhere saved for the next run there. A size larger than the screen is cut to
// it; damaged or absurd places are ignored.
TEST(MainWindow, KeepsOnlyTheSizeWherePositionsAreMadeUp) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Veltrin Auth.window"));
    QPoint placed; // the frame's corner
    {
        MainWindow elsewhere(new QWidget, file, /*keepPosition=*/true);
        elsewhere.show();
        elsewhere.setGeometry(QRect(screen.topLeft() + QPoint(70, 40), QSize(500, 560)));
        placed = elsewhere.pos();
        elsewhere.close();
    }
    {
        MainWindow here(new QWidget, file, /*keepPosition=*/false);
        here.show();
        EXPECT_EQ(here.size(), QSize(500, 560));
        here.move(screen.topLeft() + QPoint(300, 200)); // as a compositor's made-up report would
        here.resize(640, 600);
        here.close();
    }
    const std::optional<WindowPlace> kept = WindowPlace::fromJson(readFileBounded(file, 4096));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->size, QSize(640, 600));
    EXPECT_EQ(kept->position, placed);

    WindowPlace huge{screen.size() + QSize(300, 300), false, std::nullopt};
    writeFileWhole(file, huge.toJson());
    MainWindow fitted(new QWidget, file, false);
    fitted.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen.size().boundedTo(fitted.size()) == fitted.size(); }));

    for (const char* damaged :
         {"", "[]", R"({"width":0,"height":500,"maximized":false})",
          R"({"width":400.5,"height":500,"maximized":false})",
          R"({"width":400,"height":99999999,"maximized":false})", R"({"width":400,"height":500})"})
        EXPECT_FALSE(WindowPlace::fromJson(damaged)) << damaged;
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
    EXPECT_TRUE(Services::instance().hasScreenGrabber());
    EXPECT_NO_THROW(Services::instance().keyStore(QStringLiteral("oqeje_syn_p4")));
    EXPECT_NO_THROW(Services::instance().shareSheet());
    Services::instance().clear();
}

namespace {

// Environment variables changed for one test and put back after it.
class Environment final {
public:
    Environment() = default;
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;
    ~Environment() {
        for (const auto& [name, value] : m_kept) {
            if (value)
                qputenv(name.constData(), *value);
            else
                qunsetenv(name.constData());
        }
    }
    void set(const char* name, const QString& value) {
        keep(name);
        qputenv(name, QFile::encodeName(value));
    }
    void unset(const char* name) {
        keep(name);
        qunsetenv(name);
    }

private:
    void keep(const char* name) {
        if (!m_kept.contains(name))
            m_kept[name] = qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
    }
    std::map<QByteArray, std::optional<QByteArray>> m_kept;
};

// The running copy's socket in folder.
QString socketIn(const QString& folder) {
    const QStringList found = QDir(folder).entryList({QStringLiteral("veltrin-auth-*.socket")}, QDir::System);
    return found.size() == 1 ? QDir(folder).filePath(found.first()) : QString();
}

// A later start on the same key hands over to the copy running in this process. It runs on a thread of its
// own, as if in another process: handOver() waits without an event loop, and the running copy answers from
// this thread's.
bool laterStartHandsOver(const QString& key, const QString& token = {}) {
    auto later = std::async(std::launch::async, [key, token] { return SingleInstance(key).handOver(token); });
    return QTest::qWaitFor(
               [&] { return later.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20000) &&
           later.get();
}

} // namespace

// The lock and the socket live only in a folder that is the user's alone, never in the shared temporary
// folder, where anyone could compute their names and take them first. Without a session runtime folder (su,
// ssh, cron) Qt falls back to $TMPDIR/runtime-<user>, which another user may have made first; the app then
// makes a folder of its own in the user's cache folder. A later start finds the running copy there, and the
// lock and the socket go with it.
TEST(SingleInstance, MeetsLaterStartsOnlyInAFolderOfTheUsersAlone) {
    const QString user = QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);
    const auto folder = [](const QString& path, QFile::Permissions mode) {
        return QDir().mkpath(path) && QFile::setPermissions(path, mode);
    };
    constexpr QFile::Permissions kOwn = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    constexpr QFile::Permissions kOpen =
        kOwn | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    struct Case {
        const char* name;
        // Sets the case up in root, whose "shared" is the temporary folder and "cache" the user's cache
        // folder; gives the session's runtime folder, or nothing for none.
        std::function<std::optional<QString>(const QString& root)> make;
        // Where the lock and the socket are expected, in root; nothing for nowhere (the copy runs alone).
        std::optional<QString> expected;
        bool asRoot = false; // chowns to another user
    };
    const Case cases[] = {
        {"the session's runtime folder",
         [&](const QString& root) -> std::optional<QString> {
             return folder(root + QStringLiteral("/run"), kOwn) ? std::optional(root + QStringLiteral("/run"))
                                                                : std::nullopt;
         },
         QStringLiteral("run")},
        {"a runtime folder whose path is too long for a socket's address",
         [&](const QString& root) -> std::optional<QString> {
             const QString path = root + u'/' + QString(120, u'r');
             return folder(path, kOwn) ? std::optional(path) : std::nullopt;
         },
         QString(120, u'r')},
        {"runtime-<user> made by another user",
         [&](const QString& root) -> std::optional<QString> {
             const QString path = root + QStringLiteral("/shared/runtime-") + user;
             EXPECT_TRUE(folder(path, kOwn));
             EXPECT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
             return std::nullopt;
         },
         QStringLiteral("cache/veltrin-auth"), true},
        {"runtime-<user> open to others",
         [&](const QString& root) -> std::optional<QString> {
             EXPECT_TRUE(folder(root + QStringLiteral("/shared/runtime-") + user, kOpen));
             return std::nullopt;
         },
         QStringLiteral("cache/veltrin-auth")},
        {"runtime-<user> a link to a folder of the user's",
         [&](const QString& root) -> std::optional<QString> {
             EXPECT_TRUE(folder(root + QStringLiteral("/elsewhere"), kOwn));
             EXPECT_TRUE(QFile::link(root + QStringLiteral("/elsewhere"),
                                     root + QStringLiteral("/shared/runtime-") + user));
             return std::nullopt;
         },
         QStringLiteral("cache/veltrin-auth")},
        {"no runtime folder, and the app's cache folder open to others",
         [&](const QString& root) -> std::optional<QString> {
             EXPECT_TRUE(folder(root + QStringLiteral("/shared/runtime-") + user, kOpen));
             EXPECT_TRUE(folder(root + QStringLiteral("/cache/veltrin-auth"), kOpen));
             return std::nullopt;
         },
         std::nullopt},
        {"no runtime folder, and the app's cache folder a link to a folder of the user's",
         [&](const QString& root) -> std::optional<QString> {
             EXPECT_TRUE(folder(root + QStringLiteral("/shared/runtime-") + user, kOpen));
             EXPECT_TRUE(folder(root + QStringLiteral("/elsewhere"), kOwn));
             EXPECT_TRUE(folder(root + QStringLiteral("/cache"), kOwn));
             EXPECT_TRUE(QFile::link(root + QStringLiteral("/elsewhere"),
                                     root + QStringLiteral("/cache/veltrin-auth")));
             return std::nullopt;
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asRoot && ::geteuid() != 0)
            continue; // only root can give a folder to another user
        QTemporaryDir root;
        const QString shared = root.filePath(QStringLiteral("shared"));
        ASSERT_TRUE(QDir().mkpath(shared));
        ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
        Environment env;
        env.set("TMPDIR", shared);
        env.set("XDG_CACHE_HOME", root.filePath(QStringLiteral("cache")));
        if (const std::optional<QString> runtime = c.make(root.path()))
            env.set("XDG_RUNTIME_DIR", *runtime);
        else
            env.unset("XDG_RUNTIME_DIR");
        // The names of the app's files in a folder, "lock socket" once it runs there.
        const auto ours = [](const QString& where) {
            QStringList names =
                QDir(where).entryList({QStringLiteral("veltrin-auth-*")}, QDir::Files | QDir::System);
            for (QString& name : names)
                name = QFileInfo(name).suffix();
            return names.join(u' ').toStdString();
        };

        const QString key = root.filePath(QStringLiteral("vault"));
        auto running = std::make_unique<SingleInstance>(key);
        int activated = 0;
        ASSERT_TRUE(running->claim([&](const QString&) { ++activated; }));
        EXPECT_EQ(ours(shared), "");
        if (!c.expected) {
            QDirIterator all(root.path(), {QStringLiteral("veltrin-auth-*")}, QDir::Files | QDir::System,
                             QDirIterator::Subdirectories);
            EXPECT_FALSE(all.hasNext()) << all.next().toStdString();
            continue;
        }
        const QString expected = root.filePath(*c.expected);
        EXPECT_EQ(ours(expected), "lock socket");
        struct stat info {};
        ASSERT_EQ(::lstat(QFile::encodeName(expected).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_TRUE(laterStartHandsOver(key));
        EXPECT_EQ(activated, 1);
        running.reset();
        EXPECT_EQ(ours(expected), "");
    }
}

// A later start hands the running copy its activation token (Wayland's), and only a token: what is not one
// is left out, and the running copy still comes forward.
TEST(SingleInstance, HandsTheActivationTokenOver) {
    QTemporaryDir runtime;
    Environment env;
    env.set("XDG_RUNTIME_DIR", runtime.path());
    const QString key = runtime.filePath(QStringLiteral("vault"));
    SingleInstance running(key);
    QStringList tokens;
    ASSERT_TRUE(running.claim([&](const QString& token) { tokens.append(token); }));
    const QString made = QStringLiteral("mutter-veltrin-auth/1234_TIME5678");
    for (const QString& token :
         {made, QString(), QStringLiteral("two words"), QString(300, u'x'), QStringLiteral("caf\u00e9")})
        EXPECT_TRUE(laterStartHandsOver(key, token));
    EXPECT_EQ(tokens, QStringList({made, QString(), QString(), QString(), QString()}));
}

// Whatever connects to the running copy and is not a later start (it says nothing, or sends a line without
// end) is closed within moments, without the running copy taking in more than a line of it, and a later
// start is still heard meanwhile.
TEST(SingleInstance, ClosesPeersThatAreNotALaterStartAndStillHearsOne) {
    QTemporaryDir runtime;
    Environment env;
    env.set("XDG_RUNTIME_DIR", runtime.path());
    const QString key = runtime.filePath(QStringLiteral("vault"));
    SingleInstance running(key);
    int activated = 0;
    ASSERT_TRUE(running.claim([&](const QString&) { ++activated; }));
    const QString socket = socketIn(runtime.path());
    ASSERT_FALSE(socket.isEmpty());

    std::vector<std::unique_ptr<QLocalSocket>> silent;
    for (int i = 0; i < 40; ++i) {
        silent.push_back(std::make_unique<QLocalSocket>());
        silent.back()->connectToServer(socket);
    }
    QLocalSocket endless;
    qint64 taken = 0;
    QObject::connect(&endless, &QLocalSocket::bytesWritten, [&](qint64 bytes) { taken += bytes; });
    endless.connectToServer(socket);
    const QByteArray line(64 << 20, 'x');
    endless.write(line);

    EXPECT_TRUE(laterStartHandsOver(key));
    EXPECT_EQ(activated, 1);

    const auto closed = [](const QLocalSocket& peer) {
        return peer.state() == QLocalSocket::UnconnectedState;
    };
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return closed(endless) &&
                   std::all_of(silent.begin(), silent.end(), [&](const auto& peer) { return closed(*peer); });
        },
        5000));
    // What the system's socket buffers hold (a few hundred kilobytes), far from the whole line.
    EXPECT_LT(taken, 4 << 20);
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
        // Said as well where there is no display to reach, rather than aborting inside Qt.
        {{QStringLiteral("--bogus")}, "xcb", 1, {}, QStringLiteral("Unknown option 'bogus'")},
        // Qt's own options and their values are not taken for unknown ones.
        {{QStringLiteral("-platform"), QStringLiteral("xcb"), QStringLiteral("--version")},
         "xcb",
         0,
         QStringLiteral("Veltrin Auth 0.1.0\n"),
         {}},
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

// Peers that connect and say nothing (a stray script, a stuck tool) must not use up the running copy's
// descriptors: under the usual limit of 1024 open files, 1,100 of them used to close its socket, so that a
// later start ended with status 1.
TEST(Program, HandsOverPastManySilentPeers) {
    constexpr size_t kPeers = 1100;
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_max < kPeers + 200)
        GTEST_SKIP() << "this process may not hold " << kPeers << " connections";
    // This process holds the peers; the program gets the usual limit.
    const rlimit kept = files;
    files.rlim_cur = files.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    const auto restoring = qScopeGuard([&kept] { ::setrlimit(RLIMIT_NOFILE, &kept); });

    QTemporaryDir home;
    const QProcessEnvironment env = programEnvironment(home);
    QProcess first;
    first.setProcessEnvironment(env);
    first.setChildProcessModifier([] {
        rlimit usual{};
        ::getrlimit(RLIMIT_NOFILE, &usual);
        usual.rlim_cur = 1024;
        ::setrlimit(RLIMIT_NOFILE, &usual);
    });
    first.start(QStringLiteral(VELTRIN_PROGRAM));
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(listening(env));

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketIn(home.path()));
    ASSERT_LT(size_t(path.size()), sizeof address.sun_path);
    std::copy(path.begin(), path.end(), address.sun_path);
    std::vector<int> peers;
    const auto closing = qScopeGuard([&peers] {
        for (int peer : peers)
            ::close(peer);
    });
    QElapsedTimer connecting;
    connecting.start();
    while (peers.size() < kPeers && connecting.elapsed() < 20000) {
        const int peer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(peer, 0);
        if (::connect(peer, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            peers.push_back(peer);
            continue;
        }
        const int error = errno;
        ::close(peer);
        if (error != EAGAIN)
            break;          // the socket is gone
        QThread::msleep(5); // the running copy's queue is full for a moment
    }
    EXPECT_EQ(peers.size(), kPeers);

    EXPECT_TRUE(handsOver(env));
    EXPECT_EQ(first.state(), QProcess::Running);
    first.kill();
    first.waitForFinished();
}
