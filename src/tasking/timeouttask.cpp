#include "timeouttask.h"

#include "timers.h"

namespace Tasking {

TimeoutTaskAdapter::TimeoutTaskAdapter()
{
    *taskObject() = std::chrono::milliseconds::zero();
}

// Only the thread that scheduled the timeout may change its registry. Destroyed elsewhere (its tree
// outlived that thread), the timeout went with its thread, or its callback finds this adapter gone
// and is skipped.
TimeoutTaskAdapter::~TimeoutTaskAdapter()
{
    if (m_timerId && m_timerRegistry == currentTimeoutRegistry())
        removeTimerId(*m_timerId);
}

void TimeoutTaskAdapter::start()
{
    m_timerId = scheduleTimeout(*taskObject(), this, [this] {
        m_timerId.reset();
        emit done(DoneResult::Success);
    });
    m_timerRegistry = currentTimeoutRegistry();
}

ExecutableItem timeoutTask(const std::chrono::milliseconds &timeout, DoneResult result)
{
    const auto onSetup = [timeout](std::chrono::milliseconds &duration) { duration = timeout; };
    return TimeoutTask(onSetup, result, CallDoneIf::SuccessOrError);
}

} // namespace Tasking
