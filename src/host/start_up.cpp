#include "host/start_up.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#ifdef __linux__
#include <sys/prctl.h>
#include <sys/resource.h>
#endif

namespace veltrin {

void keepMemoryPrivate() {
#ifdef __linux__
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
#endif
}

void answerFromTerminal(QCommandLineParser& options, int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // Qt's own options (-platform, -display, ...) are taken out by QApplication; here they are known only so
    // that they are not mistaken for ours, and their values not for options.
    QCommandLineParser check;
    check.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const char* name : {"platform",
                             "platformpluginpath",
                             "platformtheme",
                             "plugin",
                             "qwindowgeometry",
                             "qwindowicon",
                             "qwindowtitle",
                             "display",
                             "geometry",
                             "title",
                             "name",
                             "style",
                             "stylesheet",
                             "session",
                             "qmljsdebugger",
                             "visual",
                             "ncols",
                             "cmap",
                             "im",
                             "inputstyle"}) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        check.addOption(option);
    }
    for (const char* name : {"reverse", "widgetcount", "nograb", "dograb", "sync", "testability"}) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        check.addOption(option);
    }
    // The program's own, as main() gives them.
    check.setApplicationDescription(options.applicationDescription());
    check.addHelpOption();
    check.addVersionOption();
    check.parse(arguments);
    const bool answer = check.isSet(QStringLiteral("help")) || check.isSet(QStringLiteral("help-all")) ||
                        check.isSet(QStringLiteral("version"));
    // An unknown option is said before the window system is reached: without a display Qt would end the
    // program with an abort instead.
    if (!answer && check.unknownOptionNames().isEmpty())
        return;
    QCoreApplication core(argc, argv);
    check.process(core); // prints the answer or the unknown option and ends the program
}

} // namespace veltrin
