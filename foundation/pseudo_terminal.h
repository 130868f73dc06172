// CPseudoTerminal: a pseudo-terminal that stands in for a serial scanner. The owner writes
// scans into the controlling side; a CSerialPort opens the serial side by its path.
// Both sides are binary from the start (a fresh pseudo-terminal edits lines and echoes).
// The object owns both descriptors; one thread at a time uses it. Linux only (port/posix
// alone implements it): the tests and the scanner simulator use it, no program does.
#pragma once

#include <cstdint>

#include "foundation/byte_string.h"

class CPseudoTerminal {
  public:
    CPseudoTerminal() = default;
    ~CPseudoTerminal();
    CPseudoTerminal(const CPseudoTerminal&) = delete;
    CPseudoTerminal& operator=(const CPseudoTerminal&) = delete;

    // Creates the pair (closing one held before) and keeps a descriptor of the serial side
    // open, so its set-up lasts while a port opens and closes it. 1, or 0 with errno set
    // and nothing held.
    int Open();
    // Closes both sides: a port that has the serial side open sees a hang-up.
    void Close();
    // Closes the controlling side only: the serial side hangs up (readable, reads give 0).
    void HangUp();
    int IsOpen() const { return master_ >= 0 ? 1 : 0; }

    // Path of the serial side (/dev/pts/N); empty when closed.
    const CByteString& SerialPath() const { return serialPath_; }
    // The held descriptor of the serial side, for reading its line set-up; -1 when closed
    // or released.
    int SerialSide() const { return slave_; }
    // Lets go of the held serial side (its line set-up stays with the pair), so that
    // IsSerialSideOpen tells whether another opener has it.
    void ReleaseSerialSide();
    // 1 while some descriptor of the serial side is open (the held one or another
    // opener's), 0 when none is, -1 when closed.
    int IsSerialSideOpen() const;

    // Writes all count bytes as one write where the buffer allows, waiting at most
    // timeoutMs in all for room. 1 when every byte went, 0 otherwise (closed, time-out,
    // failure).
    int Write(const void* bytes, uint32_t count, int timeoutMs);
    // Bytes written and not yet read from the serial side; -1 when closed or unknown.
    // With the serial side released this opens it for a moment.
    int PendingInput() const;
    // Reads and drops what the serial side has sent (flow-control characters); returns
    // the count dropped, 0 when none, -1 when closed.
    int DiscardOutput();

  private:
    int master_ = -1;
    int slave_ = -1;
    CByteString serialPath_;
};
