#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ld {

class IMonoClock;

// The base of every long-lived worker thread: start, request a stop, stop with a time limit,
// and an overridable body. Loops in derived classes poll StopRequested() at least every 50 ms
// (PauseUnlessStopped does that for waits).
//
// Ownership. The object belongs to the thread that calls Start (the owner) unless it is started
// with autoDelete, in which case its own thread deletes it when Run returns; nobody may touch
// an auto-delete object after Start except through what the derived class itself makes safe.
// The threads of auto-delete objects are joined by the process: each on a later auto-delete
// start once it has ended, all of them by JoinAutoDeleted when the client stops.
//
// Destruction. The base destructor waits (without a time limit) for a thread that still runs,
// but by then the derived parts of the object are gone, so every class whose Run or callbacks
// use its own members must call Stop(kNoTimeLimit) in its own destructor. CSocketHTTP does.
//
// Stop with a time limit. No thread can be ended forcibly and safely on this platform, so a
// thread that has not ended when the limit passes keeps its handle: it has been asked to stop,
// it only ever touches its own object, and the object's destruction (or the next Start) waits
// for it and joins it. Stop then returns 0, as it does for a thread that ended.
class CThread {
public:
    static constexpr int kNoTimeLimit = -1;

    CThread() = default;
    virtual ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Clears the stop flag, sets the running flag and starts the thread. False when the
    // platform cannot create a thread (then nothing runs and an auto-delete object is NOT
    // deleted: the caller still owns it). The owner only starts an object whose running flag is
    // clear; a previous run's finished thread is joined here.
    bool Start(bool autoDelete);

    // Requests the stop and waits at most `timeoutMs` milliseconds (kNoTimeLimit: no limit) for
    // the thread to end. Returns the thread's exit code, which is always 0. Owner's thread.
    virtual int Stop(int timeoutMs);

    // Sets the stop flag and nothing else that a derived class could observe. Any thread.
    virtual void RequestStop();

    // Waits for the thread of every auto-delete object started so far to end and joins it. The
    // client calls it when it stops, after the requests that use such objects were cancelled.
    static void JoinAutoDeleted();

    bool IsRunning() const { return m_running.load(); }
    bool StopRequested() const { return m_stop.load(); }

protected:
    // The thread body; the base does nothing. Called on the object's own thread, and only when
    // no stop was requested before the thread got going.
    virtual void Run() {}

    // Waits `ms` milliseconds in 50 ms steps; false as soon as the stop flag is set.
    bool PauseUnlessStopped(int ms) const;
    // The same on the given clock, so that a thread whose owner runs on a test's clock waits in
    // that clock's time (a fake clock's sleeps take no real time).
    bool PauseUnlessStopped(int ms, IMonoClock& clock) const;

    // Waits for the thread to end (kNoTimeLimit: no limit); true when it has ended or none runs.
    // Never waits for the calling thread itself.
    bool WaitForEnd(int timeoutMs);

    // For loops that hand the stop flag to code that polls it (socket steps).
    const std::atomic<bool>& StopFlag() const { return m_stop; }

private:
    static void ThreadProc(CThread* self);
    void RunGuarded();

    std::mutex m_lock;
    std::condition_variable m_ended;
    std::thread m_thread; // guarded by m_lock; empty when no thread runs or it belongs to the process (auto-delete)
    std::atomic<bool> m_autoDelete{false};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_running{false}; // written under m_lock so that waiters see every change
};

} // namespace ld
