#pragma once

#include "sharedbarrier.h"
#include "tasktree.h"

#include <functional>

namespace Tasking {

// Ready-made recipe shapes. Each holds copies of its operands; nothing runs until a tree runs
// the result. The members withTimeout(), withLog(), withCancel() and withAccept() of
// ExecutableItem belong here too.

// Succeeds when `item` failed and fails when it succeeded; cancelled, it reports an error.
Group operator!(const ExecutableItem &item);

// `second` starts only after `first` succeeded; succeeds when both did.
Group bothSucceed(const ExecutableItem &first, const ExecutableItem &second);
// Runs `item` to its end; Success gives the item's result, Error always an error.
Group bothSucceed(const ExecutableItem &item, DoneResult result);

// `second` starts only after `first` failed; succeeds when either did.
Group eitherSucceeds(const ExecutableItem &first, const ExecutableItem &second);
// Runs `item` to its end; Error gives the item's result, Success always success.
Group eitherSucceeds(const ExecutableItem &item, DoneResult result);

using BarrierRecipe = std::function<ExecutableItem(const Storage<SharedBarrier<1>> &)>;

// Runs the item that `recipe` builds around a fresh shared barrier and, beside it, `item` once
// that barrier finished with success; the group fails when the barrier finishes with an error.
Group barrierGroup(const BarrierRecipe &recipe, const ExecutableItem &item);

} // namespace Tasking
