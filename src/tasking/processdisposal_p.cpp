/*
 * Keeps one reaped process under a mutex until both the reaper thread and the caller have released
 * it. Whichever side releases last deletes it, and deleteProcess() deletes it regardless.
 */
#include "processdisposal_p.h"

#include <QtCore/QProcess>

#include <utility>

namespace Tasking {

bool ProcessDisposal::releaseEnded()
{
    QMutexLocker locker(&m_mutex);
    m_process->moveToThread(nullptr); // the caller's thread may be the one to delete it
    m_ended = true;
    return !deleteIfReleased();
}

void ProcessDisposal::releaseByCaller()
{
    QMutexLocker locker(&m_mutex);
    m_callerReleased = true;
    deleteIfReleased();
}

bool ProcessDisposal::holdsProcess()
{
    QMutexLocker locker(&m_mutex);
    // Null once either deletion has run.
    return m_process;
}

void ProcessDisposal::deleteProcess()
{
    QMutexLocker locker(&m_mutex);
    delete std::exchange(m_process, nullptr);
}

bool ProcessDisposal::deleteIfReleased()
{
    if (!m_ended || !m_callerReleased)
        return false;
    delete std::exchange(m_process, nullptr);
    return true;
}

} // namespace Tasking
