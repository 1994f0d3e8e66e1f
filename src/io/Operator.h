#pragma once

#include <cstdint>
#include <string>

#include "common/Error.h"
#include "io/Dialogs.h"

namespace zorva {

// The one way the parts of the program reach the operator: message boxes, the
// status bar and the warning of a failed save.
class Operator {
  public:
    virtual ~Operator() = default;

    // A modal message box; returns vbOK, vbYes or vbNo once it is closed.
    // Other handlers run while it is open.
    virtual int box(std::string text, std::string title, MessageBox::Buttons buttons,
                    MessageBox::Icon icon) = 0;

    // Sets the status bar to the port label followed directly by the message.
    // Beware: the port label is a caption of the port settings window, so when
    // the operator has closed that window this re-creates it, hidden, and its
    // load step activates the port again, from inside whatever handler is
    // setting the status.
    virtual void status(const std::string& message) = 0;

    // "File not saved!", a carriage return and why: the warning of every
    // failed save and of a failed sequencer tick.
    virtual void warnNotSaved(const Error& e) = 0;

    // Port number `port` could not be opened: why, and that it may be in use.
    virtual void portNotOpened(const Error& e, std::int16_t port) = 0;
};

} // namespace zorva
