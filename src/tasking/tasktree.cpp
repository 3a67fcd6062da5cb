#include "tasktree.h"

#include <QtCore/QDebug>
#include <QtCore/QHash>
#include <QtCore/QMutex>
#include <QtCore/QMutexLocker>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QThread>
#include <QtCore/QVarLengthArray>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

// Reports a broken expectation on the debug channel and carries on with `action`.
#define TASKING_SOFT_ASSERT(cond, action)                                                          \
    if (Q_LIKELY(cond)) {                                                                          \
    } else {                                                                                       \
        qDebug("SOFT ASSERT: \"%s\" in %s: %s", #cond, "tasking/tasktree.cpp",                     \
               QT_STRINGIFY(__LINE__));                                                            \
        action;                                                                                    \
    }                                                                                              \
    do {                                                                                           \
    } while (false)

namespace Tasking {

DoneResult boolToDoneResult(bool success)
{
    return success ? DoneResult::Success : DoneResult::Error;
}

SetupResult boolToSetupResult(bool success)
{
    return success ? SetupResult::StopWithSuccess : SetupResult::StopWithError;
}

DoneResult doneWithToDoneResult(DoneWith doneWith)
{
    return doneWith == DoneWith::Success ? DoneResult::Success : DoneResult::Error;
}

DoneWith doneResultToDoneWith(DoneResult doneResult)
{
    return doneResult == DoneResult::Success ? DoneWith::Success : DoneWith::Error;
}

static bool shouldCallDoneHandler(CallDoneIf callDoneIf, DoneWith doneWith)
{
    switch (callDoneIf) {
    case CallDoneIf::SuccessOrError:
        return true;
    case CallDoneIf::Success:
        return doneWith == DoneWith::Success;
    case CallDoneIf::Error:
        return doneWith != DoneWith::Success;
    }
    return false;
}

// ---- Per-thread stacks -------------------------------------------------------------------

static thread_local QList<TaskTree *> s_activeTaskTrees;

TaskTree *activeTaskTree()
{
    TASKING_SOFT_ASSERT(s_activeTaskTrees.size(), return nullptr;);
    return s_activeTaskTrees.last();
}

static void pushActiveTaskTree(TaskTree *taskTree)
{
    s_activeTaskTrees.append(taskTree);
}

static void popActiveTaskTree()
{
    TASKING_SOFT_ASSERT(s_activeTaskTrees.size(), return;);
    s_activeTaskTrees.removeLast();
}

class StorageThreadData
{
public:
    void pushStorage(void *instance) { m_activeStorageStack.append({instance, activeTaskTree()}); }
    void popStorage()
    {
        TASKING_SOFT_ASSERT(m_activeStorageStack.size(), return;);
        m_activeStorageStack.removeLast();
    }
    void *activeStorage() const
    {
        static const char warning[] =
            "The referenced storage is not reachable in the running tree. A nullptr will be "
            "returned which might lead to a crash in the calling code. It is possible that no "
            "storage was added to the tree, or the storage is not reachable from where it is "
            "referenced.";
        TASKING_SOFT_ASSERT(m_activeStorageStack.size(), qWarning(warning); return nullptr;);
        const QPair<void *, TaskTree *> &top = m_activeStorageStack.last();
        TASKING_SOFT_ASSERT(top.second == activeTaskTree(), qWarning(warning); return nullptr;);
        return top.first;
    }

private:
    QList<QPair<void *, TaskTree *>> m_activeStorageStack;
};

class LoopThreadData
{
public:
    void pushIteration(int index) { m_activeLoopStack.append(index); }
    void popIteration()
    {
        TASKING_SOFT_ASSERT(m_activeLoopStack.size(), return;);
        m_activeLoopStack.removeLast();
    }
    int iteration() const
    {
        TASKING_SOFT_ASSERT(
            m_activeLoopStack.size(),
            qWarning("The referenced loop is not reachable in the running tree. A -1 will be "
                     "returned which might lead to a crash in the calling code. It is possible "
                     "that no loop was added to the tree, or the loop is not reachable from where "
                     "it is referenced.");
            return -1;);
        return m_activeLoopStack.last();
    }

private:
    QList<int> m_activeLoopStack;
};

// Entries never move once inserted into a std::map, so the reference outlives the lock.
template<typename ThreadData>
static ThreadData &threadDataOf(QMutex &mutex, std::map<QThread *, ThreadData> &threadDataMap)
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

StorageBase::StorageBase(const std::function<void *()> &constructor,
                         const std::function<void(void *)> &destructor)
    : m_storageData(new StorageData{constructor, destructor, {}, {}})
{
}

void *StorageBase::activeInstance() const
{
    return m_storageData->dataForCurrentThread().activeStorage();
}

Loop::Loop()
    : m_loopData(new LoopData{{}, {}, {}, {}, {}})
{
}

Loop::Loop(int count, const std::function<const void *(int)> &valueGetter)
    : m_loopData(new LoopData{count, valueGetter, {}, {}, {}})
{
}

Loop::Loop(const std::function<bool(int)> &condition)
    : m_loopData(new LoopData{{}, {}, condition, {}, {}})
{
}

int Loop::iteration() const
{
    return m_loopData->dataForCurrentThread().iteration();
}

const void *Loop::currentValue() const
{
    if (!m_loopData->m_valueGetter)
        return nullptr;
    const int index = iteration();
    return index < 0 ? nullptr : m_loopData->m_valueGetter(index);
}

// ---- Recipe items ------------------------------------------------------------------------

GroupItem GroupItem::groupHandlerItem(const GroupHandler &handler)
{
    return GroupItem(GroupData{handler, std::nullopt, std::nullopt, std::nullopt});
}

void GroupItem::Data::addChildren(const QList<GroupItem> &items)
{
    TASKING_SOFT_ASSERT(m_type == Type::Group || m_type == Type::List,
                        qWarning("Only Group or List may have children, skipping...");
                        return;);
    if (m_type == Type::List) {
        if (m_children.isEmpty())
            m_children = items; // shares the list's data
        else
            m_children.append(items);
        return;
    }
    for (const GroupItem &item : items) {
        const Data &child = *item.d;
        switch (child.m_type) {
        case Type::List:
            addChildren(child.m_children);
            break;
        case Type::Group:
            m_children.append(item);
            break;
        case Type::GroupData:
            addGroupData(child.m_groupData);
            break;
        case Type::TaskHandler:
            TASKING_SOFT_ASSERT(child.m_taskHandler.m_createHandler,
                                qWarning("Task create handler can't be null, skipping...");
                                return;);
            m_children.append(item);
            break;
        case Type::Storage:
            addStorages(child.m_storageList);
            break;
        }
    }
}

void GroupItem::Data::addGroupData(const GroupData &data)
{
    if (data.m_groupHandler.m_setupHandler) {
        TASKING_SOFT_ASSERT(!m_groupData.m_groupHandler.m_setupHandler,
                            qWarning("Group setup handler redefinition, overriding..."));
        m_groupData.m_groupHandler.m_setupHandler = data.m_groupHandler.m_setupHandler;
    }
    if (data.m_groupHandler.m_doneHandler) {
        TASKING_SOFT_ASSERT(!m_groupData.m_groupHandler.m_doneHandler,
                            qWarning("Group done handler redefinition, overriding..."));
        m_groupData.m_groupHandler.m_doneHandler = data.m_groupHandler.m_doneHandler;
        m_groupData.m_groupHandler.m_callDoneIf = data.m_groupHandler.m_callDoneIf;
    }
    if (data.m_parallelLimit) {
        TASKING_SOFT_ASSERT(!m_groupData.m_parallelLimit,
                            qWarning("Group execution mode redefinition, overriding..."));
        m_groupData.m_parallelLimit = data.m_parallelLimit;
    }
    if (data.m_workflowPolicy) {
        TASKING_SOFT_ASSERT(!m_groupData.m_workflowPolicy,
                            qWarning("Group workflow policy redefinition, overriding..."));
        m_groupData.m_workflowPolicy = data.m_workflowPolicy;
    }
    if (data.m_loop) {
        TASKING_SOFT_ASSERT(!m_groupData.m_loop,
                            qWarning("Group loop redefinition, overriding..."));
        m_groupData.m_loop = data.m_loop;
    }
}

void GroupItem::Data::addStorages(const QList<StorageBase> &storages)
{
    for (const StorageBase &storage : storages) {
        if (m_storageList.contains(storage)) {
            TASKING_SOFT_ASSERT(
                false, qWarning("Can't add the same storage into one Group twice, skipping..."));
            continue;
        }
        m_storageList.append(storage);
    }
}

GroupItem limitItem(int limit)
{
    return LimitSetting(limit);
}

GroupItem policyItem(WorkflowPolicy policy)
{
    return PolicySetting(policy);
}

const GroupItem limitOneItem = limitItem(1);
const GroupItem noLimitItem = limitItem(0);
const GroupItem threadCountLimitItem = limitItem(qMax(QThread::idealThreadCount() - 1, 1));
const GroupItem stopOnErrorItem = policyItem(WorkflowPolicy::StopOnError);
const GroupItem continueOnErrorItem = policyItem(WorkflowPolicy::ContinueOnError);
const GroupItem stopOnSuccessItem = policyItem(WorkflowPolicy::StopOnSuccess);
const GroupItem continueOnSuccessItem = policyItem(WorkflowPolicy::ContinueOnSuccess);
const GroupItem stopOnSuccessOrErrorItem = policyItem(WorkflowPolicy::StopOnSuccessOrError);
const GroupItem finishAllAndSuccessItem = policyItem(WorkflowPolicy::FinishAllAndSuccess);
const GroupItem finishAllAndErrorItem = policyItem(WorkflowPolicy::FinishAllAndError);
const GroupItem emptyGroupItem = Group{};
const ExecutableItem alwaysSuccessItem = Group{finishAllAndSuccessItem};
const ExecutableItem alwaysErrorItem = Group{finishAllAndErrorItem};

Group loopGroup(const LoopHead &head, const LoopBody &body)
{
    return Group{GroupItem(head.loop()), body};
}

// ---- Engine ------------------------------------------------------------------------------

class Guard
{
    Q_DISABLE_COPY_MOVE(Guard)

public:
    Guard() = default;
    ~Guard() { TASKING_SOFT_ASSERT(m_lockCount == 0, ); }
    bool isLocked() const { return m_lockCount != 0; }

private:
    friend class GuardLocker;
    int m_lockCount = 0;
};

class GuardLocker
{
    Q_DISABLE_COPY_MOVE(GuardLocker)

public:
    explicit GuardLocker(Guard &guard)
        : m_guard(guard)
    {
        ++m_guard.m_lockCount;
    }
    ~GuardLocker() { --m_guard.m_lockCount; }

private:
    Guard &m_guard;
};

class ItemNode;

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

class RuntimeIteration;
class RuntimeTask;

class RuntimeContainer
{
    Q_DISABLE_COPY_MOVE(RuntimeContainer)

public:
    RuntimeContainer(const GroupNode &groupNode, RuntimeTask *parentTask);
    ~RuntimeContainer();

    void createStorageInstances();
    RuntimeIteration *parentIteration() const;
    bool countsProgress() const;
    int childCount() const { return int(m_groupNode.m_children.size()); }
    int loopCountForProgress() const;
    bool insideStartLoop() const { return m_startGuard.isLocked(); }
    bool mergeChildResult(bool success);
    RuntimeIteration *createIteration();
    void dropFinishedIterations();
    bool hasUnfinishedIterations() const { return m_finishedIterations < int(m_iterations.size()); }

    const GroupNode &m_groupNode;
    RuntimeTask *const m_parentTask;
    std::vector<void *> m_storageInstances;
    bool m_successBit;
    bool m_runStorageDoneHandlers = false;
    Guard m_startGuard;
    int m_iterationCount = 0;
    int m_nextChild = 0;
    int m_runningChildren = 0;
    // Finished iterations are dropped in batches, so a wide loop never rescans them one by one.
    int m_finishedIterations = 0;
    bool m_loopActive;
    std::vector<std::unique_ptr<RuntimeIteration>> m_iterations;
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
    // Indexed by the child's position in its group, so removing one is O(1).
    std::vector<std::shared_ptr<RuntimeTask>> m_children;
};

class RuntimeTask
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

    const ItemNode &m_itemNode;
    RuntimeIteration *const m_parentIteration;
    const int m_childIndex;
    std::unique_ptr<RuntimeContainer> m_container;
    std::unique_ptr<TaskInterface> m_adapter;
    SetupResult m_state = SetupResult::Continue;
};

struct StorageHandler
{
    StorageInstanceHandler m_setupHandler;
    StorageInstanceHandler m_doneHandler;
};

class ExecutionContextActivator
{
    Q_DISABLE_COPY_MOVE(ExecutionContextActivator)

public:
    ExecutionContextActivator(TaskTree *taskTree, RuntimeContainer *container)
    {
        pushActiveTaskTree(taskTree);
        pushStorages(container);
        pushIterationPath(container->parentIteration());
    }
    ExecutionContextActivator(TaskTree *taskTree, RuntimeIteration *iteration)
    {
        pushActiveTaskTree(taskTree);
        pushIterationPath(iteration);
    }
    ~ExecutionContextActivator()
    {
        for (auto it = m_storages.crbegin(); it != m_storages.crend(); ++it)
            it->second->popStorage();
        for (auto it = m_loops.crbegin(); it != m_loops.crend(); ++it)
            (*it)->popIteration();
        popActiveTaskTree();
    }

private:
    void pushIterationPath(RuntimeIteration *iteration)
    {
        while (iteration) {
            RuntimeContainer *container = iteration->m_parentContainer;
            if (const std::optional<Loop> &loop = container->m_groupNode.m_loop) {
                LoopThreadData &threadData = loop->m_loopData->dataForCurrentThread();
                threadData.pushIteration(iteration->m_index);
                m_loops.append(&threadData);
            }
            pushStorages(container);
            iteration = container->parentIteration();
        }
    }

    // An inner group's instance hides an outer instance of the same storage.
    void pushStorages(RuntimeContainer *container)
    {
        const QList<StorageBase> &storages = container->m_groupNode.m_storageList;
        for (int i = 0; i < storages.size(); ++i) {
            StorageData *storageData = storages.at(i).m_storageData.get();
            if (isPushed(storageData))
                continue;
            StorageThreadData &threadData = storageData->dataForCurrentThread();
            threadData.pushStorage(container->m_storageInstances.at(i));
            m_storages.append({storageData, &threadData});
        }
    }

    bool isPushed(const StorageData *storageData) const
    {
        return std::any_of(
            m_storages.cbegin(), m_storages.cend(),
            [storageData](const auto &pushed) { return pushed.first == storageData; });
    }

    QVarLengthArray<std::pair<const StorageData *, StorageThreadData *>, 8> m_storages;
    QVarLengthArray<LoopThreadData *, 4> m_loops;
};

class TaskTreePrivate
{
    Q_DISABLE_COPY_MOVE(TaskTreePrivate)

public:
    explicit TaskTreePrivate(TaskTree *taskTree)
        : q(taskTree)
    {
    }

    void start();
    void stop();
    void advanceProgress(int byValue);
    void emitDone(DoneWith doneWith);
    void increaseAsyncCount();

    void startRuntimeTask(const std::shared_ptr<RuntimeTask> &task);
    void startGroup(RuntimeTask *task);
    void startTask(const std::shared_ptr<RuntimeTask> &task);
    void handleTaskDone(RuntimeTask *task, DoneResult result);
    void continueContainer(RuntimeContainer *container);
    void startPendingChildren(RuntimeContainer *container);
    bool continueLoop(RuntimeContainer *container);
    void handleChildDone(RuntimeIteration *iteration, bool success);
    void stopRuntimeTask(RuntimeTask *task);
    void stopRuntimeContainer(RuntimeContainer *container);
    bool callTaskDoneHandler(RuntimeTask *task, DoneWith doneWith);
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
        GuardLocker locker(m_guard);
        return std::invoke(handler, std::forward<Args>(args)...);
    }

    struct StartingAdapter
    {
        TaskInterface *m_adapter = nullptr;
        bool m_finished = false;
    };

    TaskTree *const q;
    Guard m_guard;
    StartingAdapter m_startingAdapter;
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

// ---- Compiled recipe ---------------------------------------------------------------------

static int effectiveLoopCount(const std::optional<Loop> &loop, const LoopData *loopData)
{
    return loop && loopData->m_loopCount ? qMax(*loopData->m_loopCount, 0) : 1;
}

ItemNode::ItemNode(TaskTreePrivate *tree, const GroupItem &recipeItem)
    : m_taskHandler(&recipeItem.d->m_taskHandler)
{
    const GroupItem::Data &item = *recipeItem.d;
    if (item.m_taskHandler.m_createHandler)
        return;
    const GroupData &data = item.m_groupData;
    m_groupNode = std::make_unique<GroupNode>();
    GroupNode &groupNode = *m_groupNode;
    groupNode.m_tree = tree;
    groupNode.m_groupHandler = data.m_groupHandler;
    groupNode.m_parallelLimit = data.m_parallelLimit.value_or(1);
    groupNode.m_workflowPolicy = data.m_workflowPolicy.value_or(WorkflowPolicy::StopOnError);
    groupNode.m_loop = data.m_loop;
    groupNode.m_storageList = item.m_storageList;
    groupNode.m_children.reserve(item.m_children.size());
    int childTaskCount = 0;
    for (const GroupItem &child : item.m_children) {
        groupNode.m_children.emplace_back(tree, child);
        childTaskCount += groupNode.m_children.back().taskCount();
    }
    const LoopData *loopData = data.m_loop ? data.m_loop->m_loopData.get() : nullptr;
    groupNode.m_taskCount = childTaskCount * effectiveLoopCount(data.m_loop, loopData);
    for (const StorageBase &storage : item.m_storageList)
        tree->m_storages.insert(storage);
}

// ---- Runtime -----------------------------------------------------------------------------

static bool initialSuccessBit(WorkflowPolicy policy)
{
    switch (policy) {
    case WorkflowPolicy::StopOnError:
    case WorkflowPolicy::ContinueOnError:
    case WorkflowPolicy::FinishAllAndSuccess:
        return true;
    case WorkflowPolicy::StopOnSuccess:
    case WorkflowPolicy::ContinueOnSuccess:
    case WorkflowPolicy::StopOnSuccessOrError:
    case WorkflowPolicy::FinishAllAndError:
        return false;
    }
    TASKING_SOFT_ASSERT(false, );
    return false;
}

RuntimeContainer::RuntimeContainer(const GroupNode &groupNode, RuntimeTask *parentTask)
    : m_groupNode(groupNode)
    , m_parentTask(parentTask)
    , m_successBit(initialSuccessBit(groupNode.m_workflowPolicy))
    , m_loopActive(groupNode.m_loop.has_value())
{
}

// Children go before the storages: nothing still running may outlive data it was given, and
// nested storages end before the outer ones.
RuntimeContainer::~RuntimeContainer()
{
    m_iterations.clear();
    for (int i = int(m_storageInstances.size()) - 1; i >= 0; --i) {
        const StorageBase &storage = m_groupNode.m_storageList.at(i);
        if (m_runStorageDoneHandlers)
            m_groupNode.m_tree->runStorageDoneHandler(storage, m_storageInstances.at(i));
        storage.m_storageData->m_destructor(m_storageInstances.at(i));
    }
}

void RuntimeContainer::createStorageInstances()
{
    m_storageInstances.reserve(m_groupNode.m_storageList.size());
    for (const StorageBase &storage : m_groupNode.m_storageList) {
        void *instance = storage.m_storageData->m_constructor();
        m_storageInstances.push_back(instance);
        m_groupNode.m_tree->runStorageSetupHandler(storage, instance);
    }
}

RuntimeIteration *RuntimeContainer::parentIteration() const
{
    return m_parentTask->m_parentIteration;
}

bool RuntimeContainer::countsProgress() const
{
    const RuntimeIteration *iteration = parentIteration();
    return !iteration || iteration->m_countsProgress;
}

int RuntimeContainer::loopCountForProgress() const
{
    const std::optional<Loop> &loop = m_groupNode.m_loop;
    return effectiveLoopCount(loop, loop ? loop->m_loopData.get() : nullptr);
}

bool RuntimeContainer::mergeChildResult(bool success)
{
    switch (m_groupNode.m_workflowPolicy) {
    case WorkflowPolicy::StopOnError:
    case WorkflowPolicy::ContinueOnError:
        m_successBit = m_successBit && success;
        break;
    case WorkflowPolicy::StopOnSuccess:
    case WorkflowPolicy::ContinueOnSuccess:
        m_successBit = m_successBit || success;
        break;
    case WorkflowPolicy::StopOnSuccessOrError:
        m_successBit = success;
        break;
    case WorkflowPolicy::FinishAllAndSuccess:
    case WorkflowPolicy::FinishAllAndError:
        break;
    }
    return m_successBit;
}

RuntimeIteration *RuntimeContainer::createIteration()
{
    m_iterations.push_back(std::make_unique<RuntimeIteration>(m_iterationCount, this));
    ++m_iterationCount;
    RuntimeIteration *iteration = m_iterations.back().get();
    if (iteration->isFinished())
        ++m_finishedIterations;
    return iteration;
}

void RuntimeContainer::dropFinishedIterations()
{
    if (m_finishedIterations == 0 || 2 * m_finishedIterations < int(m_iterations.size()))
        return;
    const auto finished = [](const std::unique_ptr<RuntimeIteration> &iteration) {
        return iteration->isFinished();
    };
    m_iterations.erase(std::remove_if(m_iterations.begin(), m_iterations.end(), finished),
                       m_iterations.end());
    m_finishedIterations = 0;
}

RuntimeIteration::RuntimeIteration(int index, RuntimeContainer *container)
    : m_index(index)
    , m_countsProgress(index < container->loopCountForProgress() && container->countsProgress())
    , m_parentContainer(container)
{
    m_children.reserve(container->childCount());
}

void RuntimeIteration::markChildDone()
{
    ++m_doneCount;
    if (isFinished())
        ++m_parentContainer->m_finishedIterations;
}

void RuntimeIteration::removeChild(RuntimeTask *task)
{
    const size_t index = size_t(task->m_childIndex);
    if (index < m_children.size() && m_children[index].get() == task)
        m_children[index].reset();
}

RuntimeTask::~RuntimeTask()
{
    deleteAdapter();
    m_container.reset();
}

void RuntimeTask::deleteAdapter()
{
    if (!m_adapter)
        return;
    QObject::disconnect(m_adapter.get(), &TaskInterface::done, nullptr, nullptr);
    m_adapter.reset();
}

// ---- Engine steps ------------------------------------------------------------------------

void TaskTreePrivate::start()
{
    TASKING_SOFT_ASSERT(m_root, return;);
    TASKING_SOFT_ASSERT(!m_runtimeRoot, return;);
    m_asyncCount = 0;
    m_progressValue = 0;
    {
        GuardLocker locker(m_guard);
        emit q->started();
        emit q->asyncCountChanged(m_asyncCount);
        emit q->progressValueChanged(m_progressValue);
    }
    for (auto it = m_storageHandlers.cbegin(); it != m_storageHandlers.cend(); ++it) {
        TASKING_SOFT_ASSERT(m_storages.contains(it.key()),
                            qWarning("The registered storage doesn't exist in task tree. Its "
                                     "handlers will never be called."));
    }
    m_runtimeRoot = std::make_shared<RuntimeTask>(*m_root, nullptr, 0);
    startRuntimeTask(m_runtimeRoot);
    increaseAsyncCount();
}

void TaskTreePrivate::stop()
{
    TASKING_SOFT_ASSERT(m_root, return;);
    if (!m_runtimeRoot)
        return;
    stopRuntimeTask(m_runtimeRoot.get());
    m_runtimeRoot.reset();
    emitDone(DoneWith::Cancel);
}

void TaskTreePrivate::advanceProgress(int byValue)
{
    if (byValue == 0)
        return;
    TASKING_SOFT_ASSERT(byValue > 0, );
    TASKING_SOFT_ASSERT(m_progressValue + byValue <= m_root->taskCount(), );
    m_progressValue += byValue;
    GuardLocker locker(m_guard);
    emit q->progressValueChanged(m_progressValue);
}

void TaskTreePrivate::emitDone(DoneWith doneWith)
{
    TASKING_SOFT_ASSERT(m_progressValue == m_root->taskCount(), );
    GuardLocker locker(m_guard);
    emit q->done(doneWith);
}

void TaskTreePrivate::increaseAsyncCount()
{
    if (!m_runtimeRoot)
        return;
    ++m_asyncCount;
    GuardLocker locker(m_guard);
    emit q->asyncCountChanged(m_asyncCount);
}

// The root lives in m_runtimeRoot only, so it may be released (and the run end) inside.
void TaskTreePrivate::startRuntimeTask(const std::shared_ptr<RuntimeTask> &task)
{
    if (task->m_itemNode.isTask())
        startTask(task);
    else
        startGroup(task.get());
}

void TaskTreePrivate::startGroup(RuntimeTask *task)
{
    const GroupNode &groupNode = *task->m_itemNode.m_groupNode;
    task->m_container = std::make_unique<RuntimeContainer>(groupNode, task);
    RuntimeContainer *container = task->m_container.get();
    container->createStorageInstances();
    if (const GroupSetupHandler &setupHandler = groupNode.m_groupHandler.m_setupHandler)
        task->m_state = invokeHandler(container, setupHandler);
    if (task->m_state != SetupResult::Continue) {
        if (container->countsProgress())
            advanceProgress(groupNode.m_taskCount);
        container->m_successBit = task->m_state == SetupResult::StopWithSuccess;
    }
    continueContainer(container);
}

void TaskTreePrivate::startTask(const std::shared_ptr<RuntimeTask> &task)
{
    const TaskHandler &handler = *task->m_itemNode.m_taskHandler;
    RuntimeIteration *iteration = task->m_parentIteration;
    task->m_adapter.reset(handler.m_createHandler());
    if (handler.m_setupHandler)
        task->m_state = invokeHandler(iteration, handler.m_setupHandler, *task->m_adapter);
    if (task->m_state != SetupResult::Continue) {
        if (iteration->m_countsProgress)
            advanceProgress(1);
        iteration->removeChild(task.get());
        return;
    }
    // A weak reference: the adapter (and with it this connection) is owned by the task, and a
    // done that arrives after the task was stopped or destroyed must go nowhere.
    TaskInterface *adapter = task->m_adapter.get();
    QObject::connect(adapter, &TaskInterface::done, q,
                     [this, weakTask = std::weak_ptr<RuntimeTask>(task)](DoneResult result) {
                         const std::shared_ptr<RuntimeTask> liveTask = weakTask.lock();
                         if (liveTask && liveTask->m_adapter
                             && liveTask->m_state == SetupResult::Continue)
                             handleTaskDone(liveTask.get(), result);
                     });
    // An adapter that finishes inside its own start() is deleted as soon as start() returns:
    // none of its code is running any more, and a long synchronous run does not pile up
    // deferred deletions.
    const StartingAdapter previous = std::exchange(m_startingAdapter, {adapter, false});
    adapter->start();
    const bool finishedInsideStart = m_startingAdapter.m_finished;
    m_startingAdapter = previous;
    if (finishedInsideStart)
        delete adapter;
}

void TaskTreePrivate::handleTaskDone(RuntimeTask *task, DoneResult result)
{
    const bool success = callTaskDoneHandler(task, doneResultToDoneWith(result));
    task->m_state = boolToSetupResult(success);
    TaskInterface *adapter = task->m_adapter.release();
    if (adapter == m_startingAdapter.m_adapter) {
        m_startingAdapter.m_finished = true; // deleted, with its connections, after start()
    } else {
        QObject::disconnect(adapter, &TaskInterface::done, q, nullptr);
        adapter->deleteLater(); // it is still inside its done emission
    }
    RuntimeIteration *iteration = task->m_parentIteration;
    if (iteration->m_parentContainer->insideStartLoop())
        return;
    iteration->removeChild(task);
    handleChildDone(iteration, success);
    increaseAsyncCount();
}

void TaskTreePrivate::continueContainer(RuntimeContainer *container)
{
    RuntimeTask *parentTask = container->m_parentTask;
    if (parentTask->m_state == SetupResult::Continue)
        startPendingChildren(container);
    if (parentTask->m_state == SetupResult::Continue)
        return;
    const bool bit =
        container->mergeChildResult(parentTask->m_state == SetupResult::StopWithSuccess);
    const bool success = callGroupDoneHandler(container, bit ? DoneWith::Success : DoneWith::Error);
    parentTask->m_state = boolToSetupResult(success);
    RuntimeIteration *parentIteration = parentTask->m_parentIteration;
    if (!parentIteration) {
        TASKING_SOFT_ASSERT(m_runtimeRoot.get() == parentTask, );
        m_runtimeRoot.reset();
        emitDone(success ? DoneWith::Success : DoneWith::Error);
        return;
    }
    RuntimeContainer *parentContainer = parentIteration->m_parentContainer;
    parentIteration->removeChild(parentTask); // may destroy this container
    if (parentContainer->insideStartLoop())
        return;
    handleChildDone(parentIteration, success);
}

void TaskTreePrivate::startPendingChildren(RuntimeContainer *container)
{
    RuntimeTask *parentTask = container->m_parentTask;
    const GroupNode &groupNode = container->m_groupNode;
    const int childCount = container->childCount();
    const int limit = groupNode.m_parallelLimit;
    if (container->m_iterationCount == 0) {
        if (container->m_loopActive && !continueLoop(container)) {
            if (container->countsProgress())
                advanceProgress(groupNode.m_taskCount);
            parentTask->m_state = boolToSetupResult(container->m_successBit);
            return;
        }
        container->createIteration();
    }
    GuardLocker locker(container->m_startGuard);
    while (limit == 0 || container->m_runningChildren < limit) {
        container->dropFinishedIterations();
        if (container->m_nextChild == childCount) {
            if (!continueLoop(container)) {
                if (!container->hasUnfinishedIterations())
                    parentTask->m_state = boolToSetupResult(container->m_successBit);
                return;
            }
            container->m_nextChild = 0;
            container->createIteration();
        }
        if (childCount == 0)
            continue;
        RuntimeIteration *iteration = container->m_iterations.back().get();
        const int childIndex = container->m_nextChild;
        auto child = std::make_shared<RuntimeTask>(groupNode.m_children.at(childIndex), iteration,
                                                   childIndex);
        iteration->m_children.push_back(child);
        ++container->m_runningChildren;
        ++container->m_nextChild;
        startRuntimeTask(child);
        if (child->m_state == SetupResult::Continue)
            continue;
        const bool success = child->m_state == SetupResult::StopWithSuccess;
        iteration->removeChild(child.get());
        child.reset(); // a finished group's storages end before its parent reacts
        handleChildDone(iteration, success);
        if (parentTask->m_state != SetupResult::Continue)
            return;
    }
}

bool TaskTreePrivate::continueLoop(RuntimeContainer *container)
{
    if (!container->m_loopActive)
        return false;
    const LoopData &loopData = *container->m_groupNode.m_loop->m_loopData;
    if (loopData.m_loopCount) {
        container->m_loopActive = container->m_iterationCount < *loopData.m_loopCount;
    } else if (loopData.m_condition) {
        container->m_loopActive =
            invokeHandler(container, loopData.m_condition, container->m_iterationCount);
    } else {
        // An endless loop over nothing would spin in the start loop forever.
        TASKING_SOFT_ASSERT(container->childCount() > 0,
                            qWarning("An endless loop with an empty body never ends, "
                                     "stopping it...");
                            container->m_loopActive = false;);
    }
    return container->m_loopActive;
}

void TaskTreePrivate::handleChildDone(RuntimeIteration *iteration, bool success)
{
    RuntimeContainer *container = iteration->m_parentContainer;
    RuntimeTask *parentTask = container->m_parentTask;
    const WorkflowPolicy policy = container->m_groupNode.m_workflowPolicy;
    const bool shouldStop = policy == WorkflowPolicy::StopOnSuccessOrError
                            || (policy == WorkflowPolicy::StopOnSuccess && success)
                            || (policy == WorkflowPolicy::StopOnError && !success);
    iteration->markChildDone();
    --container->m_runningChildren;
    const bool bit = container->mergeChildResult(success);
    parentTask->m_state = shouldStop ? boolToSetupResult(bit) : SetupResult::Continue;
    if (shouldStop)
        stopRuntimeContainer(container);
    if (container->insideStartLoop())
        return;
    continueContainer(container);
}

void TaskTreePrivate::stopRuntimeTask(RuntimeTask *task)
{
    if (task->m_adapter) {
        callTaskDoneHandler(task, DoneWith::Cancel);
        task->deleteAdapter();
        task->m_state = SetupResult::StopWithError;
    } else if (RuntimeContainer *container = task->m_container.get()) {
        stopRuntimeContainer(container);
        callGroupDoneHandler(container, DoneWith::Cancel);
        task->m_state = SetupResult::StopWithError;
    }
}

void TaskTreePrivate::stopRuntimeContainer(RuntimeContainer *container)
{
    const GroupNode &groupNode = container->m_groupNode;
    const int childCount = container->childCount();
    for (const std::unique_ptr<RuntimeIteration> &iteration : container->m_iterations) {
        for (const std::shared_ptr<RuntimeTask> &child : iteration->m_children) {
            if (!child || child->m_state != SetupResult::Continue)
                continue;
            iteration->markChildDone();
            stopRuntimeTask(child.get());
        }
        if (!iteration->m_countsProgress)
            continue;
        int neverStarted = 0;
        for (int i = iteration->m_doneCount; i < childCount; ++i)
            neverStarted += groupNode.m_children.at(i).taskCount();
        advanceProgress(neverStarted);
    }
    const int loopCount = container->loopCountForProgress();
    const int remaining = loopCount - container->m_iterationCount;
    if (remaining > 0 && container->countsProgress())
        advanceProgress(remaining * (groupNode.m_taskCount / loopCount));
}

bool TaskTreePrivate::callTaskDoneHandler(RuntimeTask *task, DoneWith doneWith)
{
    const TaskHandler &handler = *task->m_itemNode.m_taskHandler;
    RuntimeIteration *iteration = task->m_parentIteration;
    DoneResult result = doneWithToDoneResult(doneWith);
    if (handler.m_doneHandler && shouldCallDoneHandler(handler.m_callDoneIf, doneWith)) {
        result = invokeHandler(iteration, handler.m_doneHandler, std::as_const(*task->m_adapter),
                               doneWith);
    }
    if (iteration->m_countsProgress)
        advanceProgress(1);
    return result == DoneResult::Success;
}

bool TaskTreePrivate::callGroupDoneHandler(RuntimeContainer *container, DoneWith doneWith)
{
    const GroupHandler &handler = container->m_groupNode.m_groupHandler;
    DoneResult result = doneWithToDoneResult(doneWith);
    if (handler.m_doneHandler && shouldCallDoneHandler(handler.m_callDoneIf, doneWith))
        result = invokeHandler(container, handler.m_doneHandler, doneWith);
    container->m_runStorageDoneHandlers = true;
    return result == DoneResult::Success;
}

void TaskTreePrivate::runStorageHandler(const StorageBase &storage, void *instance,
                                        StorageInstanceHandler StorageHandler::*which)
{
    const auto it = m_storageHandlers.constFind(storage);
    if (it == m_storageHandlers.cend())
        return;
    // A copy: the handler may register storage handlers and so change the hash.
    const StorageInstanceHandler handler = (*it).*which;
    if (!handler)
        return;
    GuardLocker locker(m_guard);
    handler(instance);
}

// ---- TaskTree ----------------------------------------------------------------------------

TaskTree::TaskTree()
    : d(new TaskTreePrivate(this))
{
}

TaskTree::TaskTree(const Group &recipe)
    : TaskTree()
{
    setRecipe(recipe);
}

TaskTree::~TaskTree()
{
    TASKING_SOFT_ASSERT(!d->m_guard.isLocked(),
                        qWarning("Deleting TaskTree instance directly from one of its handlers "
                                 "will lead to a crash!"));
}

void TaskTree::setRecipe(const Group &recipe)
{
    TASKING_SOFT_ASSERT(!isRunning(), qWarning("The TaskTree is already running, ignoring...");
                        return;);
    TASKING_SOFT_ASSERT(!d->m_guard.isLocked(), qWarning("The setRecipe() is called from one of the"
                                                         "TaskTree handlers, ignoring...");
                        return;);
    d->m_storages.clear();
    d->m_root.reset();
    d->m_recipe = recipe;
    d->m_root.emplace(d.get(), *d->m_recipe);
}

void TaskTree::start()
{
    TASKING_SOFT_ASSERT(!isRunning(), qWarning("The TaskTree is already running, ignoring...");
                        return;);
    TASKING_SOFT_ASSERT(!d->m_guard.isLocked(), qWarning("The start() is called from one of the"
                                                         "TaskTree handlers, ignoring...");
                        return;);
    d->start();
}

void TaskTree::cancel()
{
    TASKING_SOFT_ASSERT(!d->m_guard.isLocked(), qWarning("The cancel() is called from one of the"
                                                         "TaskTree handlers, ignoring...");
                        return;);
    d->stop();
}

bool TaskTree::isRunning() const
{
    return bool(d->m_runtimeRoot);
}

int TaskTree::asyncCount() const
{
    return d->m_asyncCount;
}

int TaskTree::taskCount() const
{
    return d->m_root ? d->m_root->taskCount() : 0;
}

int TaskTree::progressValue() const
{
    return d->m_progressValue;
}

void TaskTree::setupStorageHandler(const StorageBase &storage,
                                   const StorageInstanceHandler &setupHandler,
                                   const StorageInstanceHandler &doneHandler)
{
    const auto it = d->m_storageHandlers.find(storage);
    if (it == d->m_storageHandlers.end()) {
        d->m_storageHandlers.insert(storage, {setupHandler, doneHandler});
        return;
    }
    if (setupHandler) {
        TASKING_SOFT_ASSERT(!it->m_setupHandler,
                            qWarning("The storage has its setup handler defined, overriding..."));
        it->m_setupHandler = setupHandler;
    }
    if (doneHandler) {
        TASKING_SOFT_ASSERT(!it->m_doneHandler,
                            qWarning("The storage has its done handler defined, overriding..."));
        it->m_doneHandler = doneHandler;
    }
}

} // namespace Tasking
