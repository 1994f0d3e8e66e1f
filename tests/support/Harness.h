#pragma once

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <sys/resource.h>

#include <csignal>
#endif

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#include "app/App.h"
#include "support/FakeConfig.h"
#include "support/FakePort.h"
#include "support/ScriptedDialogs.h"
#include "support/VirtualClock.h"

namespace zorva::test {

// The program wired to fakes and the virtual clock.
template <class Config = FakeConfig> struct BasicHarness {
    FakePort port;
    ScriptedDialogs dialogs;
    Config config;
    VirtualClock clock;
    App app{port, dialogs, config, clock};

    template <class... Args>
    explicit BasicHarness(Args&&... args) : config(std::forward<Args>(args)...) {
        clock.fire = [this](TimerId id) { app.onTimer(id); };
    }

    const std::string& status() const { return app.form1().statusText; }
};

using Harness = BasicHarness<>;

// English, so that the texts read plainly.
struct English : Harness {
    explicit English(int port = 1, std::string settings = "9600,n,8,1") {
        config.language = 1;
        config.port = static_cast<std::int16_t>(port);
        config.settings = std::move(settings);
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& b : dialogs.boxes)
            out.push_back(b.text);
        return out;
    }
};

// A fresh folder, removed again at the end of the test.
class TempDir {
  public:
    // A name nobody has taken: creating the folder fails when it exists.
    TempDir() {
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            path_ = std::filesystem::temp_directory_path() / ("zorva-" + std::to_string(random()));
            if (std::filesystem::create_directory(path_)) return;
        }
        throw std::runtime_error("cannot make a temporary folder in " +
                                 std::filesystem::temp_directory_path().string());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// While it lives, saving the file at target cannot complete, so a test can see
// the old file survive. On POSIX no file of this process may grow past a few
// bytes: writes fail as on a full disk (EFBIG), for root too. Windows has no
// such limit: there the target is held open with no sharing, so the new file
// cannot be renamed over it.
class SaveWillFail {
  public:
    explicit SaveWillFail(const std::filesystem::path& target) {
#ifdef _WIN32
        // The target held open with no sharing: it cannot be replaced.
        ::_wsopen_s(&held_, target.c_str(), _O_RDONLY | _O_BINARY, _SH_DENYRW, _S_IREAD);
#else
        (void)target;
        ::getrlimit(RLIMIT_FSIZE, &old_);
        oldSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = 4;
        ::setrlimit(RLIMIT_FSIZE, &limit);
#endif
    }
    ~SaveWillFail() {
#ifdef _WIN32
        if (held_ >= 0) ::_close(held_);
#else
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldSignal_);
#endif
    }
    SaveWillFail(const SaveWillFail&) = delete;
    SaveWillFail& operator=(const SaveWillFail&) = delete;

  private:
#ifdef _WIN32
    int held_ = -1;
#else
    rlimit old_{};
    void (*oldSignal_)(int) = nullptr;
#endif
};

} // namespace zorva::test
