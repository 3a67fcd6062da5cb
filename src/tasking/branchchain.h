#pragma once

#include "tasktree.h"

#include <QtCore/QList>

#include <functional>
#include <optional>

namespace Tasking {

// A conditional chain: branches tried in order, each a condition and a body; the first branch
// whose condition succeeds runs its body and ends the chain with the body's result. A condition
// that fails only passes the branch over. Built step by step with chainBranch():
//
//   chainBranch(chainBranch(chainBranch(BranchCondition(isCached), BranchBody{readCache}),
//                           NextBranchCondition(isOnline)),
//               BranchBody{download})
//
// A chain without a fallback that takes no branch succeeds.

// One branch; the fallback has no condition.
struct ConditionData
{
    std::optional<ExecutableItem> m_condition;
    Group m_body;
};

namespace Internal {

class ChainCondition
{
public:
    ChainCondition(const ExecutableItem &condition)
        : m_condition(condition)
    {
    }

    const ExecutableItem &condition() const { return m_condition; }

private:
    ExecutableItem m_condition;
};

class ChainBody
{
public:
    ChainBody(std::initializer_list<GroupItem> items)
        : m_body(items)
    {
    }
    ChainBody(const QList<GroupItem> &items)
        : m_body(items)
    {
    }

    const Group &body() const { return m_body; }

private:
    Group m_body;
};

} // namespace Internal

// The elements are distinct types, so only the combining rules below compile.
class BranchCondition : public Internal::ChainCondition
{
public:
    using ChainCondition::ChainCondition;
    // A condition that runs nothing: it succeeds exactly when the handler answers true.
    BranchCondition(const std::function<bool()> &handler);
};

class NextBranchCondition : public Internal::ChainCondition
{
public:
    using ChainCondition::ChainCondition;
};

class BranchBody : public Internal::ChainBody
{
public:
    using ChainBody::ChainBody;
};

class FallbackBody : public Internal::ChainBody
{
public:
    using ChainBody::ChainBody;
};

// Complete branches so far, the last one with a condition; runs as an item.
class BranchChain
{
public:
    explicit BranchChain(const QList<ConditionData> &conditions)
        : m_conditions(conditions)
    {
    }

    const QList<ConditionData> &conditions() const { return m_conditions; }
    operator ExecutableItem() const;

private:
    QList<ConditionData> m_conditions;
};

// A chain with one more condition that waits for its body.
class PendingBranchChain
{
public:
    PendingBranchChain(const QList<ConditionData> &conditions, const ExecutableItem &condition)
        : m_conditions(conditions)
        , m_condition(condition)
    {
    }

    const QList<ConditionData> &conditions() const { return m_conditions; }
    const ExecutableItem &condition() const { return m_condition; }

private:
    QList<ConditionData> m_conditions;
    ExecutableItem m_condition;
};

// A chain whose last branch is the fallback; runs as an item.
class ClosedBranchChain
{
public:
    explicit ClosedBranchChain(const QList<ConditionData> &conditions)
        : m_conditions(conditions)
    {
    }

    operator ExecutableItem() const;

private:
    QList<ConditionData> m_conditions;
};

BranchChain chainBranch(const BranchCondition &condition, const BranchBody &body);
PendingBranchChain chainBranch(const BranchChain &chain, const NextBranchCondition &condition);
BranchChain chainBranch(const PendingBranchChain &chain, const BranchBody &body);
ClosedBranchChain chainBranch(const BranchChain &chain, const FallbackBody &fallback);

// One branch of a chain: skipped with success once a body of the chain has run.
Group conditionRecipe(const Storage<bool> &bodyExecutedStorage, const ConditionData &condition);
ExecutableItem branchChainRecipe(const QList<ConditionData> &conditions);

} // namespace Tasking
