/*
 * Counts advance() calls after start() until the limit, then emits done() with success;
 * stopWithResult() sets m_current to -1 and keeps the outcome in m_result.
 */
#include "barrier.h"

#include "softassert_p.h"

namespace Tasking {

void Barrier::setLimit(int value)
{
    TASKING_SOFT_ASSERT(!isRunning(), return;);
    TASKING_SOFT_ASSERT(value > 0, return;);
    m_limit = value;
}

void Barrier::start()
{
    TASKING_SOFT_ASSERT(!isRunning(), return;);
    m_current = 0;
    m_result.reset();
}

void Barrier::advance()
{
    TASKING_SOFT_ASSERT(isRunning() || m_result, return;);
    if (!isRunning())
        return;
    ++m_current;
    if (m_current == m_limit)
        stopWithResult(DoneResult::Success);
}

void Barrier::stopWithResult(DoneResult result)
{
    // Stopping again with the same result, or advancing after the end, is tolerated; another
    // result trips the assert.
    TASKING_SOFT_ASSERT(isRunning() || (m_result && *m_result == result), return;);
    if (!isRunning())
        return;
    m_current = -1;
    m_result = result;
    emit done(result);
}

} // namespace Tasking
