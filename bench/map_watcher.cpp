// Starts a program and reports, on the monotonic clock, the moment just before its exec and the moment
// the X server maps its first top-level window. It watches the root window for MapNotify rather than
// polling, so the figure is as fine as the X connection.
// Usage: map_watcher [--timeout SECONDS] -- PROGRAM [ARGS...]
// Prints "map_watcher: start <ns> <pid>", then "map_watcher: mapped <ns> <window> <WM_CLASS>" (or
// "map_watcher: timeout"), then keeps the program running until it ends or this process gets SIGTERM or
// SIGINT, which it passes on to the program's process group. Exits with the program's status.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

namespace {

int64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

volatile sig_atomic_t g_stop = 0;
void onSignal(int) {
    g_stop = 1;
}

// The window's _NET_WM_PID, or 0 when it has none.
long windowPid(Display* display, Window window) {
    static const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = 0;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        if (type == XA_CARDINAL && format == 32 && count == 1)
            pid = *reinterpret_cast<long*>(data);
        XFree(data);
    }
    return pid;
}

long parentOf(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name may hold spaces and parentheses: the fields after it start past the last ')'.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    char state = 0;
    long parent = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %ld", &state, &parent) != 2)
        return 0;
    return parent;
}

bool descendsFrom(long pid, long ancestor) {
    for (int depth = 0; pid > 1 && depth < 64; ++depth) {
        if (pid == ancestor)
            return true;
        pid = parentOf(pid);
    }
    return false;
}

std::string wmClass(Display* display, Window window) {
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint))
        return "-";
    std::string text =
        std::string(hint.res_name ? hint.res_name : "") + "." + (hint.res_class ? hint.res_class : "");
    if (hint.res_name)
        XFree(hint.res_name);
    if (hint.res_class)
        XFree(hint.res_class);
    for (char& c : text)
        if (c == ' ')
            c = '_';
    return text;
}

int ignoreXErrors(Display*, XErrorEvent*) {
    return 0;
} // a window may be gone by the time we ask

} // namespace

int main(int argc, char** argv) {
    double timeout = 30;
    int first = 1;
    for (; first < argc; ++first) {
        if (std::strcmp(argv[first], "--timeout") == 0 && first + 1 < argc)
            timeout = std::atof(argv[++first]);
        else if (std::strcmp(argv[first], "--") == 0) {
            ++first;
            break;
        } else
            break;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: map_watcher [--timeout SECONDS] -- PROGRAM [ARGS...]\n");
        return 2;
    }

    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "map_watcher: cannot open the display\n");
        return 2;
    }
    XSetErrorHandler(ignoreXErrors);
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False); // the selection is in place before the program can map anything

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    int startPipe[2];
    if (pipe2(startPipe, O_CLOEXEC) != 0)
        return 2;
    const pid_t child = fork();
    if (child < 0)
        return 2;
    if (child == 0) {
        setpgid(0, 0); // its own group, so that stopping it reaches its children too
        close(ConnectionNumber(display));
        const int64_t start = monotonicNs();
        if (write(startPipe[1], &start, sizeof start) != sizeof start)
            _exit(127);
        execvp(argv[first], argv + first);
        std::fprintf(stderr, "map_watcher: cannot start %s: %s\n", argv[first], std::strerror(errno));
        _exit(127);
    }
    close(startPipe[1]);
    int64_t start = 0;
    if (read(startPipe[0], &start, sizeof start) != sizeof start)
        return 2;
    close(startPipe[0]);
    std::printf("map_watcher: start %lld %d\n", static_cast<long long>(start), int(child));
    std::fflush(stdout);

    const int64_t deadline = start + int64_t(timeout * 1e9);
    bool mapped = false;
    bool reportedTimeout = false;
    int status = 0;
    bool forwarded = false;
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
        if (g_stop && !forwarded) {
            kill(-child, SIGTERM);
            forwarded = true;
        }
        while (!mapped && XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            const int64_t at = monotonicNs();
            if (event.type != MapNotify || event.xmap.event != root || event.xmap.override_redirect)
                continue;
            const Window window = event.xmap.window;
            const long pid = windowPid(display, window);
            // Without a window manager every top-level window is a child of the root; one that names no
            // process is taken as the program's, since nothing else runs on this display.
            if (pid != 0 && !descendsFrom(pid, child))
                continue;
            mapped = true;
            std::printf("map_watcher: mapped %lld 0x%lx %s\n", static_cast<long long>(at), window,
                        wmClass(display, window).c_str());
            std::fflush(stdout);
            XSelectInput(display, root, NoEventMask);
        }
        if (!mapped && !reportedTimeout && monotonicNs() > deadline) {
            reportedTimeout = true;
            std::printf("map_watcher: timeout\n");
            std::fflush(stdout);
        }
        // Before the map: wake for X events at once. After it: only look now and then for the program's end.
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        poll(&fd, mapped ? 0 : 1, mapped ? 250 : 20);
    }
    XCloseDisplay(display);
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
