#include "timers.h"

#include "tasktree_p.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <algorithm>
#include <climits>
#include <map>
#include <memory>

namespace Tasking {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct TimerData
{
    int m_timerId = 0;
    QPointer<QObject> m_context;
    std::function<void()> m_callback;
};

// Equal deadlines stand in registration order: an insertion goes after its equal keys.
using TimersByDeadline = std::multimap<Clock::time_point, TimerData>;

// The one Qt timer of a thread, armed for the earliest pending deadline. One timer in place of
// one per timeout keeps Qt's timer list short: its cost grows with the number of Qt timers.
class ThreadTimer final : public QObject
{
public:
    void armFor(int timerId, Clock::time_point deadline);
    void stop();

protected:
    void timerEvent(QTimerEvent *) override;

private:
    int m_qtTimerId = 0;
    int m_armedTimerId = 0;
};

struct ThreadTimerData
{
    QHash<int, TimersByDeadline::iterator> m_timerIdToTimerData;
    TimersByDeadline m_timersByDeadline;
    int m_lastTimerId = 0;
    std::unique_ptr<ThreadTimer> m_timer; // made on first use, on this thread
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

// Precise: Qt makes timers of two seconds and more coarse, and those fire up to 5% early.
void ThreadTimer::armFor(int timerId, Clock::time_point deadline)
{
    if (m_qtTimerId != 0 && m_armedTimerId == timerId)
        return;
    stop();
    m_qtTimerId = startTimer(intervalUntil(deadline), Qt::PreciseTimer);
    m_armedTimerId = timerId;
}

void ThreadTimer::stop()
{
    if (m_qtTimerId == 0)
        return;
    killTimer(m_qtTimerId);
    m_qtTimerId = 0;
}

void ThreadTimer::timerEvent(QTimerEvent *)
{
    stop();
    handleTimeout(m_armedTimerId);
}

void armThreadTimer()
{
    ThreadTimerData &data = s_threadTimerData;
    if (data.m_timersByDeadline.empty()) {
        if (data.m_timer)
            data.m_timer->stop();
        return;
    }
    if (!data.m_timer)
        data.m_timer = std::make_unique<ThreadTimer>();
    const auto &[deadline, timerData] = *data.m_timersByDeadline.cbegin();
    data.m_timer->armFor(timerData.m_timerId, deadline);
}

// Earliest deadline first. The registry is read afresh in every pass: a callback may register
// or remove timeouts.
void fireDueTimeouts()
{
    const Clock::time_point now = Clock::now();
    TimersByDeadline &byDeadline = s_threadTimerData.m_timersByDeadline;
    while (!byDeadline.empty() && byDeadline.begin()->first <= now) {
        const auto first = byDeadline.begin();
        const TimerData timerData = std::move(first->second);
        s_threadTimerData.m_timerIdToTimerData.remove(timerData.m_timerId);
        byDeadline.erase(first);
        if (timerData.m_context)
            timerData.m_callback();
    }
}

} // namespace

int scheduleTimeout(milliseconds timeout, QObject *context, const std::function<void()> &callback)
{
    const int timerId = ++s_threadTimerData.m_lastTimerId;
    const Clock::time_point deadline = deadlineAfter(Clock::now(), timeout);
    const auto position = s_threadTimerData.m_timersByDeadline.emplace(
        deadline, TimerData{timerId, context, callback});
    s_threadTimerData.m_timerIdToTimerData.insert(timerId, position);
    armThreadTimer();
    return timerId;
}

void removeTimerId(int timerId)
{
    const auto it = s_threadTimerData.m_timerIdToTimerData.constFind(timerId);
    TASKING_SOFT_ASSERT(it != s_threadTimerData.m_timerIdToTimerData.cend(),
                        qWarning("Removing active timerId failed.");
                        return;);
    s_threadTimerData.m_timersByDeadline.erase(*it);
    s_threadTimerData.m_timerIdToTimerData.erase(it);
    armThreadTimer();
}

void handleTimeout(int timerId)
{
    if (s_threadTimerData.m_timerIdToTimerData.contains(timerId))
        fireDueTimeouts();
    armThreadTimer();
}

} // namespace Tasking
