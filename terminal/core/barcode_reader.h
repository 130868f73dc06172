// CBarcodeReader: turns the bursts of bytes that a serial scanner sends into barcodes. It
// owns a serial port and a worker that polls the port every 200 ms; a finished burst is
// kept as the pending barcode and announced to the target, which takes it on its own thread.
// A device that goes away (unplugged) is closed and opened again once it is back.
// Every operation but Step belongs to the dialog's thread; Step runs on the worker, and so
// does the target's OnBarcodeReady.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "foundation/byte_string.h"
#include "foundation/serial_port.h"
#include "foundation/worker_thread.h"

// Told that a barcode is waiting. Called on the reader's worker, never with the reader's
// barcode lock held. REQUIRES: returns promptly and never waits for the dialog's thread
// (queue a call into it instead), because Close on that thread waits for the worker.
// It may call HasBarcode and TakeBarcode.
class IBarcodeTarget {
  public:
    virtual ~IBarcodeTarget() = default;
    virtual void OnBarcodeReady() = 0;
};

// What the dialog drives a reader through.
class CBarcodeSource {
  public:
    virtual ~CBarcodeSource() = default;
    virtual int Deactivate() = 0;
    virtual int Activate() = 0;
    virtual int Close() = 0;
    // devicePath empty: the port "COM1:"; otherwise that device (the terminal's optional
    // SERIAL_PORT setting).
    virtual int OpenDefault(const CByteString& devicePath) = 0;
    int OpenDefault() { return OpenDefault(CByteString()); }
    virtual int HasBarcode() = 0;
    virtual int TakeBarcode(CByteString& barcode) = 0;
    virtual int SetTargetWindow(IBarcodeTarget* target) = 0;
};

// The line set-up of the terminal's scanner: 9600 baud, 8 data bits, no parity, one stop
// bit, XON/XOFF.
constexpr uint32_t BR_BAUD_RATE = 9600;
constexpr int BR_BYTE_SIZE = 8;
// Time between two polls, and the time-out of each of the five port time-outs, so that a
// one-byte read gives up after 20 ms: a burst ends at its first gap of 20 ms.
constexpr unsigned BR_POLL_MS = 200;
constexpr uint32_t BR_READ_TIMEOUT_MS = 10;
// A line that never falls silent is cut into barcodes of this many bytes, so one poll ends.
constexpr uint32_t BR_MAX_BURST = 65536;
// Least time between two attempts to open a device that went away; the attempts ride on
// the polls, so they come at most this often and never hold Close for longer than one open.
constexpr unsigned BR_REOPEN_MS = 1000;

class CBarcodeReader : public CWorkerThread, public CBarcodeSource {
  public:
    CBarcodeReader() = default;
    ~CBarcodeReader() override;  // Close: stops and waits for the worker, closes the port

    using CBarcodeSource::OpenDefault;
    // Close, then open "COM<port>:" with the given set-up (codes of serial_line.h) and
    // overlapped I/O off, set the time-outs, and start the worker whether or not the port
    // opened (a worker without a port ends after one poll). Returns the result of starting
    // the worker; a port that fails to open has shown its box, and Activate then gives 0.
    int OpenPort(int8_t port, uint32_t baudRate, uint8_t byteSize, int parity, int stopBits,
                 int flow);
    // Close, then open devicePath (empty: "COM1:") at 9600 8N1 with XON/XOFF, as OpenPort.
    int OpenDefault(const CByteString& devicePath) override;
    // Stops the worker (waiting for its current poll), forgets the pending barcode and
    // closes the port. Returns at once when nothing was opened. Always 1.
    int Close() override;
    // active = 1 while a port is open, else 0; returns the new value.
    int Activate() override;
    int Deactivate() override;  // active = 0; returns 0
    // Length of the pending barcode.
    int HasBarcode() override;
    // Empties barcode, moves the pending barcode into it; returns its length (0 when none).
    int TakeBarcode(CByteString& barcode) override;
    // Stores the target (null: none). Once this returns, the target it replaced is not
    // being called and will not be called again. Returns 1.
    int SetTargetWindow(IBarcodeTarget* target) override;
    // One poll (on the worker): while active, gather one burst, keep it when it has two
    // bytes or more and tell the target. When the port finds its device gone, close it;
    // while it is closed, open the same device with the same set-up again (without a box)
    // at most every BR_REOPEN_MS, and read from it once it opens. Then pause BR_POLL_MS.
    // Returns opened, which stays 1 while the device is away.
    int Step() override;

  private:
    using TClock = std::chrono::steady_clock;

    int OpenDevice(const CByteString& name, uint32_t baudRate, uint8_t byteSize, int parity,
                   int stopBits, int flow);
    void SetReadTimeouts();
    // On the worker: one quiet attempt to open the device again, when BR_REOPEN_MS have
    // passed since the last attempt (or since the device went away).
    void Reopen();
    void Notify();

    // Set by the owner's thread while no worker runs (in OpenDevice before Start, in Close
    // after Stop); while the worker runs only the worker uses it, closing and reopening it
    // when its device goes away and comes back.
    CSerialPort serialPort_;
    // The device and set-up of the last open, for reopening. Written only while no worker
    // runs; read by the worker.
    CByteString deviceName_;
    uint32_t baudRate_ = 0;
    uint8_t byteSize_ = 0;
    int parity_ = 0;
    int stopBits_ = 0;
    int flow_ = 0;
    TClock::time_point lastOpenAttempt_{};  // worker only while it runs
    std::atomic<int> active_{0};
    std::atomic<int> opened_{0};
    CCriticalLock bufferLock_;
    CByteString pendingBarcode_;  // guarded by bufferLock_
    CCriticalLock notifyLock_;
    IBarcodeTarget* target_ = nullptr;  // guarded by notifyLock_
};
