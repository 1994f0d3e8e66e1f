#pragma once

#include <stdexcept>
#include <string>

namespace zorva {

// The one error type of the program. Every failing platform operation raises it
// with a number, the name of the component that raised it and a description;
// handlers compose their messages from these three.
class Error : public std::runtime_error {
  public:
    Error(int number, std::string source, std::string description)
        : std::runtime_error(description), number_(number), source_(std::move(source)),
          description_(std::move(description)) {}

    int number() const { return number_; }
    const std::string& source() const { return source_; }
    const std::string& description() const { return description_; }

  private:
    int number_;
    std::string source_;
    std::string description_;
};

// Error numbers. Only FileNotFound has a behaviour of its own (at start-up);
// the others just need to be distinct and stable for the messages.
namespace err {
inline constexpr int FileNotFound = 53;
inline constexpr int BadFileName = 52;
inline constexpr int InputPastEnd = 62;
inline constexpr int PathFileAccess = 75;
inline constexpr int DeviceIo = 57;
inline constexpr int TypeMismatch = 13;
inline constexpr int Overflow = 6;
inline constexpr int InvalidPropertyValue = 380;
inline constexpr int DialogCancel = 32755;
inline constexpr int InvalidPortNumber = 8002;
inline constexpr int PortAlreadyOpen = 8005;
inline constexpr int PortNotOpen = 8018;
inline constexpr int PortNotAvailable = 8010;
inline constexpr int PortWriteFailed = 8020;
} // namespace err

// Sources: the components that raise errors.
namespace src {
inline constexpr const char* Port = "MSComm1";
inline constexpr const char* Dialog = "CommonDialog1";
inline constexpr const char* Program = "ZORVA";
} // namespace src

} // namespace zorva
