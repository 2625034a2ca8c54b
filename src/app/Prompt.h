#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <string>

namespace ld {

// How a question asked once per key was answered.
enum class EOnceAnswer {
    kYes,
    kNo,
    kAlreadyAsking, // a question under the same key is open: it was brought forward instead
};

// The questions and notices worker threads put to the user. The desktop client answers with a
// skinned message box on its window thread; ldsoft asks on the terminal or takes --yes / --no.
class IPrompt {
public:
    virtual ~IPrompt() = default;

    // Blocks the calling thread until the user answers; true for Yes. When `cancel` is given and
    // becomes true meanwhile (the asking task was paused or deleted), the question is withdrawn
    // and the answer is No.
    virtual bool AskYesNo(const std::string& text, const std::string& caption,
                          const std::atomic<bool>* cancel = nullptr) = 0;

    // As AskYesNo, for a question that a repeated request would ask again (the same game asked
    // for twice): while a question under `key` is open, a second one is not asked; the open one
    // is presented to the user again and the answer is kAlreadyAsking at once, without waiting.
    // The caller that asked first acts on the answer for all of them. This default knows no keys
    // and asks every time; a prompt that can hold questions open overrides it.
    virtual EOnceAnswer AskYesNoOnce(const std::string& key, const std::string& text, const std::string& caption,
                                     const std::atomic<bool>* cancel = nullptr) {
        (void)key;
        return AskYesNo(text, caption, cancel) ? EOnceAnswer::kYes : EOnceAnswer::kNo;
    }

    // Shows an error or a notice with an OK button. Does not wait for the user.
    virtual void ShowNotice(const std::string& text, const std::string& caption) = 0;
};

// The keys of the questions open at the moment, for the AskYesNoOnce of a prompt: a key is
// claimed before its question is asked and released once it has its answer.
//
// Thread: any; every call takes m_lock, which is taken after no other lock and held only here.
class CPromptKeys {
public:
    // True when `key` was free and is now claimed by the caller, who must Release it.
    bool Claim(const std::string& key);
    void Release(const std::string& key);
    bool IsOpen(const std::string& key) const;

    // Holds a claim for a scope.
    class CClaim {
    public:
        CClaim(CPromptKeys& keys, std::string key) : m_keys(keys), m_key(std::move(key)) {}
        ~CClaim() { m_keys.Release(m_key); }
        CClaim(const CClaim&) = delete;
        CClaim& operator=(const CClaim&) = delete;

    private:
        CPromptKeys& m_keys;
        std::string m_key;
    };

private:
    mutable std::mutex m_lock;
    std::set<std::string> m_open; // guarded by m_lock
};

} // namespace ld
