#pragma once

#include <QObject>

#include <functional>

#ifndef _WIN32
#include <csignal>
#endif

class QSocketNotifier;

namespace zorva {

// Holds back SIGTERM, SIGHUP and SIGINT from the first line of main until a
// QtEndOnSignal is in place, which needs the application object and so comes
// later: a signal sent meanwhile waits and then ends the program as its close
// box does, instead of killing it half started. Does nothing on Windows.
void holdEndSignals();

// Ends the program as its close box does when the session or the system asks
// it to (SIGTERM, SIGHUP, SIGINT): the send file is closed and the port with
// its lock is released, instead of the process just vanishing. The signal is
// only noted in its handler and acted on in the event loop. A signal the
// program was started with ignored (nohup: SIGHUP) stays ignored. Does nothing
// on Windows, whose programs are not ended by signals. Once it is in place,
// the three signals are let through, those held back or blocked from the start
// included: a signal the program handles must reach it.
class QtEndOnSignal : public QObject {
  public:
    explicit QtEndOnSignal(std::function<void()> end, QObject* parent = nullptr);
    ~QtEndOnSignal() override;

    // The signal that asked for the end, 0 before any.
    int signal() const { return signal_; }
    // The same, taking one that has come but has not reached the event loop
    // yet: for a program that ends without running it again.
    int pending();

  private:
    // Takes the signals noted since the last look; true when there were any.
    bool takeNoted();

    std::function<void()> end_;
    int signal_ = 0;
    QSocketNotifier* notifier_ = nullptr;
#ifndef _WIN32
    // Each signal with the action it had before, given back at the end.
    struct Inherited {
        int signal;
        struct sigaction action {};
        bool replaced = false;
    };
    Inherited inherited_[3] = {{SIGTERM}, {SIGHUP}, {SIGINT}};
#endif
};

} // namespace zorva
