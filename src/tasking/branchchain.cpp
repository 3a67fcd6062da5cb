/*
 * Turns the chain types from chainBranch() into a runnable group: each overload copies the
 * branches so far and appends one, and branchChainRecipe() gives each branch a sub-group, in
 * order, sharing one flag.
 */
#include "branchchain.h"

#include "combinators.h"

namespace Tasking {

BranchCondition::BranchCondition(const std::function<bool()> &handler)
    : ChainCondition(Group{groupDoneItem(handler)})
{
}

BranchChain::operator ExecutableItem() const
{
    return branchChainRecipe(m_conditions);
}

ClosedBranchChain::operator ExecutableItem() const
{
    return branchChainRecipe(m_conditions);
}

BranchChain chainBranch(const BranchCondition &condition, const BranchBody &body)
{
    return BranchChain({{condition.condition(), body.body()}});
}

PendingBranchChain chainBranch(const BranchChain &chain, const NextBranchCondition &condition)
{
    return PendingBranchChain(chain.conditions(), condition.condition());
}

BranchChain chainBranch(const PendingBranchChain &chain, const BranchBody &body)
{
    return BranchChain(chain.conditions() + QList<ConditionData>{{chain.condition(), body.body()}});
}

ClosedBranchChain chainBranch(const BranchChain &chain, const FallbackBody &fallback)
{
    return ClosedBranchChain(chain.conditions()
                             + QList<ConditionData>{{std::nullopt, fallback.body()}});
}

Group conditionRecipe(const Storage<bool> &bodyExecutedStorage, const ConditionData &condition)
{
    const auto onSetup = [bodyExecutedStorage] {
        // Checked before the condition runs, so once a body has run, no later condition is even
        // started.
        return *bodyExecutedStorage ? SetupResult::StopWithSuccess : SetupResult::Continue;
    };
    const auto onBodyDone = [bodyExecutedStorage] { *bodyExecutedStorage = true; };
    const Group bodyTask{condition.m_body, groupDoneItem(onBodyDone)};
    if (!condition.m_condition)
        return Group{groupSetupItem(onSetup), bodyTask};
    // The negated condition succeeds when the condition fails, and eitherSucceeds then ends the
    // branch with success without the body; when the condition succeeds, the body runs and its
    // result becomes the branch's.
    return Group{groupSetupItem(onSetup), eitherSucceeds(!*condition.m_condition, bodyTask)};
}

ExecutableItem branchChainRecipe(const QList<ConditionData> &conditions)
{
    // One flag per run of the chain, shared by every branch.
    const Storage<bool> bodyExecutedStorage;
    QList<GroupItem> recipe{bodyExecutedStorage};
    for (const ConditionData &condition : conditions)
        recipe.append(conditionRecipe(bodyExecutedStorage, condition));
    return Group(recipe);
}

} // namespace Tasking
