#pragma once

#include "tasktree.h"

namespace Tasking {

// Runs a whole TaskTree as one task of another recipe; the setup handler gives the nested tree
// its recipe. The nested task succeeds when the nested tree does; without a recipe it fails.
// Cancelled from outside, the nested tree stops silently.
class TaskTreeTaskAdapter final : public TaskAdapter<TaskTree>
{
public:
    TaskTreeTaskAdapter();

private:
    void start() final;
};

using TaskTreeTask = CustomTask<TaskTreeTaskAdapter>;

} // namespace Tasking
