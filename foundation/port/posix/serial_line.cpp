#include "foundation/port/posix/serial_line.h"

namespace {

struct SpeedEntry {
    uint32_t baud;
    speed_t speed;
};

// Every rate Linux has a constant for. Rates of the original platform without one (14400,
// 56000, 128000, 256000) are refused, as that platform refuses a rate its driver lacks.
constexpr SpeedEntry kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

tcflag_t SizeFlag(int byteSize) {
    switch (byteSize) {
        case 5:
            return CS5;
        case 6:
            return CS6;
        case 7:
            return CS7;
        case 8:
            return CS8;
        default:
            return static_cast<tcflag_t>(-1);
    }
}

void MakeBinary(termios& line) {
    // A break yields no byte: on the original platform a break is a line event, not data.
    line.c_iflag |= IGNBRK;
    line.c_iflag &= ~static_cast<tcflag_t>(BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL);
#ifdef IUCLC
    line.c_iflag &= ~static_cast<tcflag_t>(IUCLC);
#endif
    line.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    line.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // CLOCAL: the modem's carrier line is not watched, as the original ignores it; a
    // scanner on three wires has no carrier.
    line.c_cflag |= CREAD | CLOCAL;
    // Reads return what has arrived; CSerialPort waits with poll to the millisecond.
    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;
}

void ApplyParity(termios& line, int parity) {
    const tcflag_t all = PARENB | PARODD | CMSPAR;
    tcflag_t bits = 0;
    switch (parity) {
        case SP_PARITY_EVEN:
            bits = PARENB;
            break;
        case SP_PARITY_MARK:
            bits = PARENB | CMSPAR | PARODD;
            break;
        case SP_PARITY_NONE:
            bits = 0;
            break;
        case SP_PARITY_ODD:
            bits = PARENB | PARODD;
            break;
        case SP_PARITY_SPACE:
            bits = PARENB | CMSPAR;
            break;
        default:
            return;
    }
    line.c_cflag = (line.c_cflag & ~all) | bits;
}

void ApplyStopBits(termios& line, int stopBits) {
    switch (stopBits) {
        case SP_STOP_ONE:
            line.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
            break;
        // Linux has no 1.5 stop bits. CSTOPB is the nearest: the 8250-family UARTs send
        // 1.5 stop bits for it when the byte size is 5 (the only size the original
        // platform allows with 1.5), and two stop bits otherwise.
        case SP_STOP_ONE5:
        case SP_STOP_TWO:
            line.c_cflag |= CSTOPB;
            break;
        default:
            break;
    }
}

void ApplyFlow(termios& line, int flow) {
    const tcflag_t soft = IXON | IXOFF | IXANY;
    switch (flow) {
        case SP_FLOW_NONE:
            line.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
            line.c_iflag &= ~soft;
            break;
        // Linux hand-shakes in hardware only on RTS (input) and CTS (output), both at once
        // through CRTSCTS. RTS/CTS is exact; DTR/CTS and RTS/DSR each share one of those
        // lines and get CRTSCTS. There is no DSR output flow and no DTR input hand-shake.
        case SP_FLOW_RTS_CTS:
        case SP_FLOW_DTR_CTS:
        case SP_FLOW_RTS_DSR:
            line.c_cflag |= CRTSCTS;
            line.c_iflag &= ~soft;
            break;
        // DTR/DSR uses neither line Linux can hand-shake on: the port gets no flow control
        // (DTR stays raised as the driver keeps it, so the device may always send).
        case SP_FLOW_DTR_DSR:
            line.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
            line.c_iflag &= ~soft;
            break;
        // Both ways: XOFF from the device stops our output, and the driver sends XOFF when
        // its input buffer fills. The XON/XOFF limits (100) cannot be set on Linux; the tty
        // layer chooses its own thresholds.
        case SP_FLOW_XON_XOFF:
            line.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
            line.c_iflag = (line.c_iflag & ~static_cast<tcflag_t>(IXANY)) | IXON | IXOFF;
            line.c_cc[VSTART] = SP_XON;
            line.c_cc[VSTOP] = SP_XOFF;
            break;
        default:
            break;
    }
}

}  // namespace

speed_t SerialSpeedFor(uint32_t baudRate) {
    for (const SpeedEntry& entry : kSpeeds) {
        if (entry.baud == baudRate)
            return entry.speed;
    }
    return B0;
}

int ApplySerialLine(termios& line, uint32_t baudRate, int parity, int byteSize, int stopBits,
                    int flow) {
    const speed_t speed = SerialSpeedFor(baudRate);
    const tcflag_t size = SizeFlag(byteSize);
    if (speed == B0 || size == static_cast<tcflag_t>(-1))
        return 0;
    termios next = line;
    MakeBinary(next);
    if (cfsetispeed(&next, speed) != 0 || cfsetospeed(&next, speed) != 0)
        return 0;
    next.c_cflag = (next.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | size;
    ApplyParity(next, parity);
    ApplyStopBits(next, stopBits);
    ApplyFlow(next, flow);
    line = next;
    return 1;
}

int SerialDevicePath(const CByteString& name, CByteString& path) {
    path.Clear();
    const char* text = name.Text();
    const uint32_t length = name.Length();
    if (length > 0 && text[0] == '/') {
        path.Append(text, length);
        return 1;
    }
    if (length < 4 || (text[0] | 0x20) != 'c' || (text[1] | 0x20) != 'o' ||
        (text[2] | 0x20) != 'm') {
        return 0;
    }
    uint32_t end = length;
    if (text[end - 1] == ':')
        --end;
    // Up to three digits, from 1: enough for every port a machine has.
    if (end - 3 < 1 || end - 3 > 3)
        return 0;
    unsigned number = 0;
    for (uint32_t i = 3; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return 0;
        number = number * 10 + static_cast<unsigned>(text[i] - '0');
    }
    if (number == 0 || text[3] == '0')
        return 0;
    char device[32];
    int written = 0;
    const char prefix[] = "/dev/ttyS";
    for (const char* p = prefix; *p != 0; ++p)
        device[written++] = *p;
    // number - 1 has at most three digits.
    char digits[4];
    int count = 0;
    unsigned index = number - 1;
    do {
        digits[count++] = static_cast<char>('0' + index % 10);
        index /= 10;
    } while (index != 0);
    while (count > 0)
        device[written++] = digits[--count];
    path.Append(device, static_cast<uint32_t>(written));
    return 1;
}
