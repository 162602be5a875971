#include "app/app_root.h"
#include "core/otpauth_uri.h"
#include "host/main_window.h"
#include "host/register_generated_plugins.h"
#include "platform/method_channel.h"
#include "support/wait.h"

#include <QApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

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
