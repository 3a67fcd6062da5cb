#include "timers.h"

#include "tasktree_p.h"

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <algorithm>
#include <atomic>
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

// The one Qt timer of a thread, armed to fire by the earliest pending deadline. One timer in place
// of one per timeout keeps Qt's timer list short: its cost grows with the number of Qt timers.
class ThreadTimer final : public QObject
{
public:
    void armFor(Clock::time_point deadline);
    void armExactlyFor(Clock::time_point deadline);
    void stop();

protected:
    void timerEvent(QTimerEvent *) override;

private:
    bool isArmed() const;

    int m_qtTimerId = 0;
    Clock::time_point m_armedDeadline;
    // The thread's dispatcher when the timer was armed. A thread that sees one application object
    // after another gets a new dispatcher each time, and the old one's timers never fire.
    QPointer<QAbstractEventDispatcher> m_dispatcher;
};

// What a thread knows of its registry of timeouts beyond the registry's life. Trivially
// destructible, so still readable while the thread's other objects are destroyed, and on the main
// thread the static ones after them.
struct RegistryLife
{
    quint64 m_registryId = 0; // 0 until the thread's first timeout
    bool m_ended = false;
};

thread_local RegistryLife s_registryLife;
std::atomic<quint64> s_lastRegistryId{0};

struct ThreadTimerData
{
    ThreadTimerData() { s_registryLife.m_registryId = ++s_lastRegistryId; }
    ~ThreadTimerData() { s_registryLife.m_ended = true; }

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

// A timer that fires by `deadline` anyway stays: firing early costs one pass that fires nothing
// and arms again, while a Qt timer call for every timeout removed or added later than the earliest
// costs far more. Precise: Qt makes timers of two seconds and more coarse, and those fire up to 5%
// early.
void ThreadTimer::armFor(Clock::time_point deadline)
{
    if (isArmed() && m_armedDeadline <= deadline)
        return;
    stop();
    m_qtTimerId = startTimer(intervalUntil(deadline), Qt::PreciseTimer);
    m_armedDeadline = deadline;
    m_dispatcher = QAbstractEventDispatcher::instance();
}

// Where firing early would cost a pass for nothing: a timer armed for a timeout that is gone.
void ThreadTimer::armExactlyFor(Clock::time_point deadline)
{
    if (isArmed() && m_armedDeadline == deadline)
        return;
    stop();
    armFor(deadline);
}

bool ThreadTimer::isArmed() const
{
    return m_qtTimerId != 0 && m_dispatcher;
}

void ThreadTimer::stop()
{
    if (m_qtTimerId == 0)
        return;
    killTimer(m_qtTimerId);
    m_qtTimerId = 0;
}

// With no timeout left the timer stays armed: it fires once for nothing, where stopping it would
// cost a Qt timer call now and another for the next timeout.
void armThreadTimer()
{
    ThreadTimerData &data = s_threadTimerData;
    if (data.m_timersByDeadline.empty())
        return;
    if (!data.m_timer)
        data.m_timer = std::make_unique<ThreadTimer>();
    data.m_timer->armFor(data.m_timersByDeadline.cbegin()->first);
}

// Earliest deadline first. The registry is read afresh in every pass: a callback may register
// or remove timeouts. Timeout tasks that end in a callback are deleted once it has returned rather
// than each through the event loop.
void fireDueTimeouts()
{
    Internal::AdapterDeletionScope finishedTasks;
    const Clock::time_point now = Clock::now();
    TimersByDeadline &byDeadline = s_threadTimerData.m_timersByDeadline;
    while (!byDeadline.empty() && byDeadline.begin()->first <= now) {
        const auto first = byDeadline.begin();
        const TimerData timerData = std::move(first->second);
        s_threadTimerData.m_timerIdToTimerData.remove(timerData.m_timerId);
        byDeadline.erase(first);
        if (!timerData.m_context)
            continue;
        // Armed again before the callback, which may run a nested event loop: the other timeouts
        // fire in there, as Qt's timers do.
        armThreadTimer();
        timerData.m_callback();
        finishedTasks.deleteTaken();
    }
}

// The timeout it was armed for may have gone since; whatever is due now still is.
void ThreadTimer::timerEvent(QTimerEvent *)
{
    stop();
    fireDueTimeouts();
    // Armed during the pass for a timeout that has fired since, it would fire next for nothing.
    if (s_threadTimerData.m_timersByDeadline.empty())
        stop();
    else
        armExactlyFor(s_threadTimerData.m_timersByDeadline.cbegin()->first);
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

quint64 currentTimeoutRegistry()
{
    return s_registryLife.m_registryId;
}

void removeTimerId(int timerId)
{
    // Its timeouts went with the registry (at exit: objects destroyed after it remove theirs).
    if (s_registryLife.m_ended)
        return;
    const auto it = s_threadTimerData.m_timerIdToTimerData.constFind(timerId);
    TASKING_SOFT_ASSERT(it != s_threadTimerData.m_timerIdToTimerData.cend(),
                        qWarning("Removing active timerId failed.");
                        return;);
    // The timer needs no new arming: the earliest deadline can only have moved later.
    s_threadTimerData.m_timersByDeadline.erase(*it);
    s_threadTimerData.m_timerIdToTimerData.erase(it);
}

} // namespace Tasking
