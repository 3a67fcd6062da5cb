#include "concurrentcall.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QHash>
#include <QtCore/QMutex>

#include <utility>

namespace Tasking::Internal {

namespace {

struct GlobalPoolCalls
{
    QMutex m_mutex;
    QHash<const void *, std::function<void()>> m_cancels;
    bool m_cancelAtExitAdded = false; // for the current application object
};

// Never destroyed: trees held in statics end their calls after every static of this file is gone.
GlobalPoolCalls &globalPoolCalls()
{
    static auto *const calls = new GlobalPoolCalls;
    return *calls;
}

// Runs first in the application object's destructor, before it waits for the global pool.
void cancelGlobalPoolCalls()
{
    GlobalPoolCalls &calls = globalPoolCalls();
    QHash<const void *, std::function<void()>> cancels;
    {
        const QMutexLocker locker(&calls.m_mutex);
        cancels.swap(calls.m_cancels);
        calls.m_cancelAtExitAdded = false;
    }
    for (const std::function<void()> &cancel : std::as_const(cancels))
        cancel();
}

} // namespace

void watchGlobalPoolCall(const void *adapter, const std::function<void()> &cancel)
{
    GlobalPoolCalls &calls = globalPoolCalls();
    const QMutexLocker locker(&calls.m_mutex);
    calls.m_cancels.insert(adapter, cancel);
    // Post routines go with the application object that ran them; a later one needs its own.
    if (!calls.m_cancelAtExitAdded && QCoreApplication::instance()) {
        qAddPostRoutine(&cancelGlobalPoolCalls);
        calls.m_cancelAtExitAdded = true;
    }
}

void forgetGlobalPoolCall(const void *adapter)
{
    GlobalPoolCalls &calls = globalPoolCalls();
    const QMutexLocker locker(&calls.m_mutex);
    calls.m_cancels.remove(adapter);
}

} // namespace Tasking::Internal
