// zorva-bench-startwatch: starts a program on the X display and tells how
// long its first top-level window took to be mapped, and how much resident
// memory the program holds once the window has had time to paint.
//
//   zorva-bench-startwatch [--settle-ms N] [--timeout-ms N] -- PROGRAM [ARGS...]
//
// Prints "startup_ms=... rss_kb=... title=...", then ends the program.
// Without a window manager (as under a bare Xvfb) a mapped top-level window
// is viewable at once, so the map is the moment the window shows.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

double nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) * 1e-6;
}

// VmRSS in kB, or -1 when the process is gone.
long rssKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// The window is the child's when it says so in _NET_WM_PID, or says nothing.
bool ownedBy(Display* d, Window w, pid_t pid) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const Atom wmPid = XInternAtom(d, "_NET_WM_PID", False);
    if (XGetWindowProperty(d, w, wmPid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) != Success ||
        !data) {
        return true;
    }
    const bool mine = format == 32 && items == 1 &&
                      static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
    XFree(data);
    return mine;
}

// A main window: the child's, and not a box standing over another window.
bool mainWindowOf(Display* d, Window w, pid_t pid) {
    Window over = None;
    return ownedBy(d, w, pid) && !XGetTransientForHint(d, w, &over);
}

std::string titleOf(Display* d, Window w) {
    char* name = nullptr;
    if (!XFetchName(d, w, &name) || !name) return "";
    std::string title = name;
    XFree(name);
    return title;
}

void stop(pid_t child) {
    kill(child, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (waitpid(child, nullptr, WNOHANG) == child) return;
        usleep(10'000);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

int usage() {
    std::fputs("usage: zorva-bench-startwatch [--settle-ms N] [--timeout-ms N] -- PROGRAM "
               "[ARGS...]\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char* argv[]) {
    int settleMs = 500;
    int timeoutMs = 20'000;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (i + 1 >= argc) return usage();
        if (std::strcmp(argv[i], "--settle-ms") == 0) {
            settleMs = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--timeout-ms") == 0) {
            timeoutMs = std::atoi(argv[++i]);
        } else {
            return usage();
        }
    }
    if (i + 1 >= argc) return usage();
    char** program = argv + i + 1;

    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fputs("zorva-bench-startwatch: cannot open the X display\n", stderr);
        return 2;
    }
    const Window root = DefaultRootWindow(d);
    XSelectInput(d, root, SubstructureNotifyMask);
    XSync(d, False);

    const double start = nowMs();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("zorva-bench-startwatch: fork");
        return 2;
    }
    if (child == 0) {
        // Goes when we go, whatever ends us.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(ConnectionNumber(d));
        execvp(program[0], program);
        std::fprintf(stderr, "zorva-bench-startwatch: cannot start %s: %s\n", program[0],
                     std::strerror(errno));
        _exit(127);
    }

    double shownMs = -1;
    Window shown = None;
    while (shownMs < 0) {
        while (shownMs < 0 && XPending(d)) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type == MapNotify && ev.xmap.event == root && !ev.xmap.override_redirect &&
                mainWindowOf(d, ev.xmap.window, child)) {
                shownMs = nowMs() - start;
                shown = ev.xmap.window;
            }
        }
        if (shownMs >= 0) break;
        if (waitpid(child, nullptr, WNOHANG) == child) {
            std::fputs("zorva-bench-startwatch: the program ended before it showed a window\n",
                       stderr);
            return 1;
        }
        if (nowMs() - start > timeoutMs) {
            std::fprintf(stderr, "zorva-bench-startwatch: no window within %d ms\n", timeoutMs);
            stop(child);
            return 1;
        }
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        poll(&fd, 1, 20);
    }

    const std::string title = titleOf(d, shown);
    usleep(static_cast<useconds_t>(settleMs) * 1000);
    const long rss = rssKb(child);
    stop(child);
    if (rss < 0) {
        std::fputs("zorva-bench-startwatch: the program ended before its memory was read\n",
                   stderr);
        return 1;
    }
    std::printf("startup_ms=%.1f rss_kb=%ld title=%s\n", shownMs, rss, title.c_str());
    XCloseDisplay(d);
    return 0;
}
