#include "processreaper_p.h"

#include <QtCore/QProcess>
#include <QtCore/QThread>

#include <utility>

namespace Tasking {

void ProcessReaperPrivate::scheduleReap(const ReaperSetup &setup)
{
    if (QThread::currentThread() == thread()) {
        qWarning("Can't schedule reap from the reaper internal thread.");
        return;
    }
    QMutexLocker locker(&m_mutex);
    m_pending.append(setup);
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
    auto reaper = new Reaper(setup);
    // Queued: the reaper and its process are deleted after its emission has returned.
    connect(
        reaper, &Reaper::finished, this,
        [this, reaper, process = setup.process] {
            QMutexLocker locker(&m_mutex);
            if (!m_active.removeOne(reaper))
                qWarning("Reaper list doesn't contain the finished process.");
            delete reaper;
            delete process;
            if (m_active.isEmpty())
                m_activeEmpty.wakeAll();
        },
        Qt::QueuedConnection);
    {
        QMutexLocker locker(&m_mutex);
        m_active.append(reaper);
    }
    reaper->reap();
}

} // namespace Tasking
