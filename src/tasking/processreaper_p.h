#pragma once

#include "reaper_p.h"

#include <QtCore/QList>
#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QWaitCondition>

namespace Tasking {

// The reaper thread's side of the process reaper. It lives on that thread; the scheduling and
// waiting calls come from other threads.
class ProcessReaperPrivate final : public QObject
{
    Q_OBJECT

public:
    ~ProcessReaperPrivate() override;

    // The process lives on the reaper thread already or on no thread at all.
    void scheduleReap(const ReaperSetup &setup);
    // Blocks until every process handed over so far has ended and been deleted, but for those
    // whose callers have not come back to their event loops yet.
    void waitForFinished();

    // Guards both lists: the reaper thread and the threads that hand processes over share them.
    QMutex m_mutex;
    // Woken when the active list becomes empty.
    QWaitCondition m_activeEmpty;
    // Handed over, not yet taken up by the reaper thread.
    QList<ReaperSetup> m_pending;
    QList<Reaper *> m_active;

private:
    void drainPending();
    QList<ReaperSetup> takePendingSetups();
    void reap(const ReaperSetup &setup);
    void dispose(const ReaperSetup &setup);

    // Ended processes whose callers have not come back to their event loops yet; reaper thread
    // only.
    QList<std::shared_ptr<ProcessDisposal>> m_awaitingCallers;
};

} // namespace Tasking
