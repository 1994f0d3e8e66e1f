#pragma once

#include <thread>

namespace zorva {

// Reads the system's font configuration on a thread of its own while Qt
// connects to the display. Qt reads it only when the first text is measured,
// on the main thread and in the way of the first window: a few milliseconds of
// parsing fontconfig's files. Where Qt brings no fontconfig (Windows), this
// does nothing. fontconfig is thread-safe: were Qt to read the configuration
// meanwhile, it would only do the work twice.
class QtFontWarmup {
  public:
    // Starts the reading; before the QApplication, to overlap its start.
    QtFontWarmup();
    // Waits for it; after the QApplication is up and before any text is
    // measured, so that Qt does not read the configuration a second time.
    ~QtFontWarmup() { wait(); }
    QtFontWarmup(const QtFontWarmup&) = delete;
    QtFontWarmup& operator=(const QtFontWarmup&) = delete;

    void wait() {
        if (thread_.joinable()) thread_.join();
    }

  private:
    std::thread thread_;
};

} // namespace zorva
