/*
 * Stands in for the configuration store with values and failures set per field. Every read, of
 * either kind, takes the next index from the shared counter. That index picks the read's optional
 * error, and for number reads it also picks which value is returned. Saves are recorded in order
 * unless an error is set, and closes are counted.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/Error.h"
#include "config/ConfigFile.h"

namespace zorva::test {

// Configuration steps with injectable failures: each step either yields its
// value or raises the error it was given.
class FakeConfig : public ConfigStore {
  public:
    std::optional<Error> openError;
    // One entry per read, in read order; a read whose index lies beyond the vector never fails.
    std::vector<std::optional<Error>> readErrors{std::nullopt, std::nullopt, std::nullopt};
    std::int16_t language = 0;
    std::int16_t port = 1;
    std::string settings = "9600,n,8,1";
    std::optional<Error> saveError;

    struct Saved {
        std::int16_t jazyk;
        std::int16_t port;
        std::string settings;
    };
    std::vector<Saved> saved;
    int reads = 0;
    int closes = 0;

    void open() override {
        if (openError) throw *openError;
    }
    std::int16_t readNumberRecord() override {
        // The first read of any kind returns language, and every later number read returns port.
        const int i = reads++;
        failIfAsked(i);
        return i == 0 ? language : port;
    }
    std::string readTextRecord() override {
        // A text read also advances the shared counter, so its index depends on how many reads
        // came before it.
        failIfAsked(reads++);
        return settings;
    }
    void close() override { ++closes; }
    // A failing save throws before recording, so saved holds only successful calls.
    void save(std::int16_t j, std::int16_t p, const std::string& s) override {
        if (saveError) throw *saveError;
        saved.push_back({j, p, s});
    }

  private:
    void failIfAsked(int i) {
        if (i < static_cast<int>(readErrors.size()) && readErrors[static_cast<std::size_t>(i)]) {
            throw *readErrors[static_cast<std::size_t>(i)];
        }
    }
};

} // namespace zorva::test
