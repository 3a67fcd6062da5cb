#pragma once

#include "tasktree.h"

#include <QtCore/QObject>

#include <functional>
#include <memory>

namespace Tasking {

// Owns one running task tree at a time and disposes of it when it is done. Its handlers and the
// receivers of its signals may delete it or call start(), cancel() or destroyTree() on it: the
// latest call wins, and a deleted runner emits nothing more.
class TaskTreeRunner final : public QObject
{
    Q_OBJECT

public:
    using TreeSetupHandler = std::function<void(TaskTree *)>;
    using TreeDoneHandler = std::function<void(DoneWith)>;

    TaskTreeRunner();
    // Drops a running tree silently, like destroyTree().
    ~TaskTreeRunner() override;

    bool isRunning() const { return bool(m_taskTree); }

    // Replaces a running tree without cancelling it: the old run reports nothing. Called from
    // inside one of that tree's handlers, the old run ends once that handler has returned.
    void start(const Group &recipe, const TreeSetupHandler &setupHandler = {},
               const TreeDoneHandler &doneHandler = {});
    // Ends a running tree at once; the done handler and done() run before it returns.
    void cancel();
    // Deletes the tree without cancelling it; nothing is reported.
    void destroyTree();

signals:
    void aboutToStart(Tasking::TaskTree *taskTree);
    void done(Tasking::DoneWith result);

private:
    std::unique_ptr<TaskTree> m_taskTree;
};

} // namespace Tasking
