#include "platform/QtEndOnSignal.h"

#include <QSocketNotifier>

#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace zorva {

#ifndef _WIN32
namespace {

// The handler's end of the pipe: writing a byte is all a handler may safely do.
int wakeFd = -1;

void noteSignal(int signal) {
    const char byte = static_cast<char>(signal);
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd, &byte, 1);
    errno = saved;
}

sigset_t endSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : {SIGTERM, SIGHUP, SIGINT})
        sigaddset(&set, s);
    return set;
}

} // namespace
#endif

void holdEndSignals() {
#ifndef _WIN32
    const sigset_t set = endSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
#endif
}

QtEndOnSignal::QtEndOnSignal(std::function<void()> end, QObject* parent)
    : QObject(parent), end_(std::move(end)) {
#ifndef _WIN32
    // Let through last, whatever happens here: a signal held back until now
    // is then taken by the handler, or else by the default, which ends us.
    struct LetThrough {
        ~LetThrough() {
            const sigset_t set = endSignals();
            ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        }
    } letThrough;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return; // the default: the process ends
    wakeFd = fds[1];
    notifier_ = new QSocketNotifier(fds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        if (takeNoted() && end_) end_();
    });
    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (Inherited& s : inherited_) {
        ::sigaction(s.signal, nullptr, &s.action);
        // Whoever started the program chose to ignore this one (nohup, or a
        // shell starting a background job): it stays ignored.
        if (s.action.sa_handler == SIG_IGN) continue;
        s.replaced = ::sigaction(s.signal, &action, nullptr) == 0;
    }
#endif
}

bool QtEndOnSignal::takeNoted() {
#ifndef _WIN32
    if (!notifier_) return false;
    bool taken = false;
    char bytes[16];
    ssize_t n = 0;
    while ((n = ::read(int(notifier_->socket()), bytes, sizeof bytes)) > 0) {
        signal_ = bytes[n - 1];
        taken = true;
    }
    return taken;
#else
    return false;
#endif
}

int QtEndOnSignal::pending() {
    takeNoted();
    return signal_;
}

QtEndOnSignal::~QtEndOnSignal() {
#ifndef _WIN32
    if (!notifier_) return;
    for (const Inherited& s : inherited_)
        if (s.replaced) ::sigaction(s.signal, &s.action, nullptr);
    ::close(int(notifier_->socket()));
    ::close(wakeFd);
    wakeFd = -1;
#endif
}

} // namespace zorva
