#include "app/App.h"

namespace zorva {

namespace {
// A button acts only while the operator can see and use it.
bool usable(const Control& c) {
    return c.visible && c.enabled;
}
} // namespace

App::App(SerialPort& port, Dialogs& dialogs, ConfigStore& config, TimerDriver& driver)
    : port_(port), dialogs_(dialogs), config_(config), driver_(driver),
      files_(dialogs, *this, texts_, form1_), link_(port_, timers_, files_, *this),
      activation_(port_, *this, texts_, form1_, link_.state()) {
    port_.OnComm = [this](int commEvent) { onComm(commEvent); };
}

// ---------------------------------------------------------------- start-up

void App::load() {
    startup(nullptr);
}

void App::load(const Configuration& given) {
    startup(&given);
}

void App::startup(const Configuration* given) {
    if (loaded_ || ended_) return;
    // After an error the sequence goes on with the next step; a missing
    // configuration file is recreated and the sequence resumes at step 14.
    bool recoveryDone = false;
    try {
        for (int step = 2; step <= 19; ++step) {
            try {
                startupStep(step, given);
            } catch (const Error& e) {
                if (!recoveryDone && e.number() == err::FileNotFound) {
                    recoveryDone = true;
                    missingConfigRecovery(e);
                    step = 13;
                    continue;
                }
                ChybaHlaseni(e);
            }
        }
    } catch (const StartupAbandoned&) {
        // Ended while one of its boxes was open: nothing of start-up runs on.
        return;
    }
    loaded_ = true;
    markIdleTimers();
    timers_.attach(&driver_);
    // The window opens with its transfer buttons usable.
    tell([](LinkOutcomes& l) { l.ready(Ready::Transfer); });
}

void App::startupStep(int step, const Configuration* given) {
    switch (step) {
    case 2:
        form1_.caption = std::string(" ") + AppTitle;
        break;
    case 3:
        activation_.PortAktivni = 1;
        break;
    case 4:
        activation_.PortZvoleny = 1;
        break;
    case 5:
        texts_.Jazyk = 0;
        break;
    case 6:
        activation_.Nastaveni = DefaultSettings;
        break;
    case 7:
        texts_.NaplnTexty();
        break;
    case 8:
        files_.commonDialog().HelpFile = "Help\\Help.hlp";
        break;
    case 9:
        if (!given) config_.open();
        break;
    case 10:
        texts_.Jazyk = languageOrCzech(given ? given->language : config_.readNumberRecord());
        break;
    case 11:
        activation_.PortZvoleny = given ? given->port : config_.readNumberRecord();
        break;
    case 12:
        activation_.Nastaveni = given ? given->settings : config_.readTextRecord();
        break;
    case 13:
        if (!given) config_.close();
        break;
    case 14:
        if (activation_.PortZvoleny > 0 && activation_.PortZvoleny < 5) {
            port_.setCommPort(activation_.PortZvoleny);
        }
        break;
    case 15:
        port_.setSettings(activation_.Nastaveni);
        break;
    case 16:
        activation_.Aktivnip();
        break;
    case 17:
        subZaskrt();
        break;
    case 18:
        link_.state().StavPr = receiver::Idle;
        break;
    case 19:
        link_.state().Pozadavek = 0;
        break;
    default:
        break;
    }
}

void App::missingConfigRecovery(const Error& e) {
    box("Error #" + errorReport(e), text(txt::WrongConfigFile), MessageBox::Buttons::Ok,
        MessageBox::Icon::None);
    activation_.PortAktivni = 1;
    activation_.PortZvoleny = 1;
    texts_.Jazyk = 0;
    activation_.Nastaveni = DefaultSettings;
    // A folder we cannot write to must not stop the program: say why and go on.
    try {
        UlozKonfiguraci();
    } catch (const Error& saveError) {
        ChybaHlaseni(saveError);
    }
}

void App::markIdleTimers() {
    // The send pump: 100 wake-ups a second, which only a download needs. The
    // completeness test: out of step with the 100 ms poll, it would add five
    // wake-ups a second while nothing is being received. Neither can be seen
    // to move when it wakes in its old rhythm: the pump's first tick of a
    // download and the completeness test's first tick after a frame starts
    // are both set by what woke them. The receive poll and the sequencer tick
    // never sleep: their ticks are what the operator and the R74 see.
    timers_.setIdle(TimerId::tmrSend, !link_.pumpCanAct());
    timers_.setIdle(TimerId::tmrMeziBajty, !link_.completenessCanAct());
}

void App::ChybaHlaseni(const Error& e) {
    box("Error # " + errorReport(e), AppTitle, MessageBox::Buttons::Ok, MessageBox::Icon::None);
}

// ---------------------------------------------------------------- events

void App::onTimer(TimerId id) {
    BusyGuard guard(timerBusy_[static_cast<std::size_t>(id)]);
    if (!guard) return;
    handle([&] { timerEvent(id); });
}

void App::timerEvent(TimerId id) {
    switch (id) {
    case TimerId::tmrPrijem:
        link_.onPrijem();
        break;
    case TimerId::tmrMeziBajty:
        link_.onMeziBajty();
        break;
    case TimerId::tmrSmycka:
        link_.Smycka();
        break;
    case TimerId::tmrSend:
        link_.onSend();
        break;
    case TimerId::tmrPotvrzeni:
        link_.onPotvrzeni();
        break;
    case TimerId::Timer2:
        link_.onTimer2();
        break;
    case TimerId::Timer3:
        link_.onTimer3();
        break;
    }
}

void App::onComm(int commEvent) {
    handle([&] { link_.onComm(commEvent); });
}

void App::clickOption(OptionGroup group, int index) {
    // Neither the chosen port nor the one to fall back to could be opened:
    // the error is told and the program carries on with the port closed.
    handle([&] { activation_.clickOption(group, index); });
}

void App::click(Command command) {
    handle([&] { clickEvent(command); });
}

void App::clickEvent(Command command) {
    switch (command) {
    case Command::mnuExit:
        end();
        break;
    case Command::mnuDiagn:
        form1_.lblStav_Vy.visible = true;
        form1_.lblStav_Pr.visible = true;
        form1_.lblPrijimac.visible = true;
        form1_.lblPopis.visible = true;
        form1_.lblStav_PrOld.visible = true;
        form1_.lblStav_VyOld.visible = true;
        break;
    case Command::mnuCes:
    case Command::mnuAng:
    case Command::mnuNem:
        texts_.Jazyk = static_cast<std::int16_t>(static_cast<int>(command) -
                                                 static_cast<int>(Command::mnuCes));
        subZaskrt();
        break;
    case Command::mnuCom:
        activation_.show();
        break;
    case Command::cmbZpet:
        activation_.hide();
        break;
    case Command::mnuUlKonfig:
        try {
            UlozKonfiguraci();
        } catch (const Error& e) {
            // The old file is still intact; say what went wrong, never "saved".
            warnNotSaved(e);
        }
        break;
    case Command::mnuConfFile:
        showKonfSoubor();
        break;
    case Command::mnuAbout:
        showAbout();
        break;
    case Command::aboutOK:
        frmAbout_.exists = false;
        break;
    case Command::aboutAutor:
        showAutor();
        break;
    case Command::autorOK:
        frmAutor_.exists = false;
        break;
    // A button acts only while the operator can see and use it.
    case Command::cmbR74PC:
        if (usable(form1_.cmbR74PC)) link_.requestUpload();
        break;
    case Command::cmbPCR74:
        if (usable(form1_.cmbPCR74)) link_.startDownload();
        break;
    case Command::cmbUlozit:
        if (usable(form1_.cmbUlozit)) link_.saveProgram();
        break;
    }
}

bool App::windowExists(Window window) const {
    switch (window) {
    case Window::frmCOM:
        return activation_.frmCom().exists;
    case Window::frmAbout:
        return frmAbout_.exists;
    case Window::frmAutor:
        return frmAutor_.exists;
    case Window::frmKonfSoubor:
        return frmKonfSoubor_.exists;
    }
    return false;
}

void App::closeWindow(Window window) {
    handle([&] { closeEvent(window); });
}

void App::closeEvent(Window window) {
    switch (window) {
    case Window::frmCOM:
        activation_.close();
        break;
    case Window::frmAbout:
        frmAbout_.exists = false;
        break;
    case Window::frmAutor:
        frmAutor_.exists = false;
        break;
    case Window::frmKonfSoubor:
        frmKonfSoubor_.exists = false;
        break;
    }
}

// ---------------------------------------------------------------- information windows

namespace {
// Showing a window creates and loads it when it does not exist; either way it
// comes to the front.
template <class Form, class Load> void showWindow(Form& form, Load&& load) {
    if (!form.exists) {
        form = Form{};
        form.exists = true;
        load(form);
    }
    ++form.shown;
}
} // namespace

// Each window takes its texts, in the language of the moment, when it is
// created; showing one that exists only brings it to the front.
void App::showAbout() {
    showWindow(frmAbout_, [this](FrmAbout& f) {
        f.caption = std::string("About ") + AppTitle;
        f.lblVersion = std::string("Version ") + AppVersion;
        f.lblTitle = AppTitle;
        f.lblDescription = text(txt::AboutDescription);
        f.lblDisclaimer = text(txt::Freeware);
        f.cmdOK = text(txt::Back);
        f.cmbAutor = text(txt::Author);
    });
}

void App::showAutor() {
    showWindow(frmAutor_, [this](FrmAutor& f) { f.cmdOK = text(txt::Back); });
}

void App::showKonfSoubor() {
    showWindow(frmKonfSoubor_, [this](FrmKonfSoubor& f) {
        f.caption = std::string(" Configuration file of ") + AppTitle;
        f.Label1 = text(txt::ConfigFileHolds) + ConfigFileName + text(txt::AsSimpleTextFile) +
                   "\r" + text(txt::ModifyWithNotepad);
        // The sample draws its quotation marks with the typographic opening mark.
        const std::string q = "\u201C";
        f.Label2 = "1," + q + "jazyk" + q + "\r1," + q + "port COMM" + q + "\r" + q + "9600,n,8,1" +
                   q + "," + q + "Nastavení sériového portu" + q;
        f.Label3 = text(txt::SaveAfterChanging);
    });
}

void App::closeMainWindow() {
    end();
}

void App::end() {
    if (ended_) return;
    ended_ = true;
    timers_.attach(nullptr);
    files_.closeAll();
    try {
        if (port_.PortOpen()) port_.setPortOpen(false);
    } catch (const Error&) {
        // Ending releases the port whatever state it is in.
    }
}

// ---------------------------------------------------------------- languages, configuration

void App::subZaskrt() {
    form1_.mnuCes.checked = texts_.Jazyk == 0;
    form1_.mnuAng.checked = texts_.Jazyk == 1;
    form1_.mnuNem.checked = texts_.Jazyk == 2;
    FrmCom& f = activation_.com();
    f.Frame2 = text(txt::Speed);
    f.cmbZpet.caption = text(txt::Back);
    f.Frame3 = text(txt::Parity);
    f.caption = text(txt::ComSettings);
    form1_.mnuJaz.caption = text(txt::LanguageMenu);
    form1_.mnuUlKonfig.caption = text(txt::SaveConfigMenu);
    form1_.mnuKonfig.caption = text(txt::ConfigMenu);
}

void App::UlozKonfiguraci() {
    config_.save(texts_.Jazyk, port_.CommPort(), port_.Settings());
    box(text(txt::ConfigSavedIntoFile) + ConfigFileName + "\r\n\nJazyk = " +
            std::to_string(texts_.Jazyk) + "  (" + text(txt::LanguageName) + ")\r\n\nPort COM" +
            std::to_string(activation_.PortAktivni) + "  " + port_.Settings() + "\r\n",
        AppTitle, MessageBox::Buttons::Ok, MessageBox::Icon::None);
}

// ---------------------------------------------------------------- helpers

void App::warnNotSaved(const Error& e) {
    notSavedBox(e.description());
}

void App::notSavedBox(const std::string& why) {
    box(text(txt::FileNotSaved) + "\r" + why, text(txt::Notice), MessageBox::Buttons::Ok,
        MessageBox::Icon::Warning);
}

void App::portNotOpened(const Error& e, std::int16_t port) {
    box("Error # " + errorReport(e) + "\rCOM " + std::to_string(port) + fixedtxt::PortInUse,
        text(txt::Notice), MessageBox::Buttons::Ok, MessageBox::Icon::None);
    tell([&e](LinkOutcomes& l) {
        l.failed({FailedStep::Open, FailReason::PortLost, e.description()});
    });
}

void App::status(const std::string& message) {
    form1_.statusText = activation_.portLabel() + message;
}

int App::box(std::string text, std::string title, MessageBox::Buttons buttons,
             MessageBox::Icon icon) {
    const int answer = dialogs_.MsgBox({std::move(text), std::move(title), buttons, icon});
    // A signal can end the program while a start-up box is open: what start-up
    // had still to do (write the configuration, open or fall back across
    // ports, ask more) must not happen.
    if (ended_ && !loaded_) throw StartupAbandoned{};
    return answer;
}

} // namespace zorva
