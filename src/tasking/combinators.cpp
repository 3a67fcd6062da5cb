#include "combinators.h"

#include "barrier.h"
#include "softassert_p.h"
#include "timeouttask.h"

#include <QtCore/QDebug>
#include <QtCore/QMetaEnum>
#include <QtCore/QPointer>
#include <QtCore/QTime>

namespace Tasking {

Group operator!(const ExecutableItem &item)
{
    return Group{item, groupDoneItem([](DoneWith doneWith) {
                     return boolToDoneResult(doneWith == DoneWith::Error);
                 })};
}

Group bothSucceed(const ExecutableItem &first, const ExecutableItem &second)
{
    return Group{stopOnErrorItem, first, second};
}

Group bothSucceed(const ExecutableItem &item, DoneResult result)
{
    return Group{result == DoneResult::Success ? stopOnErrorItem : finishAllAndErrorItem, item};
}

Group eitherSucceeds(const ExecutableItem &first, const ExecutableItem &second)
{
    return Group{stopOnSuccessItem, first, second};
}

Group eitherSucceeds(const ExecutableItem &item, DoneResult result)
{
    return Group{result == DoneResult::Success ? finishAllAndSuccessItem : stopOnErrorItem, item};
}

Group barrierGroup(const BarrierRecipe &recipe, const ExecutableItem &item)
{
    const Storage<SharedBarrier<1>> barrier;
    return Group{barrier, noLimitItem, recipe(barrier), Group{waitForBarrierTask(barrier), item}};
}

Group ExecutableItem::withTimeout(std::chrono::milliseconds timeout,
                                  const std::function<void()> &handler) const
{
    const auto onSetup = [timeout](std::chrono::milliseconds &duration) { duration = timeout; };
    // A timeout that fires ends with an error, and so the race; no group of its own to turn its
    // success into one.
    const auto onTimeout = [handler] {
        if (handler)
            handler();
        return DoneResult::Error;
    };
    return Group{noLimitItem, stopOnSuccessOrErrorItem,
                 TimeoutTask(onSetup, onTimeout, CallDoneIf::Success), *this};
}

namespace {

struct LogStorage
{
    // Monotonic, so a step of the system clock does not distort the duration.
    std::chrono::steady_clock::time_point m_startTime;
    int m_startAsyncCount = 0;
};

// Both fields in one pass, so a name holding "%1" stays as it is.
QString logHeader(const QString &logName)
{
    return QStringLiteral("TASK TREE LOG [%1] \"%2\"")
        .arg(QTime::currentTime().toString(Qt::ISODateWithMs), logName);
}

} // namespace

Group ExecutableItem::withLog(const QString &logName) const
{
    const Storage<LogStorage> storage;
    const auto onSetup = [storage, logName] {
        storage->m_startTime = std::chrono::steady_clock::now();
        storage->m_startAsyncCount = activeTaskTree()->asyncCount();
        qDebug().noquote().nospace() << logHeader(logName) << " started.";
    };
    const auto onDone = [storage, logName](DoneWith result) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - storage->m_startTime);
        const int asyncCountDiff = activeTaskTree()->asyncCount() - storage->m_startAsyncCount;
        TASKING_SOFT_ASSERT(asyncCountDiff >= 0, );
        qDebug().noquote().nospace()
            << logHeader(logName) << " finished "
            << (asyncCountDiff == 0 ? "synchronously" : "asynchronously") << " with "
            << QMetaEnum::fromType<DoneWith>().valueToKey(int(result)) << " within "
            << elapsed.count() << "ms.";
    };
    return Group{storage, groupSetupItem(onSetup), *this, groupDoneItem(onDone)};
}

namespace {

// ExecutableItem::Connector, which is private to it.
using TriggerConnector = std::function<void(QObject *guard, const std::function<void()> &trigger)>;

// The setup handler of a barrier task that the connector's trigger advances. Weak: once the
// barrier has finished the trigger does nothing, and before it starts the barrier reports the
// advance it drops.
std::function<void(Barrier &)> advancedByTrigger(const TriggerConnector &connectWrapper)
{
    return [connectWrapper](Barrier &barrier) {
        connectWrapper(&barrier, [weakBarrier = QPointer<Barrier>(&barrier)] {
            if (weakBarrier)
                weakBarrier->advance();
        });
    };
}

} // namespace

Group ExecutableItem::withCancelImpl(const Connector &connectWrapper,
                                     const QList<GroupItem> &postCancelRecipe) const
{
    const Storage<bool> canceledStorage(false);
    // Set once the barrier's end has reached the tree, not as the trigger fires: a trigger fired
    // inside a handler takes effect only after it, and an item that ends first wins the race.
    const auto onCanceled = [canceledStorage] { *canceledStorage = true; };
    const auto onPostCancelSetup = [canceledStorage] {
        return *canceledStorage ? SetupResult::Continue : SetupResult::StopWithSuccess;
    };
    return Group{
        continueOnErrorItem,
        canceledStorage,
        Group{noLimitItem, stopOnSuccessOrErrorItem,
              bothSucceed(
                  BarrierTask(advancedByTrigger(connectWrapper), onCanceled, CallDoneIf::Success),
                  alwaysErrorItem),
              *this},
        // The items in a group of their own: their group handlers must not replace ours.
        Group{groupSetupItem(onPostCancelSetup), Group(postCancelRecipe)},
    };
}

Group ExecutableItem::withAcceptImpl(const Connector &connectWrapper) const
{
    return Group{noLimitItem, BarrierTask(advancedByTrigger(connectWrapper)), *this};
}

} // namespace Tasking
