#pragma once

#include "tasktree.h"

#include <chrono>
#include <optional>

namespace Tasking {

// A task that ends with success after its task object, a duration, has passed; the duration
// starts at zero. Destroying it before then removes its timeout.
class TimeoutTaskAdapter final : public TaskAdapter<std::chrono::milliseconds>
{
public:
    TimeoutTaskAdapter();
    ~TimeoutTaskAdapter() override;

private:
    void start() final;

    std::optional<int> m_timerId;
    quint64 m_timerRegistry = 0; // the registry of the thread that scheduled the timeout
};

using TimeoutTask = CustomTask<TimeoutTaskAdapter>;

// A recipe task that waits `timeout` and then ends with `result`.
ExecutableItem timeoutTask(const std::chrono::milliseconds &timeout, DoneResult result);

} // namespace Tasking
