#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSharedData>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

QT_BEGIN_NAMESPACE
template<typename T>
class QFuture;
class QThreadPool;
QT_END_NAMESPACE

namespace Tasking {

Q_NAMESPACE

enum class WorkflowPolicy {
    StopOnError,
    ContinueOnError,
    StopOnSuccess,
    ContinueOnSuccess,
    StopOnSuccessOrError,
    FinishAllAndSuccess,
    FinishAllAndError
};
Q_ENUM_NS(WorkflowPolicy)

enum class SetupResult { Continue, StopWithSuccess, StopWithError };
Q_ENUM_NS(SetupResult)

enum class DoneResult { Success, Error };
Q_ENUM_NS(DoneResult)

enum class DoneWith { Success, Error, Cancel };
Q_ENUM_NS(DoneWith)

enum class CallDoneIf { SuccessOrError, Success, Error };
Q_ENUM_NS(CallDoneIf)

DoneResult boolToDoneResult(bool success);
SetupResult boolToSetupResult(bool success);
DoneResult doneWithToDoneResult(DoneWith doneWith);
DoneWith doneResultToDoneWith(DoneResult doneResult);

class TaskTree;

namespace Internal {
class ExecutionContextActivator;
class ItemNode;
class LoopData;
class RuntimeContainer;
class StorageData;
class TaskTreePrivate;
} // namespace Internal

// The run-time object behind every task leaf of a recipe.
class TaskInterface : public QObject
{
    Q_OBJECT

public:
    // Called by the engine only, at most once per object. Ended or stopped from inside, by what
    // it emits, the object is deleted only once start() has returned.
    virtual void start() = 0;

signals:
    void done(Tasking::DoneResult result);

protected:
    TaskInterface() = default;
};

// Owns exactly one task object from construction to destruction. Made, and destroyed as the engine
// stops its task or never starts it, the adapter counts as a handler of the tree: the tree refuses
// a cancel() from its constructors and destructors, and what they set off in it waits until they
// have returned.
template<typename Task, typename Deleter = std::default_delete<Task>>
class TaskAdapter : public TaskInterface
{
public:
    Task *taskObject() { return m_task.get(); }
    const Task *taskObject() const { return m_task.get(); }

protected:
    TaskAdapter()
        : m_task(new Task)
    {
    }

private:
    std::unique_ptr<Task, Deleter> m_task;
};

// The whole adapter for a QObject task with start() and done(DoneResult).
template<typename Task>
class SimpleTaskAdapter : public TaskAdapter<Task>
{
public:
    SimpleTaskAdapter()
    {
        QObject::connect(this->taskObject(), &Task::done, this, &TaskInterface::done);
    }
    void start() override { this->taskObject()->start(); }
};

// Shared handle to per-run data of a recipe; the engine creates one instance per group run. An
// instance's constructor and destructor count as handlers of the tree: the tree refuses a cancel()
// from them, and what they set off in it waits until they have returned.
class StorageBase
{
public:
    StorageBase(const std::function<void *()> &constructor,
                const std::function<void(void *)> &destructor);

    void *activeInstance() const;

    friend bool operator==(const StorageBase &first, const StorageBase &second)
    {
        return first.m_storageData == second.m_storageData;
    }
    friend bool operator!=(const StorageBase &first, const StorageBase &second)
    {
        return !(first == second);
    }
    friend size_t qHash(const StorageBase &storage, size_t seed = 0)
    {
        return size_t(storage.m_storageData.get()) ^ seed;
    }

private:
    friend class Internal::ExecutionContextActivator;
    friend class Internal::RuntimeContainer;
    friend class Internal::TaskTreePrivate;

    std::shared_ptr<Internal::StorageData> m_storageData;
};

template<typename StorageStruct>
class Storage final : public StorageBase
{
public:
    Storage()
        : StorageBase(ctor(), dtor())
    {
    }
    // Every instance is made from copies of these arguments.
    template<typename... Args>
    explicit Storage(const Args &...args)
        : StorageBase([=] { return new StorageStruct(args...); }, dtor())
    {
    }

    StorageStruct *activeStorage() const { return static_cast<StorageStruct *>(activeInstance()); }
    StorageStruct &operator*() const noexcept { return *activeStorage(); }
    StorageStruct *operator->() const noexcept { return activeStorage(); }

private:
    static std::function<void *()> ctor()
    {
        return [] { return new StorageStruct(); };
    }
    static std::function<void(void *)> dtor()
    {
        return [](void *instance) { delete static_cast<StorageStruct *>(instance); };
    }
};

// Shared handle that repeats a group's children while it allows another iteration.
class Loop
{
public:
    // Endless: runs until the group stops by its policy or the tree is cancelled.
    Loop();
    explicit Loop(int count, const std::function<const void *(int)> &valueGetter = {});
    Loop(const std::function<bool(int)> &condition);

    int iteration() const;
    const void *currentValue() const;

private:
    friend class Internal::ExecutionContextActivator;
    friend class Internal::ItemNode;
    friend class Internal::RuntimeContainer;
    friend class Internal::TaskTreePrivate;

    std::shared_ptr<Internal::LoopData> m_loopData;
};

class ConditionLoop final : public Loop
{
public:
    ConditionLoop(const std::function<bool(int iteration)> &condition)
        : Loop(condition)
    {
    }
};

using GroupSetupHandler = std::function<SetupResult()>;
using GroupDoneHandler = std::function<DoneResult(DoneWith)>;
using TaskCreateHandler = std::function<TaskInterface *()>;
using TaskSetupHandler = std::function<SetupResult(TaskInterface &)>;
using TaskDoneHandler = std::function<DoneResult(const TaskInterface &, DoneWith)>;
using StorageInstanceHandler = std::function<void(void *)>;

struct GroupHandler
{
    GroupSetupHandler m_setupHandler;
    GroupDoneHandler m_doneHandler;
    CallDoneIf m_callDoneIf = CallDoneIf::SuccessOrError;
};

struct GroupData
{
    GroupHandler m_groupHandler;
    std::optional<int> m_parallelLimit;
    std::optional<WorkflowPolicy> m_workflowPolicy;
    std::optional<Loop> m_loop;
};

struct TaskHandler
{
    TaskCreateHandler m_createHandler;
    TaskSetupHandler m_setupHandler;
    TaskDoneHandler m_doneHandler;
    CallDoneIf m_callDoneIf = CallDoneIf::SuccessOrError;
};

// The element of every recipe: a value that a Group merges into itself. Copies share their
// data, so recipes of many items are cheap to build, copy and compile.
class GroupItem
{
public:
    GroupItem(std::initializer_list<GroupItem> items)
        : GroupItem(Type::List)
    {
        addChildren(items);
    }
    GroupItem(const QList<GroupItem> &items)
        : GroupItem(Type::List)
    {
        addChildren(items);
    }
    template<typename StorageStruct>
    GroupItem(const Storage<StorageStruct> &storage)
        : GroupItem(Type::Storage)
    {
        d->m_storageList.append(storage);
    }
    GroupItem(const Loop &loop)
        : GroupItem(GroupData{{}, std::nullopt, std::nullopt, loop})
    {
    }

protected:
    enum class Type { List, Group, GroupData, Storage, TaskHandler };

    GroupItem()
        : GroupItem(Type::Group)
    {
    }
    // By value: the handlers move in, where a copy would clone every one kept on the heap.
    GroupItem(GroupData data)
        : GroupItem(Type::GroupData)
    {
        d->m_groupData = std::move(data);
    }
    GroupItem(TaskHandler handler)
        : GroupItem(Type::TaskHandler)
    {
        d->m_taskHandler = std::move(handler);
    }

    static GroupItem groupHandlerItem(const GroupHandler &handler);
    void addChildren(const QList<GroupItem> &items) { d->addChildren(items); }
    void addChildren(std::initializer_list<GroupItem> items) { d->addChildren(items); }

private:
    friend class Internal::ItemNode;

    struct Data : QSharedData
    {
        void addChildren(const QList<GroupItem> &items);
        void addChildren(std::initializer_list<GroupItem> items);
        bool canHaveChildren() const;
        void addGroupChildren(const GroupItem *first, const GroupItem *last);
        void addGroupData(const GroupData &data);
        void addStorages(const QList<StorageBase> &storages);

        Type m_type = Type::Group;
        QList<GroupItem> m_children;
        GroupData m_groupData;
        QList<StorageBase> m_storageList;
        TaskHandler m_taskHandler;
    };

    explicit GroupItem(Type type)
        : d(new Data)
    {
        d->m_type = type;
    }

    QSharedDataPointer<Data> d;
};

class Group;

// Items that can run by themselves: groups and tasks.
class ExecutableItem : public GroupItem
{
public:
    // Races this item against a timeout. If the item ends first, its result is the group's;
    // else `handler` (may be empty) is called, the item is cancelled and the group fails.
    Group withTimeout(std::chrono::milliseconds timeout,
                      const std::function<void()> &handler = {}) const;
    // Writes a debug line when this item starts and one when it ends, with its result, whether
    // it ended within its own start, and how long it took.
    Group withLog(const QString &logName) const;
    // Cancels this item when `sender` emits `signal` and then runs `postCancelRecipe`; the group
    // then fails. A signal after the item ended, or a sender gone before it, does nothing; one
    // emitted while the connection is made, before the item starts, gives a soft assertion. One
    // emitted inside a handler of the tree takes effect once the handler has returned: an item
    // that has ended by then keeps its result, and no post-cancel item runs.
    template<typename Sender, typename Signal>
    Group withCancel(const Sender *sender, Signal signal,
                     const QList<GroupItem> &postCancelRecipe = {}) const;
    // Succeeds only when this item succeeded and `sender` has emitted `signal`, in either
    // order; fails at once when the item fails.
    template<typename Sender, typename Signal>
    Group withAccept(const Sender *sender, Signal signal) const;

protected:
    ExecutableItem() = default;
    ExecutableItem(TaskHandler handler)
        : GroupItem(std::move(handler))
    {
    }

private:
    // Called once per run with the object whose life bounds the connection and the trigger to
    // call, on the tree's thread, when the outside event occurs.
    using Connector = std::function<void(QObject *guard, const std::function<void()> &trigger)>;

    template<typename Sender, typename Signal>
    static Connector connectorOf(const Sender *sender, Signal signal);

    Group withCancelImpl(const Connector &connectWrapper,
                         const QList<GroupItem> &postCancelRecipe) const;
    Group withAcceptImpl(const Connector &connectWrapper) const;
};

namespace Internal {

template<typename T>
struct IsStdFunction : std::false_type
{
};
template<typename R, typename... Args>
struct IsStdFunction<std::function<R(Args...)>> : std::true_type
{
};

// True for a std::function that holds nothing: such a handler is left out of the recipe.
template<typename Handler>
bool isEmptyHandler(const Handler &handler)
{
    if constexpr (IsStdFunction<std::decay_t<Handler>>::value)
        return !handler;
    else
        return false;
}

template<typename Result, typename Handler, typename... Args>
constexpr bool returns()
{
    return std::is_same_v<std::invoke_result_t<Handler, Args...>, Result>;
}

template<typename T, typename... Types>
constexpr bool isOneOf = (std::is_same_v<T, Types> || ...);

// A setup handler that returns nothing lets its item run.
template<typename Call>
SetupResult setupResultOf(const Call &call)
{
    if constexpr (std::is_void_v<std::invoke_result_t<const Call &>>) {
        call();
        return SetupResult::Continue;
    } else {
        return call();
    }
}

// A done handler that returns nothing leaves the outcome as it was.
template<typename Call>
DoneResult doneResultOf(const Call &call, DoneWith doneWith)
{
    using Result = std::invoke_result_t<const Call &>;
    if constexpr (std::is_same_v<Result, DoneResult>) {
        return call();
    } else if constexpr (std::is_same_v<Result, bool>) {
        return boolToDoneResult(call());
    } else {
        call();
        return doneWithToDoneResult(doneWith);
    }
}

} // namespace Internal

class Group : public ExecutableItem
{
public:
    Group(std::initializer_list<GroupItem> items) { addChildren(items); }
    Group(const QList<GroupItem> &items) { addChildren(items); }

    template<typename Handler>
    static GroupItem groupSetupItem(Handler &&handler)
    {
        return groupHandlerItem(
            {wrapGroupSetup(std::forward<Handler>(handler)), {}, CallDoneIf::SuccessOrError});
    }
    template<typename Handler>
    static GroupItem groupDoneItem(Handler &&handler,
                                   CallDoneIf callDoneIf = CallDoneIf::SuccessOrError)
    {
        return groupHandlerItem({{}, wrapGroupDone(std::forward<Handler>(handler)), callDoneIf});
    }

private:
    template<typename Handler>
    static GroupSetupHandler wrapGroupSetup(Handler &&handler)
    {
        using H = std::decay_t<Handler>;
        static_assert(std::is_invocable_v<H>, "A group setup handler takes no arguments.");
        constexpr bool isSetupResult = Internal::returns<SetupResult, H>();
        static_assert(isSetupResult || Internal::returns<void, H>(),
                      "A group setup handler returns SetupResult or void.");
        if (Internal::isEmptyHandler(handler))
            return {};
        return [handler = H(std::forward<Handler>(handler))]() mutable {
            return Internal::setupResultOf([&] { return std::invoke(handler); });
        };
    }

    template<typename Handler>
    static GroupDoneHandler wrapGroupDone(Handler &&handler)
    {
        using H = std::decay_t<Handler>;
        constexpr bool takesDoneWith = std::is_invocable_v<H, DoneWith>;
        static_assert(takesDoneWith || std::is_invocable_v<H>,
                      "A group done handler takes (DoneWith) or no arguments.");
        if (Internal::isEmptyHandler(handler))
            return {};
        return [handler = H(std::forward<Handler>(handler))](DoneWith doneWith) mutable {
            const auto call = [&] {
                if constexpr (takesDoneWith)
                    return std::invoke(handler, doneWith);
                else
                    return std::invoke(handler);
            };
            using Result = decltype(call());
            static_assert(Internal::isOneOf<Result, DoneResult, bool, void>,
                          "A group done handler returns DoneResult, bool or void.");
            return Internal::doneResultOf(call, doneWith);
        };
    }
};

template<typename Sender, typename Signal>
ExecutableItem::Connector ExecutableItem::connectorOf(const Sender *sender, Signal signal)
{
    // Weak: a sender destroyed before the run starts leaves the trigger unconnected.
    return [sender = QPointer<const Sender>(sender), signal](QObject *guard,
                                                             const std::function<void()> &trigger) {
        if (sender)
            QObject::connect(sender.data(), signal, guard, [trigger] { trigger(); });
    };
}

template<typename Sender, typename Signal>
Group ExecutableItem::withCancel(const Sender *sender, Signal signal,
                                 const QList<GroupItem> &postCancelRecipe) const
{
    return withCancelImpl(connectorOf(sender, signal), postCancelRecipe);
}

template<typename Sender, typename Signal>
Group ExecutableItem::withAccept(const Sender *sender, Signal signal) const
{
    return withAcceptImpl(connectorOf(sender, signal));
}

template<typename Handler>
GroupItem groupSetupItem(Handler &&handler)
{
    return Group::groupSetupItem(std::forward<Handler>(handler));
}

template<typename Handler>
GroupItem groupDoneItem(Handler &&handler, CallDoneIf callDoneIf = CallDoneIf::SuccessOrError)
{
    return Group::groupDoneItem(std::forward<Handler>(handler), callDoneIf);
}

// A recipe task run by a new Adapter: the setup handler configures the adapter's task object,
// the done handler reads it.
template<typename Adapter>
class CustomTask final : public ExecutableItem
{
public:
    using Task = std::remove_pointer_t<decltype(std::declval<Adapter &>().taskObject())>;
    using SetupHandler = std::function<SetupResult(Task &)>;
    using DoneHandler = std::function<DoneResult(const Task &, DoneWith)>;

    template<typename Setup = SetupHandler, typename Done = DoneHandler>
    CustomTask(Setup &&setup = SetupHandler(), Done &&done = DoneHandler(),
               CallDoneIf callDoneIf = CallDoneIf::SuccessOrError)
        : ExecutableItem(TaskHandler{&makeAdapter, wrapSetup(std::forward<Setup>(setup)),
                                     wrapDone(std::forward<Done>(done)), callDoneIf})
    {
    }

private:
    static TaskInterface *makeAdapter() { return new Adapter; }

    template<typename Handler>
    static TaskSetupHandler wrapSetup(Handler &&handler)
    {
        using H = std::decay_t<Handler>;
        static_assert(std::is_invocable_v<H, Task &>, "A task setup handler takes (Task &).");
        constexpr bool isSetupResult = Internal::returns<SetupResult, H, Task &>();
        static_assert(isSetupResult || Internal::returns<void, H, Task &>(),
                      "A task setup handler returns SetupResult or void.");
        if (Internal::isEmptyHandler(handler))
            return {};
        return [handler = H(std::forward<Handler>(handler))](TaskInterface &task) mutable {
            Task &taskObject = *static_cast<Adapter &>(task).taskObject();
            return Internal::setupResultOf([&] { return std::invoke(handler, taskObject); });
        };
    }

    template<typename Handler>
    static TaskDoneHandler wrapDone(Handler &&handler)
    {
        using H = std::decay_t<Handler>;
        if constexpr (std::is_same_v<H, DoneResult>) {
            return [result = handler](const TaskInterface &, DoneWith) { return result; };
        } else {
            constexpr bool takesTaskAndDoneWith = std::is_invocable_v<H, const Task &, DoneWith>;
            constexpr bool takesTask = std::is_invocable_v<H, const Task &>;
            constexpr bool takesDoneWith = std::is_invocable_v<H, DoneWith>;
            static_assert(takesTaskAndDoneWith || takesTask || takesDoneWith
                              || std::is_invocable_v<H>,
                          "A task done handler takes (const Task &, DoneWith), (const Task &), "
                          "(DoneWith) or no arguments.");
            if (Internal::isEmptyHandler(handler))
                return {};
            return [handler = H(std::forward<Handler>(handler))](const TaskInterface &task,
                                                                 DoneWith doneWith) mutable {
                const Task &taskObject = *static_cast<const Adapter &>(task).taskObject();
                const auto call = [&] {
                    if constexpr (takesTaskAndDoneWith)
                        return std::invoke(handler, taskObject, doneWith);
                    else if constexpr (takesTask)
                        return std::invoke(handler, taskObject);
                    else if constexpr (takesDoneWith)
                        return std::invoke(handler, doneWith);
                    else
                        return std::invoke(handler);
                };
                using Result = decltype(call());
                static_assert(Internal::isOneOf<Result, DoneResult, void>,
                              "A task done handler returns DoneResult or void.");
                return Internal::doneResultOf(call, doneWith);
            };
        }
    }
};

class LimitSetting final : public GroupItem
{
public:
    explicit LimitSetting(int limit)
        : GroupItem(GroupData{{}, limit, std::nullopt, std::nullopt})
    {
    }
};

class PolicySetting final : public GroupItem
{
public:
    explicit PolicySetting(WorkflowPolicy policy)
        : GroupItem(GroupData{{}, std::nullopt, policy, std::nullopt})
    {
    }
};

// 0 means no limit.
GroupItem limitItem(int limit);
GroupItem policyItem(WorkflowPolicy policy);

extern const GroupItem limitOneItem;
extern const GroupItem noLimitItem;
extern const GroupItem threadCountLimitItem;
extern const GroupItem stopOnErrorItem;
extern const GroupItem continueOnErrorItem;
extern const GroupItem stopOnSuccessItem;
extern const GroupItem continueOnSuccessItem;
extern const GroupItem stopOnSuccessOrErrorItem;
extern const GroupItem finishAllAndSuccessItem;
extern const GroupItem finishAllAndErrorItem;
extern const GroupItem emptyGroupItem;
extern const ExecutableItem alwaysSuccessItem;
extern const ExecutableItem alwaysErrorItem;

class LoopHead
{
public:
    LoopHead(const Loop &loop)
        : m_loop(loop)
    {
    }
    const Loop &loop() const { return m_loop; }

private:
    Loop m_loop;
};

class LoopBody final : public GroupItem
{
public:
    LoopBody(std::initializer_list<GroupItem> items)
        : GroupItem(items)
    {
    }
};

// The body's items become the looping group's own; its children repeat in every iteration.
Group loopGroup(const LoopHead &head, const LoopBody &body);

// The tree whose handler runs on the calling thread; null outside handlers.
TaskTree *activeTaskTree();

namespace Internal {

// For task adapters that queue work on `pool` (null: the global pool): a thread of that pool on
// which blocking runs wait is lent back to it until the outermost of them returns, so that the
// work never waits for that very thread.
void lendWaitingThreadTo(QThreadPool *pool);

} // namespace Internal

class TaskTree final : public QObject
{
    Q_OBJECT

public:
    TaskTree();
    explicit TaskTree(const Group &recipe);
    // Without cancelling: a run in progress ends silently. Deleted from inside one of its own
    // handlers or signals, or from those of a tree it runs, the run ends once they return.
    ~TaskTree() override;

    void setRecipe(const Group &recipe);
    void start();
    void cancel();
    bool isRunning() const;

    int asyncCount() const;
    int taskCount() const;
    int progressValue() const;

    void setupStorageHandler(const StorageBase &storage, const StorageInstanceHandler &setupHandler,
                             const StorageInstanceHandler &doneHandler);

    // Run the tree to its end inside a local event loop (user input waits) and answer how it
    // ended. Cancelling `future`, from any thread, cancels the tree, once the tree's handler on
    // the stack (if any) has returned; a run that ends with Cancel cancels `future`. The call
    // returns with the first end of its run, also when the tree is deleted meanwhile (Cancel),
    // deleted by a receiver of that end's done() or later by the run itself, or started again
    // from inside. On a tree that already runs it waits for that run's end. A tree without a
    // recipe, a call from inside one of the tree's own handlers, from a thread other than the
    // tree's, or on a thread without an event dispatcher answers Error at once, with a warning.
    // On a thread of the global thread pool, or of the pool the run's concurrent calls use, that
    // pool may start another thread while the call waits.
    DoneWith runAndWait();
    DoneWith runAndWait(const QFuture<void> &future);
    // The same with a tree of its own, made on the calling thread.
    static DoneWith runAndWait(const Group &recipe);
    static DoneWith runAndWait(const Group &recipe, const QFuture<void> &future);

signals:
    void started();
    void done(Tasking::DoneWith result);
    void asyncCountChanged(int count);
    void progressValueChanged(int value);

private:
    friend class Internal::TaskTreePrivate;

    std::unique_ptr<Internal::TaskTreePrivate> d;
};

} // namespace Tasking

Q_DECLARE_TYPEINFO(Tasking::GroupItem, Q_RELOCATABLE_TYPE);
