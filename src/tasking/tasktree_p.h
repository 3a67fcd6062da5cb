#pragma once

// Internals of the task tree engine, shared by its source files and the task types built on
// it. Not part of the library's interface.

#include "softassert_p.h"
#include "tasktree.h"

#include <QtCore/QDebug>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QMutex>
#include <QtCore/QMutexLocker>
#include <QtCore/QPair>
#include <QtCore/QSet>
#include <QtCore/QThread>
#include <QtCore/QVarLengthArray>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

QT_BEGIN_NAMESPACE
class QEventLoop;
QT_END_NAMESPACE

namespace Tasking::Internal {

bool shouldCallDoneHandler(CallDoneIf callDoneIf, DoneWith doneWith);

// ---- Per-thread stacks of the handler context ---------------------------------------------

void pushActiveTaskTree(TaskTree *taskTree);
void popActiveTaskTree();

class StorageThreadData
{
public:
    void pushStorage(void *instance) { m_activeStorageStack.append({instance, activeTaskTree()}); }
    void popStorage();
    void *activeStorage() const;

private:
    QList<QPair<void *, TaskTree *>> m_activeStorageStack;
};

class LoopThreadData
{
public:
    void pushIteration(int index) { m_activeLoopStack.append(index); }
    void popIteration();
    int iteration() const;

private:
    QList<int> m_activeLoopStack;
};

// Entries never move once inserted into a std::map, so the reference outlives the lock.
template<typename ThreadData>
ThreadData &threadDataOf(QMutex &mutex, std::map<QThread *, ThreadData> &threadDataMap)
{
    QMutexLocker locker(&mutex);
    return threadDataMap[QThread::currentThread()];
}

class StorageData
{
public:
    StorageThreadData &dataForCurrentThread() { return threadDataOf(m_mutex, m_threadDataMap); }

    const std::function<void *()> m_constructor;
    const std::function<void(void *)> m_destructor;
    QMutex m_mutex;
    std::map<QThread *, StorageThreadData> m_threadDataMap;
};

class LoopData
{
public:
    LoopThreadData &dataForCurrentThread() { return threadDataOf(m_mutex, m_threadDataMap); }

    const std::optional<int> m_loopCount;
    const std::function<const void *(int)> m_valueGetter;
    const std::function<bool(int)> m_condition;
    QMutex m_mutex;
    std::map<QThread *, LoopThreadData> m_threadDataMap;
};

// ---- Compiled recipe ----------------------------------------------------------------------

class Guard
{
    Q_DISABLE_COPY_MOVE(Guard)

public:
    Guard() = default;
    ~Guard() { TASKING_SOFT_ASSERT(m_lockCount == 0, ); }
    bool isLocked() const { return m_lockCount != 0; }
    void lock() { ++m_lockCount; }
    void unlock() { --m_lockCount; }

private:
    int m_lockCount = 0;
};

class GuardLocker
{
    Q_DISABLE_COPY_MOVE(GuardLocker)

public:
    explicit GuardLocker(Guard &guard)
        : m_guard(guard)
    {
        m_guard.lock();
    }
    ~GuardLocker() { m_guard.unlock(); }

private:
    Guard &m_guard;
};

class ItemNode;
class TaskTreePrivate;

class GroupNode
{
public:
    TaskTreePrivate *m_tree = nullptr;
    GroupHandler m_groupHandler;
    int m_parallelLimit = 1;
    WorkflowPolicy m_workflowPolicy = WorkflowPolicy::StopOnError;
    std::optional<Loop> m_loop;
    QList<StorageBase> m_storageList;
    std::vector<ItemNode> m_children;
    // Iterations that count towards progress: a loop's count, else 1.
    int m_effectiveLoopCount = 1;
    int m_taskCount = 0;
};

class ItemNode
{
public:
    ItemNode(TaskTreePrivate *tree, const GroupItem &item);

    bool isTask() const { return !m_groupNode; }
    int taskCount() const { return m_groupNode ? m_groupNode->m_taskCount : 1; }

    // Points into the tree's own copy of the recipe, which lives as long as the compiled nodes.
    const TaskHandler *m_taskHandler;
    std::unique_ptr<GroupNode> m_groupNode; // null for a task
};

// ---- Running recipe -----------------------------------------------------------------------

class RuntimeIteration;
class RuntimeTask;

class RuntimeContainer
{
    Q_DISABLE_COPY_MOVE(RuntimeContainer)

public:
    RuntimeContainer(const GroupNode &groupNode, RuntimeTask *parentTask);
    ~RuntimeContainer();

    void createStorageInstances();
    // Ends the storage instances of this group and the groups inside it, inner ones first.
    void releaseStorages();
    RuntimeIteration *parentIteration() const;
    bool countsProgress() const;
    int childCount() const { return int(m_groupNode.m_children.size()); }
    int loopCountForProgress() const { return m_groupNode.m_effectiveLoopCount; }
    bool insideStartLoop() const { return m_startGuard.isLocked(); }
    bool mergeChildResult(bool success);
    RuntimeIteration *createIteration();
    void dropFinishedIterations();
    bool hasUnfinishedIterations() const { return m_finishedIterations < int(m_iterations.size()); }

    const GroupNode &m_groupNode;
    RuntimeTask *const m_parentTask;
    std::vector<void *> m_storageInstances;
    bool m_successBit;
    // Set once the group's children are stopped and the ones never started credited: nothing in
    // it starts again.
    bool m_stopped = false;
    // Set once the group's done step has run: the group has ended.
    bool m_runStorageDoneHandlers = false;
    Guard m_startGuard;
    int m_iterationCount = 0;
    int m_nextChild = 0;
    int m_runningChildren = 0;
    // Finished iterations are dropped in batches, so a wide loop never rescans them one by one.
    int m_finishedIterations = 0;
    bool m_loopActive;
    // Most groups have no loop, so one iteration in place saves an allocation per group run.
    QVarLengthArray<std::unique_ptr<RuntimeIteration>, 1> m_iterations;

private:
    void releaseOwnStorages();
};

class RuntimeIteration
{
    Q_DISABLE_COPY_MOVE(RuntimeIteration)

public:
    RuntimeIteration(int index, RuntimeContainer *container);

    bool isFinished() const { return m_doneCount == m_parentContainer->childCount(); }
    void markChildDone();
    void removeChild(RuntimeTask *task);

    const int m_index;
    const bool m_countsProgress;
    RuntimeContainer *const m_parentContainer;
    int m_doneCount = 0;
    // Indexed by the child's position in its group, so removing one is O(1). Small groups, as
    // the combinators build them, need no allocation of their own.
    QVarLengthArray<std::shared_ptr<RuntimeTask>, 2> m_children;
};

// Shared: a group that is starting its children keeps itself alive while what they set off
// may end its parent meanwhile.
class RuntimeTask : public std::enable_shared_from_this<RuntimeTask>
{
    Q_DISABLE_COPY_MOVE(RuntimeTask)

public:
    RuntimeTask(const ItemNode &itemNode, RuntimeIteration *parentIteration, int childIndex)
        : m_itemNode(itemNode)
        , m_parentIteration(parentIteration)
        , m_childIndex(childIndex)
    {
    }
    ~RuntimeTask();

    void deleteAdapter();
    // A task until it reports or is stopped, a group until its done step has run.
    bool isRunning() const
    {
        return m_container ? !m_container->m_runStorageDoneHandlers
                           : m_state == SetupResult::Continue;
    }

    const ItemNode &m_itemNode;
    RuntimeIteration *const m_parentIteration;
    const int m_childIndex;
    std::unique_ptr<RuntimeContainer> m_container;
    std::unique_ptr<TaskInterface> m_adapter;
    SetupResult m_state = SetupResult::Continue;
};

// ---- Handler context ----------------------------------------------------------------------

struct StorageHandler
{
    StorageInstanceHandler m_setupHandler;
    StorageInstanceHandler m_doneHandler;
};

// Makes the tree, the storages of the enclosing groups and the iterations of the enclosing
// loops reachable from one handler call; pops exactly what it pushed.
class ExecutionContextActivator
{
    Q_DISABLE_COPY_MOVE(ExecutionContextActivator)

public:
    ExecutionContextActivator(TaskTree *taskTree, RuntimeContainer *container);
    ExecutionContextActivator(TaskTree *taskTree, RuntimeIteration *iteration);
    ~ExecutionContextActivator();

private:
    void pushIterationPath(RuntimeIteration *iteration);
    // An inner group's instance hides an outer instance of the same storage.
    void pushStorages(RuntimeContainer *container);
    bool isPushed(const StorageData *storageData) const;

    QVarLengthArray<std::pair<const StorageData *, StorageThreadData *>, 8> m_storages;
    QVarLengthArray<LoopThreadData *, 4> m_loops;
};

// ---- Engine -------------------------------------------------------------------------------

// Adapters that finish while a scope is open on their thread are deleted when the scope closes
// instead of being handed to deferred deletion: every emission made inside the scope has returned
// by then, and no event-loop wake-up is paid per adapter. Scopes nest. The innermost scope that
// takes finished adapters takes those that finish at its own event-loop level, up to its capacity;
// what finishes in a nested event loop, or beyond the capacity, goes through the event loop, which
// deletes it at its own level, so that nothing piles up while a handler waits in a nested loop. A
// scope opened around an adapter's start() takes that adapter only, when it ends or is stopped
// before start() has returned.
class AdapterDeletionScope
{
    Q_DISABLE_COPY_MOVE(AdapterDeletionScope)

public:
    // Takes what finishes at the caller's event-loop level.
    AdapterDeletionScope();
    struct InNextLoop
    {
    };
    // Takes what finishes inside the event loop the caller is about to run.
    explicit AdapterDeletionScope(InNextLoop);
    explicit AdapterDeletionScope(TaskInterface *startingAdapter);
    ~AdapterDeletionScope();

    // Deletes what the scope took so far; for a point where every emission made inside the scope
    // has returned.
    void deleteTaken();

    // False when no scope takes the adapter.
    static bool adopt(TaskInterface *adapter);
    // False when `adapter` is not inside its start().
    static bool adoptStarting(TaskInterface *adapter);
    // For an adapter whose start() touches nothing of its own once it has started its work.
    static void allowDeletionWhileStarting(TaskInterface *adapter);

private:
    explicit AdapterDeletionScope(int loopLevel);
    static AdapterDeletionScope *startScopeOf(TaskInterface *adapter);
    bool takesFinished() const;

    // Enough for what one pass of a loop finishes in the recipes these scopes are made for.
    static constexpr qsizetype s_capacity = 32;
    static constexpr int s_startingAdapterOnly = -1;

    AdapterDeletionScope *const m_outer;
    // The event-loop level whose finished adapters the scope takes.
    const int m_loopLevel;
    TaskInterface *m_startingAdapter = nullptr;
    QVarLengthArray<TaskInterface *, 1> m_adapters;
};

// Deletes an adapter the engine has stopped, or, while its start() still runs, once that returns.
void discardAdapter(TaskTreePrivate *tree, std::unique_ptr<TaskInterface> adapter);

// Deletes the object through its thread's event loop, or at once once that thread has ended: no
// loop comes back for it then, and no signal of it can be on a stack.
void deleteLaterOrNow(QObject *object);

// Locks the tree's guard around one handler call or signal emission. When the last lock goes,
// the done signals that arrived under it are handed on to the event loop.
class TreeGuardLocker
{
    Q_DISABLE_COPY_MOVE(TreeGuardLocker)

public:
    explicit TreeGuardLocker(TaskTreePrivate *tree);
    ~TreeGuardLocker();

private:
    TaskTreePrivate *const m_tree;
};

// Marks one way into the engine (start, cancel, a task's done) as running on the stack. A tree
// deleted meanwhile keeps its private part until the last of them has returned.
class ActiveCall
{
    Q_DISABLE_COPY_MOVE(ActiveCall)

public:
    explicit ActiveCall(TaskTreePrivate *tree);
    ~ActiveCall();

private:
    TaskTreePrivate *const m_tree;
};

// A blocking run of a tree on the stack: its local loop, and the end of the run it answers.
struct BlockingRunState
{
    QEventLoop *const m_loop;
    std::optional<DoneWith> m_result;
};

// What a handler answers once its tree is gone: nothing more starts.
template<typename Result>
Result orphanedResult()
{
    if constexpr (std::is_same_v<Result, SetupResult>)
        return SetupResult::StopWithError;
    else if constexpr (std::is_same_v<Result, DoneResult>)
        return DoneResult::Error;
    else
        return Result{};
}

class TaskTreePrivate
{
    Q_DISABLE_COPY_MOVE(TaskTreePrivate)

public:
    explicit TaskTreePrivate(TaskTree *taskTree)
        : q(taskTree)
    {
    }

    static TaskTreePrivate *get(TaskTree *taskTree) { return taskTree->d.get(); }

    void start();
    void stop();
    void cancelOrDefer();
    bool canRunAndWait() const;
    DoneWith runAndWait(const QFuture<void> *future);
    void advanceProgress(int byValue);
    void endRun(DoneWith doneWith);
    void emitDone(DoneWith doneWith);
    void endBlockingRuns(DoneWith doneWith);
    void increaseAsyncCount(quint64 run);

    bool isBusy() const { return m_activeCalls > 0 || !m_blockingRuns.empty(); }
    void orphan();
    void deleteAdapters(RuntimeTask *task);
    void deleteIfOrphaned();

    void startRuntimeTask(RuntimeTask *task);
    void startGroup(RuntimeTask *task);
    void startTask(RuntimeTask *task);
    void handleTaskDoneIfRunning(const std::weak_ptr<RuntimeTask> &weakTask, DoneResult result);
    void handleTaskDone(RuntimeTask *task, DoneResult result);
    void releaseFinishedAdapter(TaskInterface *adapter);
    void deferTaskDone(const std::weak_ptr<RuntimeTask> &task, DoneResult result);
    void postDeferredWork();
    void handleDeferredWork();
    void continueContainer(RuntimeContainer *container);
    void startPendingChildren(RuntimeContainer *container);
    bool continueLoop(RuntimeContainer *container);
    void handleChildDone(RuntimeIteration *iteration, bool success);
    void stopRuntimeTask(RuntimeTask *task);
    void stopRuntimeContainer(RuntimeContainer *container);
    bool callTaskDoneHandler(RuntimeTask *task, const TaskInterface &adapter, DoneWith doneWith);
    bool callGroupDoneHandler(RuntimeContainer *container, DoneWith doneWith);

    void runStorageSetupHandler(const StorageBase &storage, void *instance)
    {
        runStorageHandler(storage, instance, &StorageHandler::m_setupHandler);
    }
    void runStorageDoneHandler(const StorageBase &storage, void *instance)
    {
        runStorageHandler(storage, instance, &StorageHandler::m_doneHandler);
    }

    template<typename Context, typename Handler, typename... Args>
    auto invokeHandler(Context *context, const Handler &handler, Args &&...args)
    {
        if (m_orphaned)
            return orphanedResult<std::invoke_result_t<const Handler &, Args...>>();
        TASKING_SOFT_ASSERT(
            !m_guard.isLocked(),
            qWarning("Nested execution of handlers detected."
                     "This may happen when one task's handler has entered a nested event loop,"
                     "and other task finished during nested event loop's processing, "
                     "causing stopping (canceling) the task executing the nested event loop. "
                     "This includes the case when QCoreApplication::processEvents() was called "
                     "from the handler. It may also happen when the Barrier task is advanced "
                     "directly from some other task handler. This will lead to a crash. "
                     "Avoid event processing during handlers' execution. If it can't be "
                     "avoided, make sure no other tasks are run in parallel when processing "
                     "events from the handler."));
        ExecutionContextActivator activator(q, context);
        TreeGuardLocker locker(this);
        return std::invoke(handler, std::forward<Args>(args)...);
    }

    struct DeferredDone
    {
        std::weak_ptr<RuntimeTask> m_task;
        DoneResult m_result;
    };

    // Dangling once the tree is orphaned.
    TaskTree *const q;
    // Locked while a handler runs or a signal of the tree is emitted.
    Guard m_guard;
    // Ways into the engine now on the stack; 1 inside a task's done that came from outside.
    int m_activeCalls = 0;
    // The blocking runs of this tree on the stack, innermost last.
    QVarLengthArray<BlockingRunState *, 1> m_blockingRuns;
    // The tree was deleted while its code was on the stack: the rest of that code runs silently
    // (no handler, no signal, no task start) and this part goes once it has returned.
    bool m_orphaned = false;
    // Done signals of tasks that arrived while the guard was locked: handling them there would
    // free what the handler on the stack still uses.
    std::vector<DeferredDone> m_deferredDones;
    // A cancel that came while the guard was locked (a blocking run's future cancelled inside a
    // nested loop of a handler); taken once the handler has returned.
    bool m_cancelDeferred = false;
    bool m_deferredWorkPosted = false;
    // Tells the runs apart: what a run still does after a restart from inside it (cancel() and
    // start() from a task's start()) does not count for the new run.
    quint64 m_runCount = 0;
    int m_progressValue = 0;
    int m_asyncCount = 0;
    QSet<StorageBase> m_storages;
    QHash<StorageBase, StorageHandler> m_storageHandlers;
    // A copy shares the recipe's item lists; the compiled nodes point into it.
    std::optional<GroupItem> m_recipe;
    std::optional<ItemNode> m_root;
    // Declared last: a tree deleted while running drops its runtime before anything else.
    std::shared_ptr<RuntimeTask> m_runtimeRoot;

private:
    void runStorageHandler(const StorageBase &storage, void *instance,
                           StorageInstanceHandler StorageHandler::*which);
};

} // namespace Tasking::Internal
