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
    // Qt's own options (-platform, -display) are unknown here; the full check runs once QApplication has
    // taken them out.
    options.parse(arguments);
    if (!options.isSet(QStringLiteral("help")) && !options.isSet(QStringLiteral("help-all")) &&
        !options.isSet(QStringLiteral("version")))
        return;
    QCoreApplication core(argc, argv);
    options.process(core); // prints the answer and ends the program
}

} // namespace veltrin
