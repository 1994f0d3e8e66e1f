#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "io/ConfigStore.h"

namespace zorva {

// The file in the working directory: Windows-1250 text, three lines of two
// comma-separated fields, numbers bare and texts in double quotes.
class ConfigFile : public ConfigStore {
  public:
    explicit ConfigFile(std::filesystem::path path = ConfigFileName) : path_(std::move(path)) {}

    void open() override;
    std::int16_t readNumberRecord() override;
    std::string readTextRecord() override;
    void close() override;
    void save(std::int16_t jazyk, std::int16_t port, const std::string& settings) override;

    // The exact bytes the program writes for these values.
    static std::string format(std::int16_t jazyk, std::int16_t port, const std::string& settings);

  private:
    // Moves to where the next field begins; false at the end of the file.
    bool findField();
    std::string readField();
    // Reads and drops a record's label.
    void skipLabel();
    void skipLineEnd();

    std::filesystem::path path_;
    std::string content_;
    std::size_t pos_ = 0;
    bool lineStart_ = true; // the next field would begin a line
    bool open_ = false;
};

} // namespace zorva
