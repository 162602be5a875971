#pragma once

class QCommandLineParser;

namespace veltrin {

// Another process of the same user must not read the keys out of this one's memory: no ptrace attach, no
// /proc/<pid>/mem, and no core file written on a crash.
void keepMemoryPrivate();

// --help and --version answer on the terminal before the window system, the vault or the keychain is
// reached, so they work without a display and leave the user's files alone; so does an unknown option, which
// ends the start with its message and status 1. Returns when none of these was given. The options are the
// help and version options alone.
void answerFromTerminal(QCommandLineParser& options, int argc, char* argv[]);

} // namespace veltrin
