// CTcpChannel: one owned CTcpSocket, sending from and receiving into CByteStrings.
#include "foundation/tcp_socket.h"

CTcpChannel::CTcpChannel() : socket_(nullptr) {}

CTcpChannel::~CTcpChannel() {
    DropSocket();
}

int CTcpChannel::Attach(CTcpSocket* socket) {
    if (!socket)
        return 0;
    if (socket == socket_)
        return 1;  // already ours: dropping it first would free it
    DropSocket();
    socket_ = socket;
    return 1;
}

// Clearing the pointer makes a repeated call do nothing, so Attach, Connect and the destructor can
// each call this without checking first.
void CTcpChannel::DropSocket() {
    if (!socket_)
        return;
    socket_->Close();
    delete socket_;
    socket_ = nullptr;
}

int CTcpChannel::Close() {
    if (socket_)
        socket_->Close();
    return 1;
}

int CTcpChannel::Send(CByteString& text, uint32_t chunk) {
    if (!socket_ || text.Length() == 0)
        return 0;
    if (!socket_->Send(text.Text(), text.Length(), chunk))
        return 0;
    // Reached only when the whole text went out. After a failure the text stays whole though its
    // first bytes may already be sent, so sending it again on the same connection would repeat
    // them.
    text.Erase(0, text.Length());
    return 1;
}

int CTcpChannel::Receive(CByteString& into, uint32_t size, int poll) {
    if (!socket_)
        return 0;
    char* buffer = nullptr;
    uint32_t count = 0;
    if (!socket_->Receive(&buffer, &count, size, poll))
        return 0;
    into.Append(buffer, count);
    // Receive hands over a block only when it returns nonzero, so the early return above has
    // nothing to free.
    delete[] buffer;
    return 1;
}

int CTcpChannel::Connect(uint16_t port, const char* host, short family, short type, short protocol,
                         int connectLimitMs) {
    if (socket_ && socket_->GetRole())
        return 0;
    DropSocket();
    // Stored before Open runs, so after a failed connect GetSocket()->OpenError() still tells why.
    socket_ = new CTcpSocket(0);
    return socket_->Open(port, host, family, type, protocol, connectLimitMs);
}
