#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace zorva {

// Ends the program as its close box does when the session or the system asks
// it to (SIGTERM, SIGHUP, SIGINT): the send file is closed and the port with
// its lock is released, instead of the process just vanishing. The signal is
// only noted in its handler and acted on in the event loop. Does nothing on
// Windows, whose programs are not ended by signals.
class QtEndOnSignal : public QObject {
  public:
    explicit QtEndOnSignal(std::function<void()> end, QObject* parent = nullptr);
    ~QtEndOnSignal() override;

  private:
    std::function<void()> end_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace zorva
