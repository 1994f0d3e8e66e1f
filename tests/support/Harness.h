#pragma once

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#include "support/FakeConfig.h"
#include "support/FakePort.h"
#include "support/ScriptedDialogs.h"
#include "support/VirtualClock.h"
#include "ui/Program.h"

namespace zorva::test {

// The program wired to fakes and the virtual clock.
template <class Config = FakeConfig> struct BasicHarness {
    FakePort port;
    ScriptedDialogs dialogs;
    Config config;
    VirtualClock clock;
    Program program{port, dialogs, config, clock};

    template <class... Args>
    explicit BasicHarness(Args&&... args) : config(std::forward<Args>(args)...) {
        clock.fire = [this](TimerId id) { program.onTimer(id); };
    }

    const std::string& status() const { return program.form1().statusText; }
};

using Harness = BasicHarness<>;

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

} // namespace zorva::test
