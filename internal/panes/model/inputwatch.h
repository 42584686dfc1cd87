// Clients' connections whose input the window's reader takes itself, between reads of the
// terminal: a keystroke and its echo are then handled by one thread, with no hand-off.
#pragma once

#include <memory>

#include "pty/pty.h"

namespace halvorn::panes {

// One client connection's input, read without waiting.
class InputSource {
 public:
  virtual ~InputSource() = default;
  // The descriptor that becomes readable when input has come.
  virtual int Handle() const = 0;
  // Takes and applies what has come; false once the connection has ended, after which it is
  // no longer watched.
  virtual bool Take() = 0;
};

class InputWatch : public pty::Watch {
 public:
  // Watched from the reader's next wait on, which this wakes.
  virtual void add(InputSource* src) = 0;
  // Once it returns, the reader no longer uses `src`.
  virtual void remove(InputSource* src) = 0;
};

// Null where every connection keeps a reader of its own.
std::unique_ptr<InputWatch> newInputWatch();

}  // namespace halvorn::panes
