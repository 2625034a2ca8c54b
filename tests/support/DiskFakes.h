#pragma once

// Fakes of the disk checks: a machine's volumes and a user who answers the same way every time.
// Initialisation threads ask the prompt and size the volumes while the test reads them, so both
// fakes take a lock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/Prompt.h"
#include "download/DiskCheck.h"

namespace ldtest {

constexpr int64_t kGiB = 1073741824LL;
constexpr int64_t kMiB = 1048576LL;

enum EVolumeFlags { kPlainVolume = 0, kUsbVolume = 1, kRemovableVolume = 2, kReadOnlyVolume = 4 };

// A sized volume as the system source would describe it; `flags` from EVolumeFlags.
inline ld::VolumeInfo MakeVolume(const std::string& mount, const std::string& fsType, int64_t freeBytes,
                                 int flags = kPlainVolume) {
    ld::VolumeInfo volume;
    volume.mountPoint = mount;
    volume.fsType = fsType;
    volume.freeBytes = freeBytes;
    volume.availableBytes = freeBytes;
    volume.totalBytes = freeBytes + kGiB;
    volume.usb = (flags & kUsbVolume) != 0;
    volume.removable = (flags & kRemovableVolume) != 0;
    volume.readOnly = (flags & kReadOnlyVolume) != 0;
    volume.canHoldLargeFiles = ld::CanHoldLargeFiles(fsType);
    return volume;
}

// One root volume with room for anything, so that every disk check passes.
inline ld::VolumeInfo RoomyVolume() {
    return MakeVolume("/", "ext4", int64_t{1} << 40);
}

// The volumes of a made-up machine. A path belongs to the volume with the longest mount point
// above it; "/" holds every path, relative ones included.
class CFakeVolumes : public ld::IVolumeSource {
public:
    CFakeVolumes(std::vector<ld::VolumeInfo> volumes, std::string defaultSetupDir)
        : m_volumes(std::move(volumes)), m_defaultSetupDir(std::move(defaultSetupDir)) {}

    bool VolumeOf(const std::string& path, ld::VolumeInfo* volume) override {
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_lookups;
        const ld::VolumeInfo* best = nullptr;
        for (const ld::VolumeInfo& v : m_volumes) {
            bool under = v.mountPoint == "/" || path.rfind(v.mountPoint + "/", 0) == 0;
            if (under && (!best || v.mountPoint.size() > best->mountPoint.size())) best = &v;
        }
        if (!best) return false;
        *volume = *best;
        return true;
    }

    std::vector<ld::VolumeInfo> ListVolumes() override {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_volumes;
    }

    std::string DefaultSetupDir() override { return m_defaultSetupDir; }

    // Replaces the machine's volumes, as when a disk fills up or is mounted between two checks.
    void Set(std::vector<ld::VolumeInfo> volumes) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_volumes = std::move(volumes);
    }

    // How often a path's volume was asked for: a check that must be skipped leaves it unchanged.
    int Lookups() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_lookups;
    }

private:
    std::mutex m_lock;
    std::vector<ld::VolumeInfo> m_volumes; // guarded by m_lock
    int m_lookups = 0;                     // guarded by m_lock
    const std::string m_defaultSetupDir;
};

// A user who gives the same answer to every question (No unless told otherwise) and remembers
// the questions, the notices and the captions of both, in the order they came.
class CFakePrompt : public ld::IPrompt {
public:
    explicit CFakePrompt(bool answer = false) : m_answer(answer) {}

    bool AskYesNo(const std::string& text, const std::string& caption, const std::atomic<bool>*) override {
        std::function<void()> onQuestion;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_questions.push_back(text);
            m_captions.push_back(caption);
            onQuestion = m_onQuestion;
        }
        // Called without the lock: the hook may stop the asking thread, which may be using the prompt.
        if (onQuestion) onQuestion();
        return m_answer.load();
    }

    void ShowNotice(const std::string& text, const std::string& caption) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_notices.push_back(text);
        m_captions.push_back(caption);
    }

    void SetAnswer(bool answer) { m_answer.store(answer); }

    // Runs while a question is open, before the answer is given.
    void SetOnQuestion(std::function<void()> onQuestion) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_onQuestion = std::move(onQuestion);
    }

    std::vector<std::string> Questions() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_questions;
    }

    std::vector<std::string> Notices() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_notices;
    }

    std::vector<std::string> Captions() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_captions;
    }

    // Forgets what was asked and shown; the answer and the hook stay.
    void Clear() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_questions.clear();
        m_notices.clear();
        m_captions.clear();
    }

private:
    std::atomic<bool> m_answer;
    std::mutex m_lock;
    std::function<void()> m_onQuestion;   // guarded by m_lock
    std::vector<std::string> m_questions; // guarded by m_lock
    std::vector<std::string> m_notices;   // guarded by m_lock
    std::vector<std::string> m_captions;  // guarded by m_lock
};

} // namespace ldtest
