#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/SingleInstance.h"

namespace ld {

class CGamesCore;
class CClientCore;
class CStatService;
class CTaskControlServer;
class CTaskManager;
class IGamesCore;
class IMessageTarget;
class IPrompt;

// How a front end wants the process set up before anything else runs.
struct SessionProcessOptions {
    // The engine's debug lines on stderr. A front end whose stderr is the user's terminal (ldsoft)
    // closes the channel, so that the lines appear only with the Debug setting on.
    bool debugChannelOpen = true;
};

// What Start found.
enum class ESessionStart {
    kStarted,
    kOtherOwner, // another process runs the tasks of the data folder; nothing was changed
};

// The client session: what a running client owns on top of the engine. The desktop client and
// the task verbs of ldsoft (get, daemon) each create one, start it and stop it, so that both run
// the same start-up and the same stop, and two processes can never run the tasks of one data
// folder at the same time.
//
// A started session holds the data folder's task lock, has signed in with the stored sign-in
// (the download allowance depends on it), owns its task manager (made at the start with the
// front end's prompt, its task file loaded and its scheduler running; nothing else makes one),
// and serves the task control socket, whose "reload" re-reads the configuration and follows the
// stored sign-in. The front end passes only what it shows and asks: its prompt and its main
// window's messages. It asks everything else of the client core (Core()).
//
// Threads: the front end's main thread creates, starts, stops and destroys the session and uses
// Tasks() and Core(). The control socket's requests run on the server's thread against the task manager,
// which has locks of its own. Problems() may be called from any thread.
class CClientSession {
public:
    // The session of the client data folder `dataDir` (with a trailing "/").
    explicit CClientSession(std::string dataDir);
    ~CClientSession(); // Stop
    CClientSession(const CClientSession&) = delete;
    CClientSession& operator=(const CClientSession&) = delete;

    // The process start-up every front end runs once, first thing after reading its arguments:
    // the HTTP library, the crash handler, the debug channel, and the installer's removal of a
    // game's files (which also unregisters the controls its setup script registered).
    static void StartProcess(const SessionProcessOptions& options);
    // The process end every front end runs last, after its session stopped: the engine's
    // background work that a command without a session may have started (file removals, requests)
    // is ended and joined, then the child reaper and the log writer. Bounded by kStopLimitMs.
    static void EndProcess();

    // How long a stop may take, whatever the servers do: every request in flight is cut short.
    static constexpr int kStopLimitMs = 2000;

    // Takes the task lock, signs in with the stored sign-in, makes the task manager with `prompt`,
    // sends the engine's main-window messages to `mainWindow`, loads the task file (resuming
    // tasks as AutoDownload says) and serves the control socket. `prompt` and `mainWindow` (not
    // owned, either may be null) must outlive Stop(). Problems that leave the session usable are
    // kept for Problems(). Starting a started session changes nothing. A set `cancel` (the front
    // end's interrupt flag, not owned) ends the wait for the user service's answer to the stored
    // sign-in, so that a user who gives up is never held by a silent service.
    ESessionStart Start(IPrompt* prompt, IMessageTarget* mainWindow, const std::atomic<bool>* cancel = nullptr);

    // Ends the requests in flight, stops serving the control socket, saves the task file and
    // destroys the task manager (joining its threads), so that the next start resumes every
    // task, then ends and joins the engine's other background threads and drops the lock. Takes
    // at most about kStopLimitMs, even with servers that never answer. Does nothing when not
    // started; the destructor calls it.
    void Stop();

    // For a command that changes the game library without starting the session: signs in with
    // the stored sign-in (when there is one), so that the user's game list on the data service
    // follows the change. A stored sign-in that cannot be confirmed is kept for TakeProblems. A set
    // `cancel` ends the wait for the user service, as in Start.
    void RestoreSignIn(const std::atomic<bool>* cancel) { SignInWithStoredCode(cancel); }

    // Whether Start confirms the stored sign-in itself (the default). The desktop client turns it
    // off: its main window confirms it once the window shows, so that the portal's start page can
    // follow the answer and the window never waits for the user service.
    void SetSignInAtStart(bool on) { m_signInAtStart = on; }

    bool IsStarted() const { return m_started; }
    const std::string& DataDir() const { return m_dataDir; }

    // The task manager this session made at its start. Only while started.
    CTaskManager& Tasks();

    // What the game pages ask of the engine; from construction on (pages are built before the
    // start). Stop ends and joins its picture fetches and reinstallations.
    IGamesCore& Games();
    // The front ends' interface to the engine (tasks, account, notices); lives as long as the
    // session. Start hands it the front end's prompt and event receiver.
    CClientCore& Core() { return *m_core; }

    // Sentences for the user about problems the session met and lived with since the last call
    // (the task file could not be read, the control socket could not be served, the stored
    // sign-in could not be confirmed, on start or on a reload). The front end shows them.
    std::vector<std::string> TakeProblems();

private:
    void Report(std::string problem);
    std::string HandleRequest(const std::string& request);
    void Reload();
    void SignInWithStoredCode(const std::atomic<bool>* cancel);

    class CMainRelay;

    const std::string m_dataDir;
    CInstanceLock m_lock;
    // The game pages' engine side; never null.
    std::unique_ptr<CGamesCore> m_games;
    std::unique_ptr<CTaskControlServer> m_server;
    // The task manager while started: made by Start, saved and destroyed by Stop.
    std::unique_ptr<CTaskManager> m_tasks;
    std::unique_ptr<CClientCore> m_core;
    // The engine's main-window messages pass through here on their way to the front end's window.
    std::unique_ptr<CMainRelay> m_relay;
    // The usage statistics (UDP channel and reports) while started.
    std::unique_ptr<CStatService> m_stats;
    bool m_started = false;
    bool m_signInAtStart = true;
    std::atomic<bool> m_stopping{false}; // set by Stop: a reload's wait for the user service ends

    std::mutex m_problemsLock;
    std::vector<std::string> m_problems; // guarded by m_problemsLock
};

} // namespace ld
