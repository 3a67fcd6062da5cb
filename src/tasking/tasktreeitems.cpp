// Recipe items: how a Group merges the items it is built from, and the global items.

#include "softassert_p.h"
#include "tasktree.h"

#include <QtCore/QThread>

namespace Tasking {

DoneResult boolToDoneResult(bool success)
{
    return success ? DoneResult::Success : DoneResult::Error;
}

SetupResult boolToSetupResult(bool success)
{
    // A false result maps to StopWithError and a true one to StopWithSuccess, never to Continue,
    // so a bool from a setup handler always ends that item's setup without running it.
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

GroupItem GroupItem::groupHandlerItem(const GroupHandler &handler)
{
    // Only the handler is set; limit, policy and loop stay empty, so addGroupData() merges the
    // handler into the group and leaves the group's other settings as they are.
    return GroupItem(GroupData{handler, std::nullopt, std::nullopt, std::nullopt});
}

bool GroupItem::Data::canHaveChildren() const
{
    // On failure it warns and returns false, so both addChildren() overloads drop the items
    // instead of adding them.
    TASKING_SOFT_ASSERT(m_type == Type::Group || m_type == Type::List,
                        qWarning("Only Group or List may have children, skipping...");
                        return false;);
    return true;
}

void GroupItem::Data::addChildren(const QList<GroupItem> &items)
{
    if (!canHaveChildren())
        return;
    // A List keeps its items unflattened; they are spliced in only when the List itself is added
    // to a Group.
    if (m_type == Type::List) {
        if (m_children.isEmpty())
            m_children = items; // shares the list's data
        else
            m_children.append(items);
        return;
    }
    // A Group sorts each item by its type: only groups and tasks become children.
    addGroupChildren(items.constData(), items.constData() + items.size());
}

// Spares a recipe built from braces the temporary list.
void GroupItem::Data::addChildren(std::initializer_list<GroupItem> items)
{
    if (!canHaveChildren())
        return;
    if (m_type == Type::List) {
        m_children.append(QList<GroupItem>(items));
        return;
    }
    addGroupChildren(items.begin(), items.end());
}

void GroupItem::Data::addGroupChildren(const GroupItem *first, const GroupItem *last)
{
    // Settings and storages do not become children, so this reserve is an upper bound.
    if (m_children.isEmpty())
        m_children.reserve(last - first); // most items are children
    for (const GroupItem *it = first; it != last; ++it) {
        const Data &child = *it->d;
        switch (child.m_type) {
        // The list's items go back through addChildren() on this Group, so they are flattened
        // recursively: Group{a, List{b, List{c}}} ends with the children a, b and c.
        case Type::List:
            addChildren(child.m_children);
            break;
        case Type::Group:
            m_children.append(*it);
            break;
        // The settings are merged into this group rather than kept as a child.
        case Type::GroupData:
            addGroupData(child.m_groupData);
            break;
        case Type::TaskHandler:
            // A task item with a null create handler is never added as a child.
            TASKING_SOFT_ASSERT(child.m_taskHandler.m_createHandler,
                                qWarning("Task create handler can't be null, skipping...");
                                return;);
            m_children.append(*it);
            break;
        case Type::Storage:
            // Storages attach to this group; a duplicate is skipped in addStorages().
            addStorages(child.m_storageList);
            break;
        }
    }
}

void GroupItem::Data::addGroupData(const GroupData &data)
{
    // Each setting is merged on its own, and a later item overrides an earlier one with a warning,
    // so in Group{onGroupDone(h1), onGroupDone(h2)} h2 wins.
    if (data.m_groupHandler.m_setupHandler) {
        TASKING_SOFT_ASSERT(!m_groupData.m_groupHandler.m_setupHandler,
                            qWarning("Group setup handler redefinition, overriding..."));
        m_groupData.m_groupHandler.m_setupHandler = data.m_groupHandler.m_setupHandler;
    }
    if (data.m_groupHandler.m_doneHandler) {
        TASKING_SOFT_ASSERT(!m_groupData.m_groupHandler.m_doneHandler,
                            qWarning("Group done handler redefinition, overriding..."));
        m_groupData.m_groupHandler.m_doneHandler = data.m_groupHandler.m_doneHandler;
        // The call condition travels with its done handler, so an override never pairs h2 with
        // h1's condition.
        m_groupData.m_groupHandler.m_callDoneIf = data.m_groupHandler.m_callDoneIf;
    }
    // This tests whether the optional is set, not its value, so noLimitItem with limit 0 still
    // overrides an earlier limit.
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
        // Equal storages are skipped, so only the first occurrence keeps its place in the list.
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

// These are built once, during static initialization. The runtime treats a limit of 0 as no limit,
// so noLimitItem starts all children at once.
const GroupItem limitOneItem = limitItem(1);
const GroupItem noLimitItem = limitItem(0);
// One thread is left free, with a floor of 1: eight ideal threads give 7, and one ideal thread
// gives qMax(0, 1) = 1.
const GroupItem threadCountLimitItem = limitItem(qMax(QThread::idealThreadCount() - 1, 1));
const GroupItem stopOnErrorItem = policyItem(WorkflowPolicy::StopOnError);
const GroupItem continueOnErrorItem = policyItem(WorkflowPolicy::ContinueOnError);
const GroupItem stopOnSuccessItem = policyItem(WorkflowPolicy::StopOnSuccess);
const GroupItem continueOnSuccessItem = policyItem(WorkflowPolicy::ContinueOnSuccess);
const GroupItem stopOnSuccessOrErrorItem = policyItem(WorkflowPolicy::StopOnSuccessOrError);
const GroupItem finishAllAndSuccessItem = policyItem(WorkflowPolicy::FinishAllAndSuccess);
const GroupItem finishAllAndErrorItem = policyItem(WorkflowPolicy::FinishAllAndError);
const GroupItem emptyGroupItem = Group{};
// FinishAllAndSuccess starts the group's result bit at true, and mergeChildResult() never changes
// that bit, so this group ends with success whatever its children report. alwaysErrorItem is the
// same with a bit that stays false.
const ExecutableItem alwaysSuccessItem = Group{finishAllAndSuccessItem};
const ExecutableItem alwaysErrorItem = Group{finishAllAndErrorItem};

Group loopGroup(const LoopHead &head, const LoopBody &body)
{
    return Group{GroupItem(head.loop()), body};
}

} // namespace Tasking
