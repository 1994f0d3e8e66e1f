#pragma once

#include <array>
#include <functional>
#include <string>

#include "common/Error.h"
#include "files/ProgramFiles.h"
#include "forms/Commands.h"
#include "forms/Form1.h"
#include "forms/FrmCom.h"
#include "forms/InfoForms.h"
#include "io/ConfigStore.h"
#include "io/Dialogs.h"
#include "io/Operator.h"
#include "io/SerialPort.h"
#include "link/Link.h"
#include "link/LinkEvents.h"
#include "port/PortActivation.h"
#include "port/ReconnectingPort.h"
#include "texts/Texts.h"
#include "timers/Timers.h"

namespace zorva {

// ZORVA without its windows: it owns the parts, runs start-up, keeps the
// windows as data and takes every event, one entry point per event, with the
// error policy and the busy guard of each handler. The shell turns clicks and
// timer ticks into calls here and draws the forms from the data after every
// call. It is also the one way the parts reach the operator, and it turns
// the link's events into the window's forms, status texts and boxes.
class App : private Operator, private LinkEvents {
  public:
    App(SerialPort& port, Dialogs& dialogs, ConfigStore& config, TimerDriver& driver);

    // Events.
    void load(); // the main window's load event: the start-up sequence
    // The same start-up with the configuration given, not read from the file.
    void load(const Configuration& given);
    void onTimer(TimerId id);
    void onComm(int commEvent);
    void click(Command command);
    // A click on option index of a group in the port settings window.
    void clickOption(OptionGroup group, int index);
    // A window's close box: the window is discarded.
    void closeWindow(Window window);
    void closeMainWindow(); // the main window's close box

    // True once the program has ended; the shell then closes everything.
    bool ended() const { return ended_; }
    // True once start-up has finished; timer events count only from then on.
    bool loaded() const { return loaded_; }

    // The windows as data.
    const Form1& form1() const { return form1_; }
    const FrmCom& frmCom() const { return activation_.frmCom(); }
    const FrmAbout& frmAbout() const { return frmAbout_; }
    const FrmAutor& frmAutor() const { return frmAutor_; }
    const FrmKonfSoubor& frmKonfSoubor() const { return frmKonfSoubor_; }
    bool windowExists(Window window) const;

    // Told after every event, with the link's state as the event left it.
    std::function<void(const LinkState&)> afterEvent;

    // Told the link's outcomes, each once the window has shown it, and asked
    // the questions first; nullptr for none. It is also told that the
    // transfer buttons are usable once start-up is over, as the window opens
    // with them so, and of a port that cannot be opened.
    void setListener(LinkOutcomes* listener) { listener_ = listener; }

    // The parts.
    Timers& timers() { return timers_; }
    Texts& texts() { return texts_; }
    const Texts& texts() const { return texts_; }
    Link& link() { return link_; }
    const Link& link() const { return link_; }
    PortActivation& activation() { return activation_; }
    const ProgramFiles& files() const { return files_; }

  private:
    // Runs an event once start-up is over and until the end. An error that no
    // handler below took (the port settings window coming back and finding
    // neither port usable) is told, and the program goes on.
    template <class Event> void handle(Event&& event) {
        if (!loaded_ || ended_) return;
        try {
            event();
        } catch (const Error& e) {
            ChybaHlaseni(e);
        }
        markIdleTimers();
        if (afterEvent) afterEvent(link_.state());
    }
    // Sets the idle flag of the two timers that may sleep while their handler
    // can do nothing, so that the shell need not wake for them.
    void markIdleTimers();
    void timerEvent(TimerId id);
    void clickEvent(Command command);
    void closeEvent(Window window);
    // Unwinds start-up from a box that the program was ended under.
    struct StartupAbandoned {};
    void startup(const Configuration* given);
    void startupStep(int step, const Configuration* given);
    void missingConfigRecovery(const Error& e);
    void end();

    // ChybaHlaseni: the generic "Error # " message of the error being handled.
    void ChybaHlaseni(const Error& e);
    // subZaskrt: the language menu's check marks and the captions that exist
    // for good, in the current language.
    void subZaskrt();
    // UlozKonfiguraci: writes the configuration file and says so.
    void UlozKonfiguraci();
    void showAbout();
    void showAutor();
    void showKonfSoubor();
    const std::string& text(int n) const { return texts_.text(n); }

    // Operator.
    int box(std::string text, std::string title, MessageBox::Buttons buttons,
            MessageBox::Icon icon) override;
    void status(const std::string& message) override;
    void warnNotSaved(const Error& e) override;
    void portNotOpened(const Error& e, std::int16_t port) override;
    void notSavedBox(const std::string& why);

    // The link's events, as the window shows them (LinkView.cpp).
    void connected() override;
    void disconnected() override;
    void ready(Ready what) override;
    void transferStarted(Direction direction) override;
    void progress(const Progress& progress) override;
    void programReceived(const ReceivedProgram& program) override;
    void programSaved(const std::string& path) override;
    void programConfirmed() override;
    void failed(const Failure& failure) override;
    std::optional<bool> question(const Question& question) override;
    void notice(Notice notice) override;
    void frameAnnounced(int length) override;
    void frameBegun(const Progress& progress) override;
    void tick() override;
    void receiverStep(std::uint8_t stavPr) override;
    // The comment heading and the comment of the program being received.
    void showComment();
    // Passes an outcome on to the listener. One that ended the program
    // during start-up stops start-up there.
    template <class Tell> void tell(Tell&& outcome) {
        if (!listener_) return;
        outcome(*listener_);
        if (ended_ && !loaded_) throw StartupAbandoned{};
    }

    // The port, opened again at the next write after its device came back.
    ReconnectingPort port_;
    Dialogs& dialogs_;
    ConfigStore& config_;
    TimerDriver& driver_;

    Timers timers_;
    Texts texts_;
    Form1 form1_;
    FrmAbout frmAbout_;
    FrmAutor frmAutor_;
    FrmKonfSoubor frmKonfSoubor_;
    ProgramFiles files_;
    Link link_;
    PortActivation activation_;

    LinkOutcomes* listener_ = nullptr;
    bool loaded_ = false;
    bool ended_ = false;
    // One busy flag per timer: a handler waiting in its box is not run again.
    std::array<bool, TimerCount> timerBusy_{};
};

} // namespace zorva
