#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace zorva {

inline constexpr const char* ConfigFileName = "ZORVAcfg.txt";

// The configuration file as start-up reads it, one call per start-up step so
// that each can fail on its own, and as the configuration save writes it.
class ConfigStore {
  public:
    virtual ~ConfigStore() = default;

    // Raises Error 53 when the file does not exist.
    virtual void open() = 0;
    // A record of two fields: the first as a 16-bit number, the label discarded.
    virtual std::int16_t readNumberRecord() = 0;
    // A record of two fields: the first as text, the label discarded.
    virtual std::string readTextRecord() = 0;
    virtual void close() = 0;

    // Replaces the file with the three records; the old file stays intact when
    // this raises.
    virtual void save(std::int16_t jazyk, std::int16_t port, const std::string& settings) = 0;
};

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
