#pragma once

#include "barrier.h"
#include "tasktree.h"

#include <QtCore/QDebug>

#include <memory>

namespace Tasking {

// A barrier that is running from the moment it exists, shared by its copies. As the instance
// type of a storage it hands one barrier to every branch of a running group.
template<int Limit = 1>
class SharedBarrier
{
public:
    static_assert(Limit > 0, "A barrier needs at least one advance.");

    SharedBarrier()
        : m_barrier(new Barrier)
    {
        m_barrier->setLimit(Limit);
        m_barrier->start();
    }

    Barrier *barrier() const { return m_barrier.get(); }

private:
    std::shared_ptr<Barrier> m_barrier;
};

// A task that ends with the result of the shared barrier in `storage`: at once when that
// barrier has finished already, else when it finishes.
template<int Limit>
ExecutableItem waitForBarrierTask(const Storage<SharedBarrier<Limit>> &storage)
{
    return BarrierTask([storage](Barrier &barrier) {
        const SharedBarrier<Limit> *sharedBarrier = storage.activeStorage();
        if (!sharedBarrier) {
            qWarning("The barrier referenced from WaitForBarrier element is not reachable in the "
                     "running tree. It is possible that no barrier was added to the tree, or the "
                     "barrier is not reachable from where it is referenced. The WaitForBarrier "
                     "task finishes with an error. ");
            return SetupResult::StopWithError;
        }
        Barrier *activeBarrier = sharedBarrier->barrier();
        if (const std::optional<DoneResult> result = activeBarrier->finalResult())
            return boolToSetupResult(*result == DoneResult::Success);
        // Ends with the task's barrier.
        QObject::connect(activeBarrier, &Barrier::done, &barrier, &Barrier::stopWithResult);
        return SetupResult::Continue;
    });
}

} // namespace Tasking
