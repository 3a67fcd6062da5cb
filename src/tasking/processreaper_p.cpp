#include "processreaper_p.h"

#include "processdisposal_p.h"

#include <QtCore/QProcess>
#include <QtCore/QThread>

#include <utility>

namespace Tasking {

// The reaper thread ends: what its callers never let go of goes now.
ProcessReaperPrivate::~ProcessReaperPrivate()
{
    for (const std::shared_ptr<ProcessDisposal> &disposal : std::as_const(m_awaitingCallers))
        disposal->deleteProcess();
}

void ProcessReaperPrivate::scheduleReap(const ReaperSetup &setup)
{
    if (QThread::currentThread() == thread()) {
        qWarning("Can't schedule reap from the reaper internal thread.");
        return;
    }
    bool drainQueued = false;
    {
        QMutexLocker locker(&m_mutex);
        drainQueued = !m_pending.isEmpty(); // a queued drain takes this one too
        m_pending.append(setup);
    }
    // Outside the lock: the reaper thread, woken by the post, reaches for it at once.
    if (!drainQueued)
        QMetaObject::invokeMethod(this, &ProcessReaperPrivate::drainPending);
}

void ProcessReaperPrivate::waitForFinished()
{
    if (QThread::currentThread() == thread()) {
        qWarning("Can't wait for finished from the reaper internal thread.");
        return;
    }
    // Gives every process handed over so far its reaper.
    QMetaObject::invokeMethod(this, &ProcessReaperPrivate::drainPending,
                              Qt::BlockingQueuedConnection);
    QMutexLocker locker(&m_mutex);
    // Only an empty list ends the wait; a wake-up alone, spurious ones included, does not.
    while (!m_active.isEmpty())
        m_activeEmpty.wait(&m_mutex);
}

void ProcessReaperPrivate::drainPending()
{
    for (QList<ReaperSetup> setups = takePendingSetups(); !setups.isEmpty();
         setups = takePendingSetups()) {
        for (const ReaperSetup &setup : std::as_const(setups))
            reap(setup);
    }
}

QList<ReaperSetup> ProcessReaperPrivate::takePendingSetups()
{
    QMutexLocker locker(&m_mutex);
    return std::exchange(m_pending, {});
}

void ProcessReaperPrivate::reap(const ReaperSetup &setup)
{
    if (!setup.process->thread()) // released by its owner's thread for this one to take in
        setup.process->moveToThread(thread());
    auto reaper = new Reaper(setup);
    // Queued: the reaper and its process are deleted after its emission has returned. The
    // process goes first and outside the lock, which callers handing processes over take
    // meanwhile, but before the list can show empty to a waiter.
    connect(
        reaper, &Reaper::finished, this,
        [this, reaper, setup] {
            dispose(setup);
            {
                QMutexLocker locker(&m_mutex);
                if (!m_active.removeOne(reaper))
                    qWarning("Reaper list doesn't contain the finished process.");
                if (m_active.isEmpty())
                    m_activeEmpty.wakeAll();
            }
            delete reaper;
        },
        Qt::QueuedConnection);
    {
        QMutexLocker locker(&m_mutex);
        m_active.append(reaper);
    }
    reaper->reap();
}

void ProcessReaperPrivate::dispose(const ReaperSetup &setup)
{
    if (!setup.disposal) {
        delete setup.process;
        return;
    }
    if (!setup.disposal->releaseEnded())
        return;
    m_awaitingCallers.removeIf(
        [](const std::shared_ptr<ProcessDisposal> &disposal) { return !disposal->holdsProcess(); });
    m_awaitingCallers.append(setup.disposal);
}

} // namespace Tasking
