// The byte stream that the request exchange runs over: the serial port in
// production, scripted or in-memory streams in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "internal/base/error.h"
#include "internal/re300/wire_tap.h"

namespace re300 {

// The cause of a write that moved fewer bytes than it was given, as the
// transport and the exchange report it.
inline const base::Error ErrShortWrite = base::newError("short write");

// Recognisable (errorIs) in the error of a Write that wrote nothing because
// it never reached the line: the port could not be found or opened, the
// reconnect delay refused it, or the transport was closed. The error's text
// is its cause's; ErrNotWritten only marks it.
inline const base::Error ErrNotWritten = base::newError("nothing written");

// cause, marked with ErrNotWritten; its text stays cause's.
inline base::Error notWritten(const base::Error& cause) {
  if (!cause) return cause;
  // The text stays the cause's; the join only makes both recognisable.
  return base::wrapWithText(base::join(cause, ErrNotWritten), cause.text());
}

// A count of bytes moved and an error; bytes moved together with an error
// still count.
struct IOResult {
  std::size_t n = 0;
  base::Error err;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Places at most p.size() bytes at the front of p. May return 0 bytes and no
  // error when nothing arrived within the transport's own wait.
  virtual IOResult Read(std::span<std::uint8_t> p) = 0;
  // Writes p; a count below p.size() without an error is a short write.
  virtual IOResult Write(std::span<const std::uint8_t> p) = 0;
  virtual base::Error Close() = 0;
  // The listener shown what travels on this transport's line, if any: the
  // exchange tells it when an answer never came.
  virtual WireTap* tap() { return nullptr; }
};

}  // namespace re300
