// CTcpListener: the collector's listening socket; its worker accepts terminals and hands
// each channel to its IListenerSink. Listen, StopListening, IsListening and SetListenerSink
// belong to the owner's (window's) thread; the sink is called on the worker. No Qt here.
#pragma once

#include <atomic>

#include "collector/core/connections/limit_episode.h"
#include "collector/core/connections/log_episode.h"
#include "foundation/tcp_socket.h"
#include "foundation/wake_event.h"
#include "foundation/worker_thread.h"

class CTcpListener;

// The results of the sink calls: 1 when acted on, 0 for a null argument or a listener that
// is not the implementing server; callers ignore them.
class IListenerSink {
  public:
    virtual ~IListenerSink() = default;
    // On the listener's worker. 1: the channel now belongs to the sink; 0: it does not.
    virtual int OnAccepted(CTcpListener* listener, CTcpChannel* channel) = 0;
    // On the listener's worker, after its loop has ended and the listening socket closed.
    virtual int OnListenerStopped(CTcpListener* listener) = 0;
};

// Owns the listening socket; its worker waits for a connection or for the wake-up that
// StopListening sets, without time limit unless a shortage's episode is to be ended when
// it has stayed clear.
class CTcpListener : public CWorkerThread {
  public:
    static constexpr int TL_ACCEPTS_PER_STEP = 64;
    // Longer than the socket layer's 10: with 10, the eleventh terminal that connects
    // while the listener is starting workers has its handshake dropped and waits a second
    // for the system's retry, and a thousand terminals reconnecting after a restart run
    // into their connect limits.
    static constexpr int TL_LISTEN_BACKLOG = 1024;

    explicit CTcpListener(IListenerSink* sink);
    // REQUIRES: a derived class calls StopListening in its own destructor.
    ~CTcpListener() override;

    // Stops any earlier listening (keeping the sink that listening had), then binds port
    // on address (null: all interfaces; port 0: a free port, see Port) and starts the
    // worker. 1 when listening; 0 when no sink is
    // set, the port cannot be bound or listened on, or no worker could be started (the
    // socket is then closed again and the listener stays idle).
    int Listen(unsigned short port, const char* address);
    // The system's error number of the last Listen's socket when it could not be bound or
    // listened on (IsPortInUse tells a port that another program holds); 0 after a Listen
    // that got that far. The thread that calls Listen.
    int ListenError() const { return listenError_; }
    // Wakes the worker and waits until it has ended (and with it, in the server, every
    // connection). Always 1. REQUIRES: not called on a connection's worker (the stop
    // waits for every connection's worker).
    int StopListening();
    // 1 when a sink is set and the listening socket is open.
    int IsListening();
    // The port listened on; 0 when not listening.
    unsigned short Port();
    // REQUIRES: not listening (the window sets it before each Listen); the worker clears
    // it itself when listening ends. Waits for a sink call in progress.
    void SetListenerSink(IListenerSink* sink);

    // Accepts one pending connection into a new channel that the caller owns. 1 with *out
    // set; 0 (nothing waiting, or failure) with *out null and errno saying why.
    // REQUIRES: on the listener's worker.
    virtual int Accept(CTcpChannel** out);

    // The worker's loop; when it ends, the listening socket is closed and the sink told.
    int Run() override;
    // One wait: accepts a terminal (1) or ends listening (0) on a wake-up or a failure.
    int Step() override;

  private:
    void CloseListenSocket();
    void HandOver(CTcpChannel* channel);  // to the sink, or deleted when not taken
    // After each Accept: an accept that failed (systemError) for want of descriptors
    // begins an episode (one line) or is counted in it; the episode ends once none has
    // failed for its clear time.
    void NoteAccept(int accepted, int systemError);
    // How long the worker's wait may last: until the first open episode could end, or
    // without limit (-1).
    int EpisodeWaitMs();

    CTcpSocket* listenSocket_ = nullptr;  // guarded by listenerLock_; read unlocked only by
                                          // the worker, which alone may delete it while it runs
    std::atomic<IListenerSink*> listenerSink_;  // written under sinkLock_
    CWakeEvent acceptWake_;                     // set to end the worker's wait
    CCriticalLock listenerLock_;                // serialises Listen and StopListening
    int listenError_ = 0;                       // Listen's caller's
    CCriticalLock sinkLock_;                    // held around every call through listenerSink_
    CLogEpisode descriptorsShort_{LE_DESCRIPTORS_FREE, LE_DESCRIPTORS_COUNTED,
                                  CLogEpisode::LE_CLEAR_MS};

  protected:
    // The server's shortage of threads, kept here so that the worker's wait ends it too
    // once it has stayed clear. Used on the listener's worker (OnAccepted).
    CLogEpisode threadsShort_{LE_THREADS_FREE, LE_THREADS_COUNTED, CLogEpisode::LE_CLEAR_MS};
};
