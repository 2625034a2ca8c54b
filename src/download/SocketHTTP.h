#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "app/Thread.h"
#include "download/HttpRequest.h"

namespace ld {

// An HTTP/1.1 request on its own thread over a plain TCP connection, streaming the body to the
// sink (OnData) in pieces of 1024 bytes. One object runs one request at a time and can be
// started again once its running flag is clear. It knows one transfer form: a response with
// Content-Length and an unencoded body; no redirects, chunked encoding, keep-alive or TLS.
//
// Threads: Start, Stop and the setters belong to the owner's thread; Run, OnData, OnError,
// SendRequest and ReceiveHeader run on the object's own thread. The flag and error accessors
// may be read from any thread; the response record is complete once the header-received flag
// is set, and the owner reads it after the run has ended.
class CSocketHTTP : public CThread {
public:
    static constexpr int kPieceBytes = 1024;
    // The classic 4096-byte buffer meant one recv call per four pieces, about 262,000 calls per
    // GiB, and on a fast link those calls cost more than the copying. 64 KiB takes whatever the
    // kernel has queued in one call; pieces are still cut to 1024 bytes at consecutive offsets,
    // and recv is never asked for more than the body's remaining bytes.
    static constexpr int kReceiveBufferBytes = 65536;

    CSocketHTTP() = default;
    // Stops the request with no time limit. A derived class whose sink uses its own members
    // calls Stop(kNoTimeLimit) in its own destructor first.
    ~CSocketHTTP() override;

    // Resets the per-request state (flags, error code, last system error), stores the URL and
    // method, resets accept to "*/*" and the user agent to "LDSoft", and starts the thread. The
    // range fields of Request() are left as they are: set them before Start. False when no
    // thread could be started.
    bool Start(const std::string& url, EHttpMethod method, bool autoDelete);

    // Requests the stop and shuts the socket down, which wakes a thread blocked in connect,
    // send or recv; the thread itself closes the socket. Then waits as CThread::Stop does.
    int Stop(int timeoutMs) override;

    bool IsComplete() const { return m_complete.load(); }
    bool IsConnected() const { return m_connected.load(); }
    bool IsHeaderReceived() const { return m_headerReceived.load(); }
    int ErrorCode() const { return m_errorCode.load(); }             // EHttpError
    int LastSystemError() const { return m_lastSystemError.load(); } // errno taken with the code
    const std::string& Url() const { return m_url; }

    // How long a connect, send or receive may wait before it fails (kHttpSocketTimeoutMs unless
    // set). Owner's thread, before Start.
    void SetSocketTimeoutMs(int ms) { m_socketTimeoutMs = ms; }
    int SocketTimeoutMs() const { return m_socketTimeoutMs; }

    // Owner's thread, before Start (range start and end, accept, user agent).
    CHttpRequest& Request() { return m_request; }
    const CHttpRequest& Request() const { return m_request; }
    const CHttpResponse& Response() const { return m_response; }

protected:
    void Run() override;

    // The sink. `offset` counts from the first body byte of this response (a derived class adds
    // its own range start); `data` points into the receive buffer and is valid only during the
    // call; `length` is 1024 except for the last piece of the body. Returning false refuses
    // the piece and ends the run with code 9. The base accepts everything.
    virtual bool OnData(int64_t offset, const char* data, int length);
    // The sink for a run of consecutive pieces, as many as one receive brought (`length` is a
    // multiple of 1024 except at the end of the body). The base hands them to OnData one piece at
    // a time and stops at the first refusal; a sink that stores runs at once overrides it, which
    // spares a store lock and a clock read per KiB. False ends the run like a refused piece.
    virtual bool OnRun(int64_t offset, const char* data, int length);

    // Called at most once per run, only while no stop was requested, with the code of the step
    // that failed. ErrorCode() and LastSystemError() already hold the code and errno when it is
    // called. The base does nothing more.
    virtual void OnError(int code);

    // Sends the request text; false when not connected, when stopping or when the send fails.
    virtual bool SendRequest();

    // Reads and parses the response header (once per run); false when not connected, when
    // stopping, or when it cannot be read or parsed. Sets the header-received flag.
    virtual bool ReceiveHeader();

    // Records the code and errno, and calls OnError unless a stop was requested.
    void Fail(int code, int systemError);

    // The object's own thread, between two requests of one run (a derived Run that calls Run of
    // this class more than once): clears the flags, the error and the response of the last one.
    void ResetForNextRequest();

private:
    bool OpenConnection(uint32_t address, int port, int& systemError);
    void CloseSocket();
    void ReceiveBody();
    bool HandPieces(const char* data, int length, int64_t& offset, bool stopBetween);

    std::mutex m_socketLock;
    int m_socket = -1; // guarded by m_socketLock
    int m_socketTimeoutMs = kHttpSocketTimeoutMs;
    std::string m_url;
    std::atomic<bool> m_complete{false};
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_headerReceived{false};
    std::atomic<int> m_errorCode{kHttpErrorNone};
    std::atomic<int> m_lastSystemError{0};
    CHttpRequest m_request;
    CHttpResponse m_response;
    char m_buffer[kReceiveBufferBytes];
};

} // namespace ld
