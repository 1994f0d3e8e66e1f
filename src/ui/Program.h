#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/Error.h"
#include "config/ConfigFile.h"
#include "files/SendFile.h"
#include "link/LinkState.h"
#include "port/CommPort.h"
#include "port/FrmCom.h"
#include "texts/Catalogue.h"
#include "ui/Dialogs.h"
#include "ui/Form1.h"
#include "ui/InfoForms.h"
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
    cmbZpet,    // port settings window: Back
    aboutOK,    // About window: Back
    aboutAutor, // About window: Author
    autorOK,    // author window: Back
};

// The windows besides the main window.
enum class Window { frmCOM, frmAbout, frmAutor, frmKonfSoubor };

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
    // A click on option index of a group in the port settings window.
    void clickOption(OptionGroup group, int index);
    // A window's close box: the window is discarded.
    void closeWindow(Window window);
    void closeMainWindow(); // the main window's close box

    // True once the program has ended; the shell then closes everything.
    bool ended() const { return ended_; }
    // True once start-up has finished; timer events count only from then on.
    bool loaded() const { return loaded_; }

    const Form1& form1() const { return form1_; }
    const FrmCom& frmCom() const { return frmCom_; }
    const FrmAbout& frmAbout() const { return frmAbout_; }
    const FrmAutor& frmAutor() const { return frmAutor_; }
    const FrmKonfSoubor& frmKonfSoubor() const { return frmKonfSoubor_; }
    bool windowExists(Window window) const;
    Timers& timers() { return timers_; }
    LinkState& link() { return link_; }
    const LinkState& link() const { return link_; }
    const Catalogue& catalogue() const { return catalogue_; }

    // Process-wide values.
    std::int16_t Jazyk = 0;
    std::int16_t PortZvoleny = 1;
    std::int16_t PortAktivni = 1;
    std::string Nastaveni = DefaultSettings;

    // Speed and parity chosen in the port settings window; they outlive it.
    std::string Rychlost;
    std::string Parita;

    // The port label, "COM" + number + ", " + settings text, is the caption of
    // a label in the port settings window: reading it brings that window into
    // existence (and so activates the port) when it does not exist.
    std::string portLabel();
    const CommonDialog& commonDialog() const { return CommonDialog1_; }
    // The comment of the program being received.
    const std::string& komentar() const { return Komentar; }
    bool sendFileOpen() const { return sendFile_.isOpen(); }

    // The catalogue text of entry n in the current language.
    const std::string& text(int n) const { return catalogue_.text(Jazyk, n); }

    // Operations other parts of the program call.
    void SetComm();
    void Aktivnip();
    void subZaskrt();
    void UlozKonfiguraci();
    void ChybaHlaseni(const Error& e);
    void Smycka();
    void Dekodovat();
    void PosliDotaz();
    void PosliZadost();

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
    }
    void timerEvent(TimerId id);
    void clickEvent(Command command);
    void closeEvent(Window window);
    void startupStep(int step);
    FrmCom& com(); // the port settings window, created and loaded at first touch
    void comLoad();
    // The program selects an option: no click when it is selected already.
    void selectOption(OptionGroup group, int index);
    // An option is selected as by a click, and its click handling runs.
    void pressOption(OptionGroup group, int index);
    // True while an upload or a download is under way.
    bool transferRunning() const;
    void optionClicked(OptionGroup group, int index);
    void showAbout();
    void showAutor();
    void showKonfSoubor();
    void missingConfigRecovery(const Error& e);
    void end();
    void tickFailed(const Error& e);

    // Timer events.
    void onPrijem();    // receive poll
    void onMeziBajty(); // completeness test
    void onTimer2();    // keep-alive poll
    void onTimer3();    // no-connection indicator
    void onSend();      // send pump
    void onPotvrzeni(); // confirmation timeout

    // The sequencer's actions for each state.
    void receiverAction(int stavPr);
    void showComment();
    void transmitterAction(int stavVy);

    // Program files.
    enum class SaveResult { Saved, Cancelled, Failed };
    SaveResult UlozSoubor();
    void chooseSendFile();
    std::string filterText() const;
    void closeAllFiles();
    void setStatus(const std::string& text);
    // "File not saved!", a carriage return and why: the warning of every
    // failed save and of a failed tick.
    void warnNotSaved(const Error& e);
    // "COM" + the port's number + ", " + a settings text.
    std::string labelFor(const std::string& settings) const;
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
    FrmCom frmCom_;
    FrmAbout frmAbout_;
    FrmAutor frmAutor_;
    FrmKonfSoubor frmKonfSoubor_;

    CommonDialog CommonDialog1_;
    SendFile sendFile_;
    std::string Komentar;
    bool loaded_ = false;
    bool ended_ = false;
    std::array<bool, TimerCount> timerBusy_{};
};

// "Error # " messages put the error number where a sign would stand: one blank
// before a number that is not negative, the minus sign before one that is.
std::string signedNumber(int number);
// The number, " was generated by ", the source, a carriage return and the
// description: the body of every "Error #" message.
std::string errorReport(const Error& e);

} // namespace zorva
