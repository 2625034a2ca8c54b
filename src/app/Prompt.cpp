/*
 * Keeps the open question keys in a set under m_lock; Claim succeeds only when the key was absent,
 * and Release erases it.
 */
#include "app/Prompt.h"

namespace ld {

bool CPromptKeys::Claim(const std::string& key) {
    std::lock_guard guard(m_lock);
    return m_open.insert(key).second;
}

void CPromptKeys::Release(const std::string& key) {
    std::lock_guard guard(m_lock);
    m_open.erase(key);
}

bool CPromptKeys::IsOpen(const std::string& key) const {
    std::lock_guard guard(m_lock);
    return m_open.count(key) != 0;
}

} // namespace ld
