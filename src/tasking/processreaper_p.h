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
    // The process lives on the reaper thread already or on no thread at all.
    void scheduleReap(const ReaperSetup &setup);
    // Blocks until every process handed over so far has ended and been deleted.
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
};

} // namespace Tasking
