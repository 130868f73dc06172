#include "terminal/core/barcode_reader.h"

#include "foundation/format.h"

CBarcodeReader::~CBarcodeReader() {
    // The worker is stopped and waited for before the port and the buffers go; letting
    // the worker loose first would leave it reading a port that is being destroyed.
    Close();
}

int CBarcodeReader::OpenPort(int8_t port, uint32_t baudRate, uint8_t byteSize, int parity,
                             int stopBits, int flow) {
    CByteString name;
    FormatTyped(name, "COM%L", static_cast<int>(port));
    name.AppendText(":");
    return OpenDevice(name, baudRate, byteSize, parity, stopBits, flow);
}

int CBarcodeReader::OpenDefault(const CByteString& devicePath) {
    Close();
    if (devicePath.Length() == 0) {
        return OpenPort(1, BR_BAUD_RATE, BR_BYTE_SIZE, SP_PARITY_NONE, SP_STOP_ONE,
                        SP_FLOW_XON_XOFF);
    }
    return OpenDevice(devicePath, BR_BAUD_RATE, BR_BYTE_SIZE, SP_PARITY_NONE, SP_STOP_ONE,
                      SP_FLOW_XON_XOFF);
}

int CBarcodeReader::OpenDevice(const CByteString& name, uint32_t baudRate, uint8_t byteSize,
                               int parity, int stopBits, int flow) {
    Close();
    deviceName_.Clear();
    deviceName_.Append(name.Text(), name.Length());
    baudRate_ = baudRate;
    byteSize_ = byteSize;
    parity_ = parity;
    stopBits_ = stopBits;
    flow_ = flow;
    // Only the first open at start-up shows a box; reopening later stays quiet.
    const int opened = serialPort_.Open(name, baudRate, parity, byteSize, stopBits, flow, 0);
    opened_.store(opened);
    if (opened)
        SetReadTimeouts();
    lastOpenAttempt_ = TClock::now();
    return Start();
}

void CBarcodeReader::SetReadTimeouts() {
    SerialTimeouts timeouts;
    timeouts.readInterval = BR_READ_TIMEOUT_MS;
    timeouts.readTotalMultiplier = BR_READ_TIMEOUT_MS;
    timeouts.readTotalConstant = BR_READ_TIMEOUT_MS;
    timeouts.writeTotalMultiplier = BR_READ_TIMEOUT_MS;
    timeouts.writeTotalConstant = BR_READ_TIMEOUT_MS;
    serialPort_.SetTimeouts(&timeouts);  // a failure is not reported; reads go on
}

void CBarcodeReader::Reopen() {
    const TClock::time_point now = TClock::now();
    if (now - lastOpenAttempt_ < std::chrono::milliseconds(BR_REOPEN_MS))
        return;
    lastOpenAttempt_ = now;
    // A failure means the device is not back yet; the next attempt comes a second later.
    if (serialPort_.OpenQuietly(deviceName_, baudRate_, parity_, byteSize_, stopBits_, flow_, 0))
        SetReadTimeouts();
}

int CBarcodeReader::Close() {
    // Also when nothing opened: a worker that ended by itself after a failed open is
    // still held, and would make the next Start fail.
    Stop();
    opened_.store(0);
    active_.store(0);
    {
        CLockScope hold(bufferLock_);
        pendingBarcode_.Clear();
    }
    serialPort_.Close();
    return 1;
}

int CBarcodeReader::Activate() {
    active_.store(opened_.load() ? 1 : 0);
    return active_.load();
}

int CBarcodeReader::Deactivate() {
    active_.store(0);
    return 0;
}

int CBarcodeReader::HasBarcode() {
    CLockScope hold(bufferLock_);
    return static_cast<int>(pendingBarcode_.Length());
}

int CBarcodeReader::TakeBarcode(CByteString& barcode) {
    CLockScope hold(bufferLock_);
    barcode.Clear();
    barcode.Append(pendingBarcode_.Data(), pendingBarcode_.Length());
    pendingBarcode_.Clear();
    return static_cast<int>(barcode.Length());
}

int CBarcodeReader::SetTargetWindow(IBarcodeTarget* target) {
    CLockScope hold(notifyLock_);
    target_ = target;
    return 1;
}

void CBarcodeReader::Notify() {
    // Held through the call, so SetTargetWindow can promise that a replaced target is no
    // longer in use; the target only queues a call, so this is never held for long.
    CLockScope hold(notifyLock_);
    if (target_ != nullptr)
        target_->OnBarcodeReady();
}

int CBarcodeReader::Step() {
    // opened_ stays 1 while the device is away: the reader still owns it, only the
    // descriptor is gone until the device comes back.
    if (opened_.load() && !serialPort_.IsOpen())
        Reopen();
    if (active_.load() && opened_.load() && serialPort_.IsOpen()) {
        CByteString burst;
        char byte[2];
        // Ends at the first read without a byte in time (a gap of 20 ms), at a failure,
        // at BR_MAX_BURST bytes, or when Stop is waiting.
        while (burst.Length() < BR_MAX_BURST && IsRunning()) {
            if (serialPort_.Read(byte, 1) != 1)
                break;
            burst.Append(byte, 1);
        }
        // A single byte is line noise, not a scan.
        if (burst.Length() >= 2) {
            {
                CLockScope hold(bufferLock_);
                pendingBarcode_ = std::move(burst);
            }
            if (HasBarcode())
                Notify();
        }
        // A dead descriptor never reads again, even once the device is back: let it go so
        // the device can be opened anew. The first attempt waits BR_REOPEN_MS, since a
        // device that has just gone is not back at once.
        if (serialPort_.IsGone()) {
            serialPort_.Close();
            lastOpenAttempt_ = TClock::now();
        }
    }
    Pause(BR_POLL_MS);
    return opened_.load();
}
