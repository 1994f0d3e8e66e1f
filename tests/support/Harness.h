#pragma once

#include <stdlib.h>
#include <sys/resource.h>

#include <csignal>

#include <filesystem>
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
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zorva-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) ? pattern : throw std::runtime_error("mkdtemp failed");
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

// While it lives, no file of this process may grow past the given size:
// writes beyond it fail as on a full disk (EFBIG), for root too.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        oldSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldSignal_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit old_{};
    void (*oldSignal_)(int) = nullptr;
};

} // namespace zorva::test
