#include "timeouttask.h"

#include "timers.h"

namespace Tasking {

TimeoutTaskAdapter::TimeoutTaskAdapter()
{
    *taskObject() = std::chrono::milliseconds::zero();
}

TimeoutTaskAdapter::~TimeoutTaskAdapter()
{
    if (m_timerId)
        removeTimerId(*m_timerId);
}

void TimeoutTaskAdapter::start()
{
    m_timerId = scheduleTimeout(*taskObject(), this, [this] {
        m_timerId.reset();
        emit done(DoneResult::Success);
    });
}

ExecutableItem timeoutTask(const std::chrono::milliseconds &timeout, DoneResult result)
{
    const auto onSetup = [timeout](std::chrono::milliseconds &duration) { duration = timeout; };
    return TimeoutTask(onSetup, result, CallDoneIf::SuccessOrError);
}

} // namespace Tasking
