#include "timers.h"

#include "tasktree_p.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QTimer>

#include <algorithm>
#include <climits>
#include <map>
#include <optional>

namespace Tasking {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct TimerData
{
    Clock::time_point m_deadline;
    QPointer<QObject> m_context;
    std::function<void()> m_callback;
};

struct ThreadTimerData
{
    QHash<int, TimerData> m_timerIdToTimerData;
    // Ids of an equal deadline stand in the order they were registered.
    std::map<Clock::time_point, QList<int>> m_timerIdsByDeadline;
    int m_lastTimerId = 0;
};

thread_local ThreadTimerData s_threadTimerData;

// Saturates instead of overflowing the clock's range.
Clock::time_point deadlineAfter(Clock::time_point now, milliseconds timeout)
{
    if (timeout <= milliseconds::zero())
        return now;
    const auto room = std::chrono::duration_cast<milliseconds>(Clock::time_point::max() - now);
    return timeout >= room ? Clock::time_point::max() : now + timeout;
}

// Rounded up, so the Qt timer never fires before the deadline; a deadline beyond what a Qt
// timer takes is approached in steps.
int intervalUntil(Clock::time_point deadline)
{
    const Clock::duration remaining = deadline - Clock::now();
    if (remaining <= Clock::duration::zero())
        return 0;
    return int(
        std::min<milliseconds::rep>(std::chrono::ceil<milliseconds>(remaining).count(), INT_MAX));
}

// Precise timers: Qt makes timers of two seconds and more coarse, and those fire up to 5% early.
void armTimer(int timerId, Clock::time_point deadline, QObject *context)
{
    QTimer::singleShot(intervalUntil(deadline), Qt::PreciseTimer, context,
                       [timerId] { handleTimeout(timerId); });
}

// Takes the first id out of the list of one deadline and its data out of the registry.
std::optional<TimerData> takeFirstTimer(QList<int> &timerIds)
{
    QHash<int, TimerData> &timers = s_threadTimerData.m_timerIdToTimerData;
    if (!timerIds.isEmpty()) {
        if (const auto it = timers.find(timerIds.takeFirst()); it != timers.end()) {
            std::optional<TimerData> timerData = std::move(*it);
            timers.erase(it);
            return timerData;
        }
    }
    TASKING_SOFT_ASSERT(false, ); // the registry is out of step
    return std::nullopt;
}

} // namespace

int scheduleTimeout(milliseconds timeout, QObject *context, const std::function<void()> &callback)
{
    const int timerId = ++s_threadTimerData.m_lastTimerId;
    const Clock::time_point deadline = deadlineAfter(Clock::now(), timeout);
    armTimer(timerId, deadline, context);
    s_threadTimerData.m_timerIdToTimerData.insert(timerId, {deadline, context, callback});
    s_threadTimerData.m_timerIdsByDeadline[deadline].append(timerId);
    return timerId;
}

void removeTimerId(int timerId)
{
    const auto it = s_threadTimerData.m_timerIdToTimerData.constFind(timerId);
    TASKING_SOFT_ASSERT(it != s_threadTimerData.m_timerIdToTimerData.cend(),
                        qWarning("Removing active timerId failed.");
                        return;);
    const Clock::time_point deadline = it->m_deadline;
    s_threadTimerData.m_timerIdToTimerData.erase(it);
    QList<int> &timerIds = s_threadTimerData.m_timerIdsByDeadline[deadline];
    const qsizetype removedCount = timerIds.removeAll(timerId);
    if (timerIds.isEmpty())
        s_threadTimerData.m_timerIdsByDeadline.erase(deadline);
    TASKING_SOFT_ASSERT(removedCount == 1, qWarning("Removing active timerId failed."); return;);
}

void handleTimeout(int timerId)
{
    const auto it = s_threadTimerData.m_timerIdToTimerData.constFind(timerId);
    if (it == s_threadTimerData.m_timerIdToTimerData.cend())
        return; // fired with an earlier deadline, or removed
    const Clock::time_point now = Clock::now();
    const Clock::time_point deadline = it->m_deadline;
    if (deadline > now)
        armTimer(timerId, deadline, it->m_context);
    const Clock::time_point dueBy = std::min(deadline, now);
    // Read afresh in every pass: a callback may register or remove timeouts.
    std::map<Clock::time_point, QList<int>> &byDeadline = s_threadTimerData.m_timerIdsByDeadline;
    while (!byDeadline.empty() && byDeadline.begin()->first <= dueBy) {
        const auto first = byDeadline.begin();
        const std::optional<TimerData> timerData = takeFirstTimer(first->second);
        if (first->second.isEmpty())
            byDeadline.erase(first);
        if (timerData && timerData->m_context)
            timerData->m_callback();
    }
}

} // namespace Tasking
