#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/Error.h"
#include "config/ConfigFile.h"
#include "link/LinkState.h"
#include "port/CommPort.h"
#include "texts/Catalogue.h"
#include "ui/Dialogs.h"
#include "ui/Form1.h"
#include "ui/Timers.h"

namespace zorva {

inline constexpr const char* AppTitle = "ZORVA";
inline constexpr const char* DefaultSettings = "9600,n,8,1";

// What the operator can click.
enum class Command {
    cmbR74PC,
    cmbPCR74,
    cmbUlozit,
    mnuExit,
    mnuDiagn,
    mnuCom,
    mnuCes,
    mnuAng,
    mnuNem,
    mnuUlKonfig,
    mnuConfFile,
    mnuAbout,
};

// The whole program without its windows: all state and logic, one entry point
// per event. The shell turns clicks and timer ticks into calls here and draws
// the forms from the data after every call.
class Program {
  public:
    Program(SerialPort& port, Dialogs& dialogs, ConfigStore& config, TimerDriver& driver);

    // Events.
    void load(); // the main window's load event: the start-up sequence
    void onTimer(TimerId id);
    void onComm(int commEvent);
    void click(Command command);
    void closeMainWindow(); // the main window's close box

    // True once the program has ended; the shell then closes everything.
    bool ended() const { return ended_; }
    // True once start-up has finished; timer events count only from then on.
    bool loaded() const { return loaded_; }

    const Form1& form1() const { return form1_; }
    Timers& timers() { return timers_; }
    LinkState& link() { return link_; }
    const LinkState& link() const { return link_; }
    const Catalogue& catalogue() const { return catalogue_; }

    // Process-wide values.
    std::int16_t Jazyk = 0;
    std::int16_t PortZvoleny = 1;
    std::int16_t PortAktivni = 1;
    std::string Nastaveni = DefaultSettings;

    // The port label: "COM" + number + ", " + settings text.
    const std::string& portLabel() const { return portLabel_; }
    const std::string& helpFile() const { return helpFile_; }

    // The catalogue text of entry n in the current language.
    const std::string& text(int n) const { return catalogue_.text(Jazyk, n); }

    // Operations other parts of the program call.
    void SetComm();
    void Aktivnip();
    void subZaskrt();
    void UlozKonfiguraci();
    void ChybaHlaseni(const Error& e);
    void Smycka();

  private:
    void startupStep(int step);
    void missingConfigRecovery(const Error& e);
    void end();
    void tickFailed(const Error& e);
    void setStatus(const std::string& text);
    int msgBox(std::string text, std::string title, MessageBox::Buttons buttons,
               MessageBox::Icon icon);

    SerialPort& port_;
    Dialogs& dialogs_;
    ConfigStore& config_;
    TimerDriver& driver_;

    Timers timers_;
    LinkState link_;
    Catalogue catalogue_;
    Form1 form1_;

    std::string portLabel_;
    std::string helpFile_;
    bool loaded_ = false;
    bool ended_ = false;
    std::array<bool, TimerCount> timerBusy_{};
};

// "Error # " messages put the error number where a sign would stand: one blank
// before a number that is not negative, the minus sign before one that is.
std::string signedNumber(int number);

} // namespace zorva
