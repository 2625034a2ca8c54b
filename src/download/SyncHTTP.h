#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "download/HttpRequest.h"

namespace ld {

// The blocking twin of CSocketHTTP: the same request text and header handling on the caller's
// thread, returning the response header alone or the whole body in memory. Each call opens and
// closes its own connection; only the request record (accept, user agent) persists between
// calls. Use it from worker threads: one call may block for the 10-second socket timeouts.
class CSyncHTTP {
public:
    // In-memory bodies above this are refused (code 6 when announced, 8 when read to the end of
    // the connection), so a lying or endless server cannot exhaust the process's memory.
    static constexpr int64_t kMaxBodyBytes = int64_t{1} << 30;

    CSyncHTTP() = default;
    virtual ~CSyncHTTP() = default;
    CSyncHTTP(const CSyncHTTP&) = delete;
    CSyncHTTP& operator=(const CSyncHTTP&) = delete;

    // GET `url`. Returns kHttpComplete (10) on success, otherwise the EHttpError code of the
    // failed step, or 0 when the connection closed before the announced length arrived.
    //   body: cleared first when `wantBody` is set; on 10 with `wantBody` it holds exactly the
    //         body bytes (no terminating zero); on any other result it is empty and released.
    //   wantBody: false asks for the header alone (the result is 10 once the status is 200-299).
    //   progress: optional; set to 0 at the start and increased by every received byte count.
    //         It is atomic so that another thread (a progress display) may read it meanwhile.
    // After the call Response() holds the status and the content length of the answer.
    int Request(const std::string& url, std::vector<char>& body, bool wantBody, std::atomic<int>* progress = nullptr);

    // A flag that ends a request within 50 ms once set while it waits for the server (connect,
    // header, body): a stopped worker does not wait out the socket timeouts. Null (the default)
    // for none. The flag must outlive the requests made with it.
    void SetStopFlag(const std::atomic<bool>* stop) { m_stop = stop; }

    // The errno of the step that failed the last request, 0 when that failure was no system
    // call's (a refused header, a status, the end of the stream) or when it succeeded.
    int LastSystemError() const { return m_systemError; }

    CHttpRequest& HttpRequest() { return m_request; }
    const CHttpResponse& Response() const { return m_response; }

protected:
    virtual bool SendRequest();
    virtual bool ReceiveHeader();

private:
    int Exchange(const std::string& url);
    int ReceiveBody(std::vector<char>& body, std::atomic<int>* progress);

    int m_socket = -1;
    int m_systemError = 0;
    const std::atomic<bool>* m_stop = nullptr;
    CHttpRequest m_request;
    CHttpResponse m_response;
};

} // namespace ld
