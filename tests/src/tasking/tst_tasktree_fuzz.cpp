// Random recipes, run while their own handlers, signal receivers, storage constructors and
// destructors and task objects' destructors delete, cancel, restart or block on the trees and
// runners around them; every run is checked against what the engine promises. The combinator form
// nests withTimeout, withCancel and withAccept, whose triggers fire from handlers, from the done
// handlers of the wrapped items and of their siblings, from other threads and in the timer pass of
// a timeout, and checks what the combinators promise too. TASKTREE_FUZZ_SEEDS="first-last" runs
// other seeds than the fixed ranges.

#include "tasking/combinators.h"
#include "tasking/concurrentcall.h"
#include "tasking/tasktree.h"
#include "tasking/tasktreerunner.h"
#include "tasking/tasktreetask.h"
#include "tasking/timeouttask.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFuture>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QPromise>
#include <QtCore/QRandomGenerator>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtTest/QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace Tasking;
using namespace std::chrono_literals;

namespace {

class Harness;
// The harness of the seed being run; Probe, FuzzJob and the generated handlers reach it through
// this pointer, as the engine builds them with no way to pass it. The Harness constructor sets it
// and the destructor clears it, so one harness at a time.
Harness *s_harness = nullptr;

// What a point does when a handler, receiver, signal or destructor reaches it; most actions act on
// the top tree, the runner, a nested tree or a trigger while the run is in progress.
enum class Action {
    None,
    CancelTree,
    DeleteTree,
    DeleteTreeLater,
    RestartTree,
    CancelNestedTree,
    NestedRunAndWait,
    BlockOnTree,
    FireTrigger,
    FireTriggerFromThread,
    CancelFuture,
    RunnerStart,
    RunnerCancel,
    RunnerDestroyTree,
    DeleteRunner,
    NestedLoop,
};

const char *actionName(Action action)
{
    // Indexed by the enum's value, so the names have to stay in the order of Action.
    static const char *const names[] = {"none",
                                        "cancel tree",
                                        "delete tree",
                                        "deleteLater tree",
                                        "restart tree",
                                        "cancel nested tree",
                                        "nested runAndWait",
                                        "runAndWait on the tree",
                                        "fire trigger",
                                        "fire trigger from a thread",
                                        "cancel future",
                                        "runner start",
                                        "runner cancel",
                                        "runner destroyTree",
                                        "delete runner",
                                        "nested event loop"};
    return names[int(action)];
}

// Engine mixes all kinds of items; Combinators draws withTimeout, withCancel and withAccept more
// often and makes points fire triggers more often.
enum class Form { Engine, Combinators };
// How the top tree runs: started directly, through a TaskTreeRunner, or in a blocking runAndWait
// on m_future.
enum class Mode { Tree, Runner, RunAndWait };
// Opaque marks a group whose result goes to a combinator, so violations() does not let it stop its
// parent.
enum class GroupShape { Free, Opaque };
// AsyncFailure is the first child of an endless loop: an asynchronous job that fails, ending the
// loop.
enum class JobShape { Free, AsyncFailure };

// What the invariants are checked on, in the order it happened.
struct Event
{
    // Kept in the order of s_kindNames, which report() and violations() index by kind.
    enum Kind {
        TreeStarted,
        TreeDone,
        Progress,
        AsyncCount,
        GroupSetup,
        GroupDone,
        TaskSetup,
        TaskDone,
        JobStart,
        StorageSetup,
        StorageDone,
        ProbeGone,
        CancelBegin,
        CancelEnd,
        TimeoutHandler, // node: the combinator's observing group
        PostCancel,     // node: the combinator's observing group
        TriggerFired,   // node: the trigger; value 1 when fired from another thread
    };
    Kind kind;
    // The id registerTree gave the tree whose handler was active, 0 when none.
    int tree = 0;
    // How many times that tree has started, counted by its started signal; events of a later run
    // carry a higher number.
    int run = 0;
    // The generated node; for TriggerFired the trigger's index.
    int node = 0;
    int inst = 0;   // a group's instance, or a task's job
    int parent = 0; // the instance of the enclosing group
    int value = 0;  // setup result, DoneWith, progress or count
    int result = 0; // what a done handler answered (0 success), the progress at the tree's done
};

// Indexed by Event::Kind, so it has to list the names in that order.
const char *const s_kindNames[] = {
    "tree started", "tree done",  "progress",        "async count",   "group setup",  "group done",
    "task setup",   "task done",  "job start",       "storage setup", "storage done", "probe gone",
    "cancel begin", "cancel end", "timeout handler", "post-cancel",   "trigger fired"};

// The storage of every generated group: one instance per group run. Its constructor and its
// destructor act as the recipe's handlers do.
struct Probe
{
    // The instance acts at constructionPoint while the engine constructs it, and at
    // destructionPoint, through actInDestructor, while it is destroyed.
    Probe(int constructionPoint, int destructionPoint);
    ~Probe();
    // Drawn from the harness, starting at 1, so 0 can mean no enclosing group; events identify
    // group instances by it.
    const int m_inst;
    const int m_destructionPoint;
};

// A task object that ends inside start(), on a zero timer, or never.
class FuzzJob : public QObject
{
    Q_OBJECT

public:
    // Sync emits done inside start(), Async on a zero timer, Never not at all, so a Never job ends
    // only when its task is stopped from outside.
    enum class Kind { Sync, Async, Never };

    FuzzJob() { ++s_live; }
    ~FuzzJob() override;
    void start();

    // Every FuzzJob alive, whatever tree owns it; run() reports it if it is not zero once the run
    // has settled.
    static inline int s_live = 0;
    // Counts the task objects of one tree that are alive; null for the recipe's own.
    std::shared_ptr<int> m_aliveCount;
    // Set by the setup handler of each generated task, as the adapter makes a fresh job for each
    // run of the task.
    Kind m_kind = Kind::Async;
    bool m_success = true;
    // Take the start point's action after a Sync job has emitted done or an Async one has armed
    // its timer, rather than before.
    bool m_actAfterDone = false;
    // True while the zero timer is armed, so a job destroyed first can take itself out of the
    // harness's pending count.
    bool m_timerPending = false;
    // 0 for jobs made outside generateJob (nested runs, bystanders, firing siblings); start()
    // records nothing for those.
    int m_id = 0;
    int m_tree = 0;
    int m_run = 0;
    int m_parent = 0;
    // -1 means no action: act() ignores negative points.
    int m_startPoint = -1;
    int m_destructionPoint = -1;

signals:
    void done(Tasking::DoneResult result);
};

using FuzzTask = CustomTask<SimpleTaskAdapter<FuzzJob>>;

// A bare signal source: withCancel and withAccept listen to fired, and so does the receiver point
// newTrigger adds.
class Trigger : public QObject
{
    Q_OBJECT

signals:
    void fired();
};

// A generated recipe and what registerTree needs to attach to a tree running it: each storage with
// its done point and the points of four tree signals.
struct Recipe
{
    Group m_group{};
    QList<Storage<Probe>> m_storages;
    QList<int> m_storageDonePoints; // acted on by each storage's done handler
    // started, progressValueChanged, asyncCountChanged, done
    int m_signalPoints[4] = {-1, -1, -1, -1};
};

// One seed: generates a recipe with actions at some of its handlers, runs it, keeps the events.
class Harness
{
public:
    Harness(Form form, quint32 seed)
        : m_form(form)
        , m_seed(seed)
        , m_rng(seed)
    {
        // Installs itself for the handlers; a second harness alive at the same time would take the
        // pointer over.
        s_harness = this;
        m_clock.start();
    }
    ~Harness()
    {
        // Joins the firing threads before anything else is torn down, since each of them holds a
        // raw pointer to a Trigger in m_triggers.
        joinFiringThreads();
        s_harness = nullptr;
    }

    void run();
    QStringList violations() const;
    QString report() const;
    void message(const QString &text);

    void record(const Event &event) { m_events.push_back(event); }
    void act(int point);
    void actInDestructor(int point);
    void registerTree(TaskTree *tree, const Recipe &recipe);
    // The id of the tree whose handler is on the stack, 0 when it was never registered or has been
    // destroyed.
    int activeTree() const { return m_treeIds.value(activeTaskTree(), 0); }
    int runOf(int tree) const { return m_runs.value(tree, 0); }
    // Ids start at 1, so 0 can stand for no instance.
    int newInstance() { return ++m_instanceCount; }
    int newJob() { return ++m_jobCount; }

    // Zero timers armed by FuzzJobs; drive() and cancelWhenIdle() treat the run as busy while any
    // are pending.
    int m_pendingTimers = 0;
    // How many act() calls are on the stack; cancelFromOutside() uses it to tell whether a handler
    // is running.
    int m_actionsRunning = 0;
    // Non-zero while a destructor is acting; act() then refuses actions that would destroy or
    // restart what is being destroyed.
    int m_destructorsActing = 0;
    // The job id of each nested tree, looked up by its done handler, which gets the tree but not
    // the id.
    QHash<const TaskTree *, int> m_nestedJobs;
    // The same for concurrent calls.
    QHash<const ConcurrentCall<void> *, int> m_callJobs;

private:
    // A place in the recipe where an action may be taken, at most once per seed.
    struct Point
    {
        QString m_where;
        Action m_action = Action::None;
        bool m_used = false;
        // The trigger it fires: the newest when the point was made, or one picked at random.
        int m_newestTrigger = -1;
        int m_triggerPick = 0;
        int m_bystanderLimit = 1; // of the tree that runs during a nested loop
    };

    // withTimeout, withCancel or withAccept around a generated group, observed by a group of its
    // own: the observing group's result is the combinator's.
    enum class CombinatorKind { Timeout, Cancel, Accept };
    struct Combinator
    {
        CombinatorKind m_kind;
        int m_itemNode;
        int m_trigger; // -1 for withTimeout
    };

    // Every choice comes from the generator seeded with the seed, so a seed reproduces its recipe
    // and actions only while the draws come in the same order; adding or moving a draw changes
    // every seed.
    int bounded(int limit) { return int(m_rng.bounded(quint32(limit))); }
    // True with the given percentage.
    bool chance(int percent) { return bounded(100) < percent; }
    int newPoint(const QString &where);
    QString pointText(int point) const;
    void describe(int depth, const QString &text);
    SetupResult randomSetupResult();

    Recipe generateRecipe(int depth);
    Group generateGroup(int depth, const std::optional<Storage<Probe>> &parent, Recipe &recipe,
                        GroupShape shape);
    GroupItem generateChild(int depth, const Storage<Probe> &parent, Recipe &recipe);
    GroupItem generateJob(int depth, const Storage<Probe> &parent, JobShape shape);
    GroupItem generateNestedTree(int depth, const Storage<Probe> &parent);
    GroupItem generateCall(int depth, const Storage<Probe> &parent);
    GroupItem generateBarrierGroup(int depth, const Storage<Probe> &parent, Recipe &recipe);
    GroupItem generateWrapped(int depth, const Storage<Probe> &parent, Recipe &recipe);
    GroupItem generateCombinator(int depth, const Storage<Probe> &parent, Recipe &recipe);
    // A group's storage and the text that describes its points for the recipe listing.
    struct GroupStorage
    {
        Storage<Probe> m_storage;
        QString m_text; // where its constructor, destructor and done handler act
    };
    GroupStorage addStorage(Recipe &recipe, int node);
    GroupItem generateFiringSibling(int depth, int trigger);
    int newTrigger(int depth);
    int triggerOf(const Point &point) const;
    void fireTrigger(int trigger);
    void fireTriggerFromThread(int trigger);
    void joinFiringThreads();
    QStringList combinatorViolations() const;

    void cancelTree(TaskTree *tree);
    void runNestedLoop(int bystanderLimit);
    void startRunner();
    bool settled() const;
    void cancelWhenIdle();
    void cancelFromOutside();
    void drive();

    const Form m_form;
    const quint32 m_seed;
    QRandomGenerator m_rng;
    QElapsedTimer m_clock;
    Mode m_mode = Mode::Tree;
    Recipe m_recipe;
    QStringList m_recipeText;
    std::vector<Point> m_points;
    int m_runnerPoints[4] = {-1, -1, -1, -1}; // setup handler, aboutToStart, done handler, done
    // StopOnError is put down for a combinator's observing group, which sets no policy of its own.
    QHash<int, int> m_policies;               // of every group node
    QSet<int> m_opaqueNodes;                  // groups whose result goes to a combinator
    QHash<int, Combinator> m_combinators;     // by the node of the observing group
    int m_nodeCount = 0;
    int m_instanceCount = 0;
    int m_jobCount = 0;
    int m_treeCount = 0;
    // Registered trees by pointer; an entry goes when its tree is destroyed.
    QHash<TaskTree *, int> m_treeIds;
    // Starts per tree id, bumped by the started signal.
    QHash<int, int> m_runs;
    // The taskCount at each start: the progress a run has to reach at its done.
    QHash<int, int> m_taskCounts;
    // QPointer, so destroyed nested trees read as null when run() counts the ones left alive.
    std::vector<QPointer<TaskTree>> m_nestedTrees;
    QPointer<TaskTree> m_tree; // the top tree: owned here, or by the runner
    QPointer<TaskTreeRunner> m_runner;
    // The future handed to the blocking run in RunAndWait mode; cancelling it asks that run to
    // stop.
    QPromise<void> m_promise;
    QFuture<void> m_future;
    // Context for the trigger receivers and the scheduled cancel, so they are disconnected when
    // the harness goes.
    QObject m_timerContext;
    std::vector<std::unique_ptr<Trigger>> m_triggers;
    std::vector<std::thread> m_firingThreads;
    // Decremented by each firing thread after it emits; drive() and cancelWhenIdle() wait for it
    // to reach zero.
    std::atomic<int> m_firingThreadsRunning = 0;
    std::vector<Event> m_events;
    // The event count at the last idle tick; a change means the run is still moving and resets
    // m_quietTicks.
    size_t m_idleSeen = 0;
    int m_quietTicks = 0;
    bool m_cancelScheduled = false;
    bool m_blocking = false; // inside the top-level blocking run
    // The run of the top tree in which cancelFromOutside() cancelled the future with no handler on
    // the stack.
    std::optional<int> m_futureCancelledInRun;
    // What was done and when, for report().
    QStringList m_actions;
    QStringList m_messages;
};

// Built by the engine each time a group run creates this storage; the constructor's action happens
// in the middle of that creation.
Probe::Probe(int constructionPoint, int destructionPoint)
    : m_inst(s_harness->newInstance())
    , m_destructionPoint(destructionPoint)
{
    s_harness->act(constructionPoint);
}

Probe::~Probe()
{
    // Recorded before acting; ProbeGone carries no tree or run, and violations() matches it to its
    // instance by inst alone.
    s_harness->record({Event::ProbeGone, 0, 0, 0, m_inst});
    s_harness->actInDestructor(m_destructionPoint);
}

FuzzJob::~FuzzJob()
{
    // Acts before the counters drop, so this job is still counted as alive while the action runs.
    s_harness->actInDestructor(m_destructionPoint);
    --s_live;
    if (m_aliveCount)
        --*m_aliveCount;
    // A job destroyed with its timer still armed will never emit, as the timer's context is the
    // job itself.
    if (m_timerPending)
        --s_harness->m_pendingTimers;
}

void FuzzJob::start()
{
    // Only jobs with an id record their start.
    if (m_id)
        s_harness->record({Event::JobStart, m_tree, m_run, 0, m_id, m_parent});
    // By default the action comes before the job can end; the branch at the end takes it
    // afterwards instead.
    if (!m_actAfterDone)
        s_harness->act(m_startPoint);
    // A Never job neither emits nor arms a timer.
    if (m_kind == Kind::Sync) {
        emit done(boolToDoneResult(m_success));
    } else if (m_kind == Kind::Async) {
        m_timerPending = true;
        ++s_harness->m_pendingTimers;
        // The job is the timer's context, so a job destroyed first never emits done.
        QTimer::singleShot(0, this, [this] {
            m_timerPending = false;
            --s_harness->m_pendingTimers;
            emit done(boolToDoneResult(m_success));
        });
    }
    if (m_actAfterDone)
        s_harness->act(m_startPoint);
}

// ---- Generating ---------------------------------------------------------------------------

int Harness::newPoint(const QString &where)
{
    // Actions any point may take; runner actions are added only when a runner runs the tree, and
    // RestartTree only when the harness starts the tree itself.
    QList<Action> allowed{Action::CancelTree,       Action::DeleteTree,
                          Action::DeleteTreeLater,  Action::CancelNestedTree,
                          Action::NestedRunAndWait, Action::BlockOnTree,
                          Action::FireTrigger,      Action::NestedLoop};
    if (m_mode == Mode::Runner) {
        allowed << Action::RunnerStart << Action::RunnerCancel << Action::RunnerDestroyTree
                << Action::DeleteRunner;
    } else {
        allowed << Action::RestartTree; // the runner's tree is its own to start
    }
    // Only a blocking run has a future to cancel.
    if (m_mode == Mode::RunAndWait)
        allowed << Action::CancelFuture;
    allowed << Action::FireTriggerFromThread;
    Point point{where};
    // Mostly triggers in the combinator form, so that they race the items they cancel or accept
    // more often than something ends the whole run.
    if (m_form == Form::Combinators && chance(30))
        point.m_action = chance(50) ? Action::FireTrigger : Action::FireTriggerFromThread;
    else if (chance(m_form == Form::Combinators ? 10 : 25))
        point.m_action = allowed.at(bounded(int(allowed.size())));
    // A nested loop runs its own tree with a parallel limit of 1 to 3.
    if (point.m_action == Action::NestedLoop)
        point.m_bystanderLimit = 1 + bounded(3);
    // The newest trigger at this moment, so triggerOf() can pick the combinator made last before
    // the point even after more triggers exist.
    point.m_newestTrigger = int(m_triggers.size()) - 1;
    // A random pick taken up front for triggerOf(): its parity chooses between the newest trigger
    // and any, the rest chooses which.
    point.m_triggerPick = bounded(1 << 16);
    m_points.push_back(point);
    return int(m_points.size()) - 1;
}

// Half of the points fire the trigger of the combinator made last before them: one that wraps
// them or that they stand beside.
int Harness::triggerOf(const Point &point) const
{
    // -1 when no trigger exists; fireTrigger() and fireTriggerFromThread() ignore it.
    if (m_triggers.empty())
        return -1;
    if (point.m_newestTrigger >= 0 && point.m_triggerPick % 2 == 0)
        return point.m_newestTrigger;
    // Any trigger, including those made after the point: pick 13 with 4 triggers gives 13 / 2 % 4
    // = 2.
    return point.m_triggerPick / 2 % int(m_triggers.size());
}

QString Harness::pointText(int point) const
{
    const Point &where = m_points[point];
    // Empty for points without an action, so the recipe text lists only points that can act.
    if (where.m_action == Action::None)
        return {};
    const QString limit = where.m_action == Action::NestedLoop
                              ? QStringLiteral(", limit %1").arg(where.m_bystanderLimit)
                              : QString();
    return QStringLiteral(" [p%1: %2%3]").arg(point).arg(actionName(where.m_action), limit);
}

void Harness::describe(int depth, const QString &text)
{
    // Two spaces per level of depth.
    m_recipeText << QString(depth * 2, QLatin1Char(' ')) + text;
}

SetupResult Harness::randomSetupResult()
{
    // Out of 10 draws: 8 Continue, 1 StopWithSuccess, 1 StopWithError.
    const int choice = bounded(10);
    return choice < 8 ? SetupResult::Continue
                      : (choice < 9 ? SetupResult::StopWithSuccess : SetupResult::StopWithError);
}

Recipe Harness::generateRecipe(int depth)
{
    Recipe recipe;
    // The generated group sits inside a plain top group; it has no parent storage, so its parent
    // instance is 0.
    recipe.m_group = Group{generateGroup(depth, std::nullopt, recipe, GroupShape::Free)};
    const char *const signalNames[] = {"started", "progress", "asyncCount", "done"};
    QStringList signalText;
    for (int i = 0; i < 4; ++i) {
        // The signal points are made after the whole group, so their indexes follow every point
        // inside it.
        recipe.m_signalPoints[i] = newPoint(QStringLiteral("tree signal ") + signalNames[i]);
        signalText << signalNames[i] + pointText(recipe.m_signalPoints[i]);
    }
    describe(depth, "signals: " + signalText.join(", "));
    return recipe;
}

Group Harness::generateGroup(int depth, const std::optional<Storage<Probe>> &parent, Recipe &recipe,
                             GroupShape shape)
{
    const int node = ++m_nodeCount;
    // The storage comes first: every group run gets a Probe instance whose id names the instance
    // in events.
    const GroupStorage groupStorage = addStorage(recipe, node);
    const Storage<Probe> storage = groupStorage.m_storage;
    // 0 a counted loop, 1 a condition loop, 2 an endless loop, 3 to 9 no loop.
    const int loopChoice = bounded(10);
    // An endless loop ends only by its policy: a failing asynchronous first child stops it.
    const bool endless = loopChoice == 2;
    // A random policy value 0 to 6, kept as an int for stopsOn(); an endless loop needs
    // StopOnError so that its failing child ends it.
    const int policy = endless ? int(WorkflowPolicy::StopOnError) : bounded(7);
    // A parallel limit 0 to 3; the endless loop runs one child at a time.
    const int limit = endless ? 1 : bounded(4);
    const SetupResult setupResult = randomSetupResult();
    // Inverts the group's result in its done handler 15% of the time.
    const bool flip = chance(15);
    m_policies.insert(node, policy);
    if (shape == GroupShape::Opaque)
        m_opaqueNodes.insert(node);
    const int setupPoint = newPoint(QStringLiteral("group %1 setup").arg(node));
    const int donePoint = newPoint(QStringLiteral("group %1 done").arg(node));
    QList<GroupItem> items{storage, policyItem(WorkflowPolicy(policy)), limitItem(limit)};
    QString loopText;
    if (loopChoice == 0) {
        // 0 to 3 iterations; Loop(0) runs the body no times.
        const int count = bounded(4);
        items.append(Loop(count));
        loopText = QStringLiteral(" loop=count(%1)").arg(count);
    } else if (loopChoice == 1) {
        const int count = bounded(4);
        const int point = newPoint(QStringLiteral("group %1 condition").arg(node));
        // The condition acts at its point each time it is asked, so a loop's own condition can
        // cancel or delete the tree between iterations.
        items.append(ConditionLoop([count, point](int iteration) {
            s_harness->act(point);
            return iteration < count;
        }));
        loopText = QStringLiteral(" loop=condition(<%1)%2").arg(count).arg(pointText(point));
    } else if (endless) {
        items.append(Loop());
        loopText = QStringLiteral(" loop=endless");
    }
    // Read inside handlers, where the parent group's instance is the active one; 0 for the
    // outermost generated group.
    const auto parentInst = [parent] { return parent ? (*parent)->m_inst : 0; };
    items.append(groupSetupItem([=] {
        const int tree = s_harness->activeTree();
        // Recorded before acting, so the event comes before anything the action sets off.
        s_harness->record({Event::GroupSetup, tree, s_harness->runOf(tree), node, storage->m_inst,
                           parentInst(), int(setupResult)});
        s_harness->act(setupPoint);
        return setupResult;
    }));
    items.append(groupDoneItem([=](DoneWith doneWith) {
        const int tree = s_harness->activeTree();
        // Success unless flipped: an Error end with flip gives success and result 0.
        const bool ok = (doneWith == DoneWith::Success) != flip;
        s_harness->record({Event::GroupDone, tree, s_harness->runOf(tree), node, storage->m_inst,
                           parentInst(), int(doneWith), ok ? 0 : 1});
        s_harness->act(donePoint);
        return boolToDoneResult(ok);
    }));
    describe(depth, QStringLiteral("group %1 policy=%2 limit=%3%4 setup=%5%6 done%7%8")
                            .arg(node)
                            .arg(policy)
                            .arg(limit)
                            .arg(loopText)
                            .arg(int(setupResult))
                            .arg(pointText(setupPoint),
                                 flip ? QStringLiteral("(flips)") : QString(), pointText(donePoint))
                        + groupStorage.m_text);
    // Added before the random children: it fails with StopOnError in force, ending the endless
    // loop in its first iteration unless something ends it sooner.
    if (endless)
        items.append(generateJob(depth + 1, storage, JobShape::AsyncFailure));
    // Up to three children, or at most one from depth 3 on, which keeps recipes small.
    const int childCount = bounded(depth >= 3 ? 2 : 4);
    for (int i = 0; i < childCount; ++i)
        items.append(generateChild(depth + 1, storage, recipe));
    return Group(items);
}

GroupItem Harness::generateChild(int depth, const Storage<Probe> &parent, Recipe &recipe)
{
    // The combinator form trades plain tasks for combinators.
    const int kind = m_form == Form::Combinators && bounded(3) == 0 ? 14 : bounded(22);
    // From depth 4 on only tasks, which ends the recursion.
    if (depth >= 4 || kind < 10)
        return generateJob(depth, parent, JobShape::Free);
    if (kind < 12) {
        const bool fires = chance(50);
        const bool success = chance(50);
        // Its done handler runs inside a pass of the thread's timeouts.
        const int donePoint = newPoint(QStringLiteral("timeout done"));
        describe(depth, QStringLiteral("timeout %1 %2 done%3")
                            .arg(fires ? "0ms" : "1h", success ? "succeeds" : "fails",
                                 pointText(donePoint)));
        // 0ms ends at once, in a pass of the thread's timeouts; 1h outlasts any run, so such a
        // task ends only when it is stopped.
        const auto setup = [fires](std::chrono::milliseconds &duration) {
            duration = fires ? 0ms : 1h;
        };
        const auto done = [success, donePoint] {
            s_harness->act(donePoint);
            return boolToDoneResult(success);
        };
        return TimeoutTask(setup, done);
    }
    if (kind < 14)
        return generateNestedTree(depth, parent);
    if (kind < 16)
        return generateWrapped(depth, parent, recipe);
    if (kind < 20)
        return generateGroup(depth, parent, recipe, GroupShape::Free);
    return generateCall(depth, parent);
}

GroupItem Harness::generateJob(int depth, const Storage<Probe> &parent, JobShape shape)
{
    const int node = ++m_nodeCount;
    // An AsyncFailure job is asynchronous, fails, continues its setup and isn't flipped.
    const bool free = shape == JobShape::Free;
    // 0 sync, 1 async, 2 never.
    const FuzzJob::Kind kind = free ? FuzzJob::Kind(bounded(3)) : FuzzJob::Kind::Async;
    // Free jobs succeed 70% of the time; an AsyncFailure job never does.
    const bool success = free && chance(70);
    const SetupResult setupResult = free ? randomSetupResult() : SetupResult::Continue;
    const bool flip = free && chance(10);
    // Drawn for both shapes.
    const bool actAfterDone = chance(50);
    const int setupPoint = newPoint(QStringLiteral("task %1 setup").arg(node));
    const int startPoint = newPoint(QStringLiteral("task %1 start()").arg(node));
    const int donePoint = newPoint(QStringLiteral("task %1 done").arg(node));
    const int destructionPoint = newPoint(QStringLiteral("task %1 destructor").arg(node));
    const char *const kindNames[] = {"sync", "async", "never"};
    describe(depth, QStringLiteral("task %1 %2 %3 setup=%4%5 start%6%7 done%8%9 destructor%10")
                        .arg(node)
                        .arg(kindNames[int(kind)], success ? "succeeds" : "fails")
                        .arg(int(setupResult))
                        .arg(pointText(setupPoint), pointText(startPoint),
                             actAfterDone ? QStringLiteral("(after done)") : QString(),
                             flip ? QStringLiteral("(flips)") : QString(), pointText(donePoint),
                             pointText(destructionPoint)));
    // Everything is set in the setup handler, as the adapter makes a fresh FuzzJob for every run
    // of the task; ids come from the harness, so one node can have many jobs across loop
    // iterations and restarts.
    const auto setup = [=](FuzzJob &job) {
        const int tree = s_harness->activeTree();
        job.m_kind = kind;
        job.m_success = success;
        job.m_tree = tree;
        job.m_run = s_harness->runOf(tree);
        // The instance of the parent group that is active while this handler runs.
        job.m_parent = parent->m_inst;
        job.m_id = s_harness->newJob();
        job.m_startPoint = startPoint;
        job.m_destructionPoint = destructionPoint;
        job.m_actAfterDone = actAfterDone;
        s_harness->record(
            {Event::TaskSetup, tree, job.m_run, node, job.m_id, job.m_parent, int(setupResult)});
        s_harness->act(setupPoint);
        // Anything but Continue ends the task without starting the job.
        return setupResult;
    };
    const auto done = [=](const FuzzJob &job, DoneWith doneWith) {
        const int tree = s_harness->activeTree();
        // Success unless flipped, as for groups.
        const bool ok = (doneWith == DoneWith::Success) != flip;
        s_harness->record({Event::TaskDone, tree, s_harness->runOf(tree), node, job.m_id,
                           job.m_parent, int(doneWith), ok ? 0 : 1});
        s_harness->act(donePoint);
        return boolToDoneResult(ok);
    };
    return FuzzTask(setup, done);
}

GroupItem Harness::generateNestedTree(int depth, const Storage<Probe> &parent)
{
    const int node = ++m_nodeCount;
    const int setupPoint = newPoint(QStringLiteral("nested tree task %1 setup").arg(node));
    const int donePoint = newPoint(QStringLiteral("nested tree task %1 done").arg(node));
    describe(depth, QStringLiteral("nested tree task %1 setup%2 done%3")
                        .arg(node)
                        .arg(pointText(setupPoint), pointText(donePoint)));
    // Generated once, right after this task's points, with signal points of its own; shared by
    // every run of the task.
    const auto nested = std::make_shared<Recipe>(generateRecipe(depth + 1));
    const auto setup = [=](TaskTree &tree) {
        const int outer = s_harness->activeTree();
        const int run = s_harness->runOf(outer);
        const int job = s_harness->newJob();
        const int inst = parent->m_inst;
        // The adapter hands over a fresh tree; the setup handler gives it the nested recipe.
        tree.setRecipe(nested->m_group);
        // Keyed by the tree, so the done handler can find the job id.
        s_harness->m_nestedJobs.insert(&tree, job);
        // The nested tree's start is the task's start, before anything its receivers do.
        QObject::connect(&tree, &TaskTree::started, &tree, [job, outer, run, inst] {
            s_harness->record({Event::JobStart, outer, run, 0, job, inst});
        });
        // A new tree id on every run of the task, with the nested recipe's storage and signal
        // handlers attached.
        s_harness->registerTree(&tree, *nested);
        s_harness->record(
            {Event::TaskSetup, outer, run, node, job, inst, int(SetupResult::Continue)});
        s_harness->act(setupPoint);
    };
    // No flip here: the recorded result follows doneWith.
    const auto done = [=](const TaskTree &tree, DoneWith doneWith) {
        const int outer = s_harness->activeTree();
        s_harness->record({Event::TaskDone, outer, s_harness->runOf(outer), node,
                           s_harness->m_nestedJobs.value(&tree), parent->m_inst, int(doneWith),
                           doneWith == DoneWith::Success ? 0 : 1});
        s_harness->act(donePoint);
    };
    return TaskTreeTask(setup, done);
}

void fuzzWorker(QPromise<void> &promise, bool success, bool endless)
{
    // An endless call sleeps until its promise is cancelled, so it ends only when its task is
    // stopped.
    while (endless && !promise.isCanceled())
        QThread::msleep(1);
    // A failing call cancels its own future to end without success.
    if (!success)
        promise.future().cancel();
}

// A call on the thread pool that returns at once, or runs until it is cancelled.
GroupItem Harness::generateCall(int depth, const Storage<Probe> &parent)
{
    const int node = ++m_nodeCount;
    const bool success = chance(70);
    const bool endless = chance(30);
    const int setupPoint = newPoint(QStringLiteral("call %1 setup").arg(node));
    const int donePoint = newPoint(QStringLiteral("call %1 done").arg(node));
    describe(depth, QStringLiteral("call %1 %2 %3 setup%4 done%5")
                        .arg(node)
                        .arg(endless ? "endless" : "returns", success ? "succeeds" : "fails")
                        .arg(pointText(setupPoint), pointText(donePoint)));
    const auto setup = [=](ConcurrentCall<void> &call) {
        const int tree = s_harness->activeTree();
        const int run = s_harness->runOf(tree);
        const int job = s_harness->newJob();
        // The worker gets its success and endless flags bound; the promise comes from the call.
        call.bindCall(&fuzzWorker, success, endless);
        // Keyed by the call, so the done handler can find the job id.
        s_harness->m_callJobs.insert(&call, job);
        s_harness->record(
            {Event::TaskSetup, tree, run, node, job, parent->m_inst, int(SetupResult::Continue)});
        s_harness->act(setupPoint);
        // Started right after this handler, unless the action took its tree away.
        s_harness->record({Event::JobStart, tree, run, 0, job, parent->m_inst});
    };
    const auto done = [=](const ConcurrentCall<void> &call, DoneWith doneWith) {
        const int tree = s_harness->activeTree();
        s_harness->record({Event::TaskDone, tree, s_harness->runOf(tree), node,
                           s_harness->m_callJobs.value(&call), parent->m_inst, int(doneWith),
                           doneWith == DoneWith::Success ? 0 : 1});
        s_harness->act(donePoint);
    };
    return CustomTask<ConcurrentCallTaskAdapter<void>>(setup, done);
}

// A combinator around a group of its own; that group's result is the combinator's business,
// not its parent's.
GroupItem Harness::generateWrapped(int depth, const Storage<Probe> &parent, Recipe &recipe)
{
    // One wrapped item in five is a barrier group, the rest a combinator.
    if (bounded(5) == 0) {
        describe(depth, QStringLiteral("barrierGroup of:"));
        return generateBarrierGroup(depth, parent, recipe);
    }
    return generateCombinator(depth, parent, recipe);
}

// The observing group holds the combinator alone, so its result is the combinator's. A sibling
// beside it may fire the combinator's trigger from its done handler; neither's result is the
// parent's business.
GroupItem Harness::generateCombinator(int depth, const Storage<Probe> &parent, Recipe &recipe)
{
    const CombinatorKind kind = CombinatorKind(bounded(3));
    // withTimeout has no trigger; for the others the trigger, and its receiver point, are made
    // before the node number.
    const int trigger = kind == CombinatorKind::Timeout ? -1 : newTrigger(depth);
    const int node = ++m_nodeCount;
    const GroupStorage groupStorage = addStorage(recipe, node);
    const Storage<Probe> storage = groupStorage.m_storage;
    // StopOnError is put down for violations(), although the observing group sets no policy of its
    // own.
    m_policies.insert(node, int(WorkflowPolicy::StopOnError));
    // The observing group's result is left to the recipe around it and does not stop its parent.
    m_opaqueNodes.insert(node);
    const bool fires = chance(50);
    const int setupPoint = newPoint(QStringLiteral("combinator %1 setup").arg(node));
    const int donePoint = newPoint(QStringLiteral("combinator %1 done").arg(node));
    const int handlerPoint = newPoint(QStringLiteral("combinator %1 handler").arg(node));
    const char *const names[] = {"withTimeout", "withCancel", "withAccept"};
    QString text = QStringLiteral("combinator %1 %2").arg(node).arg(names[int(kind)]);
    if (kind == CombinatorKind::Timeout)
        text += fires ? QStringLiteral(" 0ms") : QStringLiteral(" 1h");
    else
        text += QStringLiteral(" trigger %1").arg(trigger);
    describe(depth,
             text
                 + QStringLiteral(" setup%1 done%2 handler%3")
                       .arg(pointText(setupPoint), pointText(donePoint), pointText(handlerPoint))
                 + groupStorage.m_text + QStringLiteral(" of:"));
    // generateGroup takes the next node number first thing, so this is the item's node.
    const int itemNode = m_nodeCount + 1;
    const Group item = generateGroup(depth + 1, storage, recipe, GroupShape::Opaque);
    m_combinators.insert(node, {kind, itemNode, trigger});
    // Records an event for this observing group's active instance.
    const auto record = [storage, node](Event::Kind eventKind) {
        const int tree = s_harness->activeTree();
        s_harness->record({eventKind, tree, s_harness->runOf(tree), node, storage->m_inst});
    };
    // The handler of the timeout and the setup of the post-cancel items.
    const auto handler = [record, handlerPoint](Event::Kind eventKind) {
        return [record, handlerPoint, eventKind] {
            record(eventKind);
            s_harness->act(handlerPoint);
        };
    };
    // Starts as the bare item and is replaced by the wrapped form.
    GroupItem combinator = item;
    switch (kind) {
    case CombinatorKind::Timeout:
        // A 0ms timeout cancels the item in the timer pass, with the handler reporting it; 1h is
        // not reached within a run.
        combinator = item.withTimeout(fires ? 0ms : 1h, handler(Event::TimeoutHandler));
        break;
    case CombinatorKind::Cancel:
        // When the trigger fires, the item is cancelled and the post-cancel items run: a setup
        // item that records PostCancel and a zero timeout that succeeds.
        combinator = item.withCancel(
            m_triggers[trigger].get(), &Trigger::fired,
            {groupSetupItem(handler(Event::PostCancel)), timeoutTask(0ms, DoneResult::Success)});
        break;
    case CombinatorKind::Accept:
        // The item's outcome is judged by whether the trigger fired, as combinatorViolations()
        // checks.
        combinator = item.withAccept(m_triggers[trigger].get(), &Trigger::fired);
        break;
    }
    const auto parentInst = [parent] { return parent->m_inst; };
    // The observing group holds the storage, its own setup and done handlers and the combinator,
    // so its done sees the combinator's result.
    const Group observing{
        storage,
        groupSetupItem([=] {
            const int tree = s_harness->activeTree();
            s_harness->record({Event::GroupSetup, tree, s_harness->runOf(tree), node,
                               storage->m_inst, parentInst(), int(SetupResult::Continue)});
            s_harness->act(setupPoint);
        }),
        combinator,
        groupDoneItem([=](DoneWith doneWith) {
            const int tree = s_harness->activeTree();
            s_harness->record({Event::GroupDone, tree, s_harness->runOf(tree), node,
                               storage->m_inst, parentInst(), int(doneWith),
                               doneWith == DoneWith::Success ? 0 : 1});
            s_harness->act(donePoint);
        }),
    };
    // Most of the time the observing group alone; a firing sibling is added 50% of the time in the
    // combinator form, 20% otherwise.
    if (!chance(m_form == Form::Combinators ? 50 : 20))
        return observing;
    // Started first, so that it ends first when both end in the same pass.
    return Group{noLimitItem,
                 generateFiringSibling(depth, trigger >= 0 ? trigger : triggerOf(m_points.back())),
                 observing};
}

// Ends inside start(), on a zero timer or on a zero timeout (in the pass of the combinator's own
// zero timeouts), and fires a trigger from its done handler; or fires it from another thread as it
// starts.
GroupItem Harness::generateFiringSibling(int depth, int trigger)
{
    // 0 a sync task, 1 an async task, 2 a 0ms timeout, 3 a thread firing at its start.
    const int kind = bounded(4);
    const char *const names[] = {"sync task", "async task", "0ms timeout", "thread"};
    describe(depth, QStringLiteral("sibling %1 firing trigger %2").arg(names[kind]).arg(trigger));
    // The task ends inside start(); the trigger reaches its receivers queued, later.
    if (kind == 3) {
        return FuzzTask([trigger](FuzzJob &job) {
            job.m_kind = FuzzJob::Kind::Sync;
            s_harness->fireTriggerFromThread(trigger);
        });
    }
    // Not on cancel, so a sibling stopped by its group fires nothing.
    const auto fire = [trigger](DoneWith doneWith) {
        if (doneWith != DoneWith::Cancel)
            s_harness->fireTrigger(trigger);
    };
    if (kind == 2)
        return TimeoutTask([](std::chrono::milliseconds &timeout) { timeout = 0ms; }, fire);
    const FuzzJob::Kind jobKind = kind == 0 ? FuzzJob::Kind::Sync : FuzzJob::Kind::Async;
    // Fires in its done handler, after the job ends in start() or on its zero timer.
    return FuzzTask([jobKind](FuzzJob &job) { job.m_kind = jobKind; }, fire);
}

Harness::GroupStorage Harness::addStorage(Recipe &recipe, int node)
{
    const int constructionPoint = newPoint(QStringLiteral("storage constructor of %1").arg(node));
    const int destructionPoint = newPoint(QStringLiteral("storage destructor of %1").arg(node));
    const int donePoint = newPoint(QStringLiteral("storage done of %1").arg(node));
    // Each instance the engine creates is a Probe built with these two points.
    const Storage<Probe> storage(constructionPoint, destructionPoint);
    recipe.m_storages.append(storage);
    recipe.m_storageDonePoints.append(donePoint);
    QString text;
    // Only points with an action are described.
    for (const auto &[name, point] :
         {std::pair{"constructor", constructionPoint}, std::pair{"destructor", destructionPoint},
          std::pair{"done", donePoint}}) {
        const QString action = pointText(point);
        if (!action.isEmpty())
            text += QStringLiteral(" storage %1%2").arg(name, action);
    }
    return {storage, text};
}

// A receiver of its own goes before the combinator's: what it does, the combinator meets next.
int Harness::newTrigger(int depth)
{
    // The trigger's index, which points and combinators refer to.
    const int trigger = int(m_triggers.size());
    m_triggers.push_back(std::make_unique<Trigger>());
    const int point = newPoint(QStringLiteral("trigger %1 receiver").arg(trigger));
    describe(depth, QStringLiteral("trigger %1 receiver%2").arg(trigger).arg(pointText(point)));
    // m_timerContext lives on this thread, so the receiver runs here: directly when fired on this
    // thread, queued when fired from another.
    QObject::connect(m_triggers.back().get(), &Trigger::fired, &m_timerContext,
                     [this, point] { act(point); });
    return trigger;
}

void Harness::fireTrigger(int trigger)
{
    if (trigger < 0)
        return;
    // Recorded before the emission, so the event comes before anything the receivers do.
    record({Event::TriggerFired, 0, 0, trigger});
    // Emitted on this thread, so the receivers, the combinator's among them, run before this
    // returns.
    emit m_triggers[trigger]->fired();
}

// The trigger's receivers live on this thread: the signal reaches them queued, in a later pass of
// the event loop or of a nested one.
void Harness::fireTriggerFromThread(int trigger)
{
    if (trigger < 0)
        return;
    // value 1 marks a firing from another thread, which combinatorViolations() accepts even when
    // recorded before the combinator started.
    record({Event::TriggerFired, 0, 0, trigger, 0, 0, 1});
    // A delay of 0, 100 or 200 microseconds, so the signal races what the run does meanwhile.
    const auto delay = std::chrono::microseconds(bounded(3) * 100);
    // Counted before the thread starts, so the run never looks idle while the thread still has to
    // emit.
    ++m_firingThreadsRunning;
    // The raw pointer stays valid, as the triggers outlive the threads: joinFiringThreads() runs
    // first in the destructor.
    m_firingThreads.emplace_back([this, sender = m_triggers[trigger].get(), delay] {
        std::this_thread::sleep_for(delay);
        emit sender->fired();
        // Only after the emission, so the queued signal is posted before the run can be seen as
        // idle.
        --m_firingThreadsRunning;
    });
}

void Harness::joinFiringThreads()
{
    // Joining makes sure no thread touches a trigger after the harness is gone.
    for (std::thread &thread : m_firingThreads)
        thread.join();
    m_firingThreads.clear();
}

// A job whose group advances the shared barrier in its done handler, whatever the job's end; a
// group waits for that barrier beside it. Their results are the combinator's business.
GroupItem Harness::generateBarrierGroup(int depth, const Storage<Probe> &parent, Recipe &recipe)
{
    // The point at which the advancing group's done handler acts before it advances the barrier.
    const int advancePoint = newPoint(QStringLiteral("barrier advance"));
    describe(depth + 1,
             QStringLiteral("advancing in its group's done%1:").arg(pointText(advancePoint)));
    const GroupItem job = generateJob(depth + 2, parent, JobShape::Free);
    // The job's node is the last one made; its result goes to the barrier group, so it is marked
    // opaque.
    m_opaqueNodes.insert(m_nodeCount);
    describe(depth + 1, QStringLiteral("waiting:"));
    // The waiting group's result also goes to the barrier group.
    const Group inner = generateGroup(depth + 2, parent, recipe, GroupShape::Opaque);
    // Builds the advancing side around the barrier storage that barrierGroup provides.
    const auto advancing = [&](const Storage<SharedBarrier<1>> &barrier) {
        return Group{job, groupDoneItem([barrier, advancePoint] {
                         s_harness->act(advancePoint);
                         // Advanced whatever the job's result, since a group done handler without
                         // parameters runs on any end.
                         barrier->barrier()->advance();
                     })};
    };
    return barrierGroup(advancing, inner);
}

// ---- Running ------------------------------------------------------------------------------

void Harness::registerTree(TaskTree *tree, const Recipe &recipe)
{
    // A new id on every call, also for a tree registered again.
    const int id = ++m_treeCount;
    m_treeIds.insert(tree, id);
    // Removes the entry only while it still carries this id, so an older connection does not drop
    // a later registration of the same pointer.
    QObject::connect(tree, &QObject::destroyed, [this, tree, id] {
        if (m_treeIds.value(tree) == id)
            m_treeIds.remove(tree);
    });
    // The storage setup handlers act at -1, that is not at all; the done handlers act at each
    // storage's done point.
    for (int i = 0; i < recipe.m_storages.size(); ++i) {
        const auto handler = [this, id](Event::Kind kind, int point) {
            return [this, id, kind, point](void *instance) {
                record({kind, id, runOf(id), 0, static_cast<Probe *>(instance)->m_inst});
                act(point);
            };
        };
        tree->setupStorageHandler(recipe.m_storages.at(i), handler(Event::StorageSetup, -1),
                                  handler(Event::StorageDone, recipe.m_storageDonePoints.at(i)));
    }
    const int *points = recipe.m_signalPoints;
    QObject::connect(tree, &TaskTree::started, tree, [this, tree, id, point = points[0]] {
        // The run is bumped before recording, so this run's events carry the new number.
        m_runs[id] += 1;
        // The task count the run's progress has to reach at its done.
        m_taskCounts[id] = tree->taskCount();
        record({Event::TreeStarted, id, runOf(id)});
        act(point);
    });
    QObject::connect(tree, &TaskTree::progressValueChanged, tree,
                     [this, id, point = points[1]](int value) {
                         record({Event::Progress, id, runOf(id), 0, 0, 0, value});
                         act(point);
                     });
    QObject::connect(tree, &TaskTree::asyncCountChanged, tree,
                     [this, id, point = points[2]](int value) {
                         record({Event::AsyncCount, id, runOf(id), 0, 0, 0, value});
                         act(point);
                     });
    QObject::connect(tree, &TaskTree::done, tree,
                     [this, tree, id, point = points[3]](DoneWith doneWith) {
                         // The parent field holds whether the tree still runs at its done, and
                         // result its progress; violations() checks both.
                         record({Event::TreeDone, id, runOf(id), 0, 0, tree->isRunning() ? 1 : 0,
                                 int(doneWith), tree->progressValue()});
                         act(point);
                     });
    // Every tree but the top one is nested: those made by TaskTreeTask, the runner's trees that
    // m_tree doesn't point to when registered, and so on.
    if (tree != m_tree)
        m_nestedTrees.push_back(tree);
}

void Harness::cancelTree(TaskTree *tree)
{
    const int id = m_treeIds.value(tree, 0);
    // The bracketing events let violations() flag any setup that happens while the tree cancels.
    record({Event::CancelBegin, id, runOf(id)});
    tree->cancel();
    record({Event::CancelEnd, id, runOf(id)});
}

// A destructor may run while the tree or the runner it would act on is destroyed, where deleting,
// restarting or replacing that is the caller's fault, as is an event loop that deletes what a
// caller further out is still inside: those actions wait for no destructor on the stack.
void Harness::actInDestructor(int point)
{
    // Counted, not flagged, as a destructor's action may destroy something whose destructor acts
    // again.
    ++m_destructorsActing;
    act(point);
    --m_destructorsActing;
}

static bool harmlessInDestructor(Action action)
{
    // Cancelling, firing triggers, cancelling the future or a nested tree and deferred deletes are
    // still allowed from a destructor.
    switch (action) {
    case Action::DeleteTree:
    case Action::RestartTree:
    case Action::RunnerStart:
    case Action::RunnerDestroyTree:
    case Action::DeleteRunner:
    case Action::NestedLoop:
    case Action::NestedRunAndWait:
    case Action::BlockOnTree:
        return false;
    default:
        return true;
    }
}

void Harness::act(int point)
{
    // Points without an action, ones already used and negative ones do nothing.
    if (point < 0 || m_points[point].m_used || m_points[point].m_action == Action::None)
        return;
    const Action action = m_points[point].m_action;
    // A refused action leaves the point unused, so a later reach outside a destructor may still
    // take it.
    if (m_destructorsActing > 0 && !harmlessInDestructor(action))
        return;
    // Marked before acting, so a reach during the action, from a handler it sets off, does not
    // repeat it.
    m_points[point].m_used = true;
    // The event count tells where in the events the action happened.
    QString taken = QStringLiteral("p%1 at event #%2").arg(point).arg(m_events.size());
    if (action == Action::FireTrigger || action == Action::FireTriggerFromThread)
        taken += QStringLiteral(" (trigger %1)").arg(triggerOf(m_points[point]));
    m_actions << taken;
    // Lets cancelFromOutside() tell whether a handler is on the stack.
    ++m_actionsRunning;
    // A handler is on the stack: a cancellation of the blocking run's future that comes meanwhile
    // waits for it to return, and may come after the next one from outside.
    m_futureCancelledInRun.reset();
    switch (action) {
    case Action::None:
        break;
    case Action::CancelTree:
        if (m_tree)
            cancelTree(m_tree);
        break;
    case Action::DeleteTree:
        // With a runner, the runner destroys its tree; in Runner mode without a runner the tree is
        // left alone, otherwise it is deleted at once. m_tree is cleared before the deletion, so
        // handlers running during it see no tree.
        if (m_runner)
            m_runner->destroyTree();
        else if (m_mode != Mode::Runner)
            delete std::exchange(m_tree, nullptr).data();
        break;
    case Action::DeleteTreeLater:
        // The runner goes, and with it the tree it owns, or the directly owned tree.
        if (m_runner)
            m_runner->deleteLater();
        else if (m_tree && m_mode != Mode::Runner)
            m_tree->deleteLater();
        break;
    case Action::RestartTree:
        if (m_tree) {
            // Cancelled first, as start() on a running tree is refused; the cancel's handlers may
            // delete the tree, hence the check again.
            cancelTree(m_tree);
            if (m_tree)
                m_tree->start();
        }
        break;
    case Action::CancelNestedTree:
        // The newest nested tree still running.
        for (auto it = m_nestedTrees.rbegin(); it != m_nestedTrees.rend(); ++it) {
            if (*it && (*it)->isRunning()) {
                cancelTree(*it);
                break;
            }
        }
        break;
    case Action::NestedRunAndWait: {
        const auto setup = [](FuzzJob &job) { job.m_kind = FuzzJob::Kind::Async; };
        // A small blocking run of two async jobs inside the handler, on the same thread.
        TaskTree::runAndWait(Group{FuzzTask(setup), FuzzTask(setup)});
        break;
    }
    case Action::BlockOnTree:
        // A blocking run of the top tree from one of its own handlers, which the engine is
        // expected to refuse with a message that recordMessage accepts.
        if (m_tree)
            m_tree->runAndWait();
        break;
    case Action::FireTrigger:
        fireTrigger(triggerOf(m_points[point]));
        break;
    case Action::FireTriggerFromThread:
        fireTriggerFromThread(triggerOf(m_points[point]));
        break;
    case Action::CancelFuture:
        // Only effective while the blocking run waits on the future.
        m_future.cancel();
        break;
    case Action::RunnerStart:
        if (m_runner)
            startRunner();
        break;
    case Action::RunnerCancel:
        if (m_runner)
            m_runner->cancel();
        break;
    case Action::RunnerDestroyTree:
        if (m_runner)
            m_runner->destroyTree();
        break;
    case Action::DeleteRunner:
        // Deleting the runner also takes the tree it owns.
        delete std::exchange(m_runner, nullptr).data();
        break;
    case Action::NestedLoop:
        runNestedLoop(m_points[point].m_bystanderLimit);
        break;
    }
    --m_actionsRunning;
}

// A handler waits in a nested event loop, as for a modal dialog, while a tree of its own runs short
// tasks on the thread. Those go as they finish: no more are alive than the tree can have running
// and as many finished ones whose deletion waits for the loop's next turn. Counted in this loop
// only: in one nested deeper, those that finished here wait for this loop, and a blocking run keeps
// what finishes in its own loop until it returns.
void Harness::runNestedLoop(int bystanderLimit)
{
    constexpr int taskCount = 40;
    // The level exec() below will run at; only checks made at that level count.
    const int loopLevel = QThread::currentThread()->loopLevel() + 1;
    // Decremented by each bystander job's destructor.
    const auto alive = std::make_shared<int>(0);
    const auto setup = [alive](FuzzJob &job) {
        job.m_aliveCount = alive;
        ++*alive;
    };
    bool reported = false;
    // Checked at each task's done: more than twice the limit alive means finished jobs are kept,
    // for example 5 alive with limit 2.
    const auto done = [&, alive] {
        if (reported || QThread::currentThread()->loopLevel() != loopLevel
            || *alive <= 2 * bystanderLimit) {
            return;
        }
        reported = true;
        message(QStringLiteral("%1 task objects of a tree with parallel limit %2 alive in a nested "
                               "loop")
                    .arg(*alive)
                    .arg(bystanderLimit));
    };
    // 40 iterations of one task each, at most bystanderLimit of them at once.
    TaskTree bystander(Group{limitItem(bystanderLimit), Loop(taskCount), FuzzTask(setup, done)});
    QEventLoop loop;
    QObject::connect(&bystander, &TaskTree::done, &loop, &QEventLoop::quit);
    bystander.start();
    // Blocks here, with the outer handler on the stack, until the bystander tree is done.
    loop.exec();
}

void Harness::startRunner()
{
    m_runner->start(
        m_recipe.m_group,
        [this](TaskTree *tree) {
            m_tree = tree;
            registerTree(tree, m_recipe);
            act(m_runnerPoints[0]);
        },
        [this](DoneWith) { act(m_runnerPoints[2]); });
}

bool Harness::settled() const
{
    // Settled means neither the runner nor the top tree is running.
    if (m_runner && m_runner->isRunning())
        return false;
    return !m_tree || !m_tree->isRunning();
}

// Whenever nothing more happens, in the top loop or a nested one, a run that would wait for ever
// is cancelled from outside, as its owner would: through the future of a blocking run first.
void Harness::cancelWhenIdle()
{
    // A run stuck inside a nested loop never gets back to drive(): report it from here.
    if (m_clock.elapsed() > 20000)
        qFatal("seed %u: the run did not settle\n%s", m_seed, qPrintable(report()));
    // Events were added since the last tick: the run is still moving.
    if (m_events.size() != m_idleSeen) {
        m_idleSeen = m_events.size();
        m_quietTicks = 0;
        return;
    }
    // Work is still pending, so the run isn't idle.
    if (m_pendingTimers > 0 || m_firingThreadsRunning > 0) {
        // Qt's loop on this platform delivers what was posted before a nested loop began inside
        // the delivery of a posted event only once something new is posted.
        if (++m_quietTicks % 16 == 0)
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
        return;
    }
    // Three quiet ticks in a row before cancelling, and no cancel while one is scheduled or the
    // run has settled.
    if (++m_quietTicks < 3 || settled() || m_cancelScheduled)
        return;
    m_quietTicks = 0;
    // Not from inside this tick: what the cancel sets off may block in a nested loop, where the
    // ticks must go on.
    m_cancelScheduled = true;
    QTimer::singleShot(0, &m_timerContext, [this] {
        m_cancelScheduled = false;
        cancelFromOutside();
    });
}

void Harness::cancelFromOutside()
{
    // The run may have settled since the cancel was scheduled.
    if (settled())
        return;
    m_actions << QStringLiteral("cancelled from outside at event #%1").arg(m_events.size());
    // The id of the top tree, which names its current run.
    const int top = m_treeIds.value(m_tree, 0);
    // This run's future was already cancelled from here with no handler on the stack, so a
    // blocking run still going did not act on it.
    if (m_futureCancelledInRun && *m_futureCancelledInRun == runOf(top) && m_blocking)
        message(QStringLiteral("the blocking run ignored its cancelled future"));
    // Through the future first, as a blocking run's owner would.
    if (m_mode == Mode::RunAndWait && m_blocking && !m_future.isCanceled()) {
        // Remembered only when no handler is on the stack, since a cancellation arriving during a
        // handler waits for it to return.
        if (m_actionsRunning == 0)
            m_futureCancelledInRun = runOf(top);
        m_future.cancel();
    } else if (m_runner) {
        m_runner->cancel();
    } else if (m_tree) {
        cancelTree(m_tree);
    }
}

// Runs the event loop until the run has settled and nothing more happens.
void Harness::drive()
{
    QElapsedTimer timer;
    timer.start();
    // Ends after three idle passes in a row.
    for (int quiet = 0; quiet < 3;) {
        if (timer.elapsed() > 20000) {
            message(QStringLiteral("the run did not settle"));
            return;
        }
        const size_t before = m_events.size();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // processEvents() leaves deferred deletions undelivered, so they are sent here; otherwise
        // deleteLater'd trees and jobs stay alive and the counts at the end would not reach zero.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Idle means no new events, no armed timers, no firing threads and nothing running.
        const bool idle = m_events.size() == before && m_pendingTimers == 0
                          && m_firingThreadsRunning == 0 && settled();
        quiet = idle ? quiet + 1 : 0;
    }
}

void Harness::run()
{
    // The mode is drawn first, before any point, as newPoint() depends on it.
    m_mode = Mode(bounded(3));
    // The future starts running, so the blocking run can watch it for cancellation.
    m_promise.start();
    m_future = m_promise.future();
    const char *const modeNames[] = {"tree", "runner", "runAndWait"};
    m_recipeText << QStringLiteral("mode: %1").arg(modeNames[int(m_mode)]);
    // Runner points are made before the recipe, so their indexes come first.
    if (m_mode == Mode::Runner) {
        const char *const names[] = {"setup handler", "aboutToStart", "done handler", "done"};
        QStringList text;
        for (int i = 0; i < 4; ++i) {
            m_runnerPoints[i] = newPoint(QStringLiteral("runner ") + names[i]);
            text << names[i] + pointText(m_runnerPoints[i]);
        }
        m_recipeText << "runner: " + text.join(", ");
    }
    m_recipe = generateRecipe(0);
    // A zero-interval timer calls cancelWhenIdle() on every pass of whichever loop runs, nested
    // ones included.
    QTimer idle;
    QObject::connect(&idle, &QTimer::timeout, [this] { cancelWhenIdle(); });
    idle.start(0);
    switch (m_mode) {
    case Mode::Tree:
        m_tree = new TaskTree(m_recipe.m_group);
        registerTree(m_tree, m_recipe);
        m_tree->start();
        break;
    case Mode::RunAndWait:
        m_tree = new TaskTree(m_recipe.m_group);
        registerTree(m_tree, m_recipe);
        m_blocking = true;
        // Returns when the blocking run ends; inside it actions and idle ticks go on in its loop.
        m_tree->runAndWait(m_future);
        m_blocking = false;
        break;
    case Mode::Runner:
        m_runner = new TaskTreeRunner;
        QObject::connect(m_runner, &TaskTreeRunner::aboutToStart, m_runner,
                         [this] { act(m_runnerPoints[1]); });
        QObject::connect(m_runner, &TaskTreeRunner::done, m_runner,
                         [this] { act(m_runnerPoints[3]); });
        startRunner();
        break;
    }
    drive();
    // Nothing runs any more, so no task of the run may be left alive.
    const auto nestedTreesAlive =
        std::count_if(m_nestedTrees.cbegin(), m_nestedTrees.cend(),
                      [](const QPointer<TaskTree> &tree) { return !tree.isNull(); });
    // With nothing running any more, every task object and nested tree has to be gone.
    if (FuzzJob::s_live != 0 || nestedTreesAlive != 0) {
        message(QStringLiteral("%1 task objects and %2 nested trees alive once the run settled")
                    .arg(FuzzJob::s_live)
                    .arg(nestedTreesAlive));
    }
    // The runner goes first, with the tree it owns.
    delete std::exchange(m_runner, nullptr).data();
    // In Runner mode m_tree belongs to the runner, so it is not deleted here.
    if (m_mode != Mode::Runner)
        delete std::exchange(m_tree, nullptr).data();
    // Delivers the deferred deletions the deletes above may have posted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (FuzzJob::s_live != 0)
        message(QStringLiteral("%1 task objects left").arg(FuzzJob::s_live));
}

void Harness::message(const QString &text)
{
    // Collected messages become violations.
    m_messages << text;
}

// ---- Checking -----------------------------------------------------------------------------

bool stopsOn(int policy, bool success)
{
    switch (WorkflowPolicy(policy)) {
    case WorkflowPolicy::StopOnError:
        // Each policy's stop: StopOnError on a failure, StopOnSuccess on a success,
        // StopOnSuccessOrError on either.
        return !success;
    case WorkflowPolicy::StopOnSuccess:
        return success;
    case WorkflowPolicy::StopOnSuccessOrError:
        return true;
    // The other policies don't stop on a single child's result.
    default:
        return false;
    }
}

QStringList Harness::violations() const
{
    // The harness's messages are violations too.
    QStringList found = m_messages;
    const auto fail = [&found](size_t index, const QString &what) {
        found << QStringLiteral("#%1: %2").arg(index).arg(what);
    };
    // Per tree run, keyed by the (tree, run) pair of its events.
    struct RunState
    {
        std::optional<size_t> done;
        int progress = 0;
        // -1, so the first async count seen has to be 0.
        int asyncCount = -1;
        bool cancelling = false;
    };
    std::map<std::pair<int, int>, RunState> runs;
    // A group instance: where it was set up, done, storage-done, destroyed, and the first event
    // after which no child of it may be set up.
    struct Instance
    {
        std::pair<int, int> run;
        int parent = 0;
        int node = 0;
        std::optional<size_t> setup, done, storageDone, gone, stop;
    };
    std::map<int, Instance> instances;
    // A job: its run, group, node, and how often it started and ended.
    struct Job
    {
        std::pair<int, int> run;
        int parent = 0;
        int node = 0;
        int starts = 0;
        int dones = 0;
        std::optional<size_t> done;
    };
    std::map<int, Job> jobs;
    // The earliest stop of a group instance or of any group around it.
    const auto stoppedAt = [&instances](int inst) {
        std::optional<size_t> stop;
        // Walks up the parents; a stop of any enclosing group also forbids setups below it.
        for (int at = inst; at; at = instances[at].parent) {
            const std::optional<size_t> &own = instances[at].stop;
            if (own && (!stop || *own < *stop))
                stop = own;
        }
        return stop;
    };
    // A child's result, unless a combinator takes it, may stop its group.
    const auto stopBy = [&](const Event &child, bool success, size_t index) {
        // The outermost group has no parent, and an opaque child's result goes to its combinator
        // instead.
        if (!child.parent || m_opaqueNodes.contains(child.node))
            return;
        Instance &group = instances[child.parent];
        // The first stop is kept; later results don't move it.
        if (!group.stop && stopsOn(m_policies.value(group.node), success))
            group.stop = index;
    };

    for (size_t i = 0; i < m_events.size(); ++i) {
        const Event &e = m_events[i];
        const auto key = std::make_pair(e.tree, e.run);
        RunState &run = runs[key];
        // Destruction, job starts and cancel brackets may come after the tree's done; everything
        // else belongs to the run.
        const bool ofTheRun = e.kind != Event::ProbeGone && e.kind != Event::JobStart
                              && e.kind != Event::CancelBegin && e.kind != Event::CancelEnd;
        if (ofTheRun && run.done)
            fail(i, QStringLiteral("%1 after the tree's done").arg(s_kindNames[e.kind]));
        switch (e.kind) {
        case Event::TreeStarted:
            break;
        case Event::TreeDone:
            run.done = i;
            // The parent field carries isRunning() at the done.
            if (e.parent)
                fail(i, QStringLiteral("still running at its done"));
            // The result field carries the progress at the done, which has to equal the task
            // count.
            if (e.result != m_taskCounts.value(e.tree))
                fail(i, QStringLiteral("progress %1 of %2 at the end")
                            .arg(e.result)
                            .arg(m_taskCounts.value(e.tree)));
            break;
        case Event::Progress:
            // Progress may drop back to 0 and otherwise has to rise strictly, for example 1, 2, 0,
            // 1 but not 2, 2.
            if (e.value != 0 && e.value <= run.progress)
                fail(i, QStringLiteral("progress %1 after %2").arg(e.value).arg(run.progress));
            if (e.value > m_taskCounts.value(e.tree))
                fail(i, QStringLiteral("progress %1 above the task count %2")
                            .arg(e.value)
                            .arg(m_taskCounts.value(e.tree)));
            run.progress = e.value;
            break;
        case Event::AsyncCount:
            // The async count has to rise by one at each change: 0, 1, 2 and so on.
            if (e.value != run.asyncCount + 1)
                fail(i, QStringLiteral("async count %1 after %2").arg(e.value).arg(run.asyncCount));
            run.asyncCount = e.value;
            break;
        case Event::CancelBegin:
            run.cancelling = true;
            break;
        case Event::CancelEnd:
            run.cancelling = false;
            break;
        case Event::StorageSetup:
            // Storage setup comes before the group setup and ties the instance to its run.
            instances[e.inst].run = key;
            break;
        case Event::GroupSetup:
        case Event::TaskSetup: {
            if (run.cancelling)
                fail(i, QStringLiteral("node %1 set up while its tree cancels").arg(e.node));
            // A setup under a group that has stopped, or inside one that has, is flagged.
            if (const std::optional<size_t> stop = e.parent ? stoppedAt(e.parent) : std::nullopt)
                fail(i, QStringLiteral("node %1 set up in group instance %2, stopped at #%3")
                            .arg(e.node)
                            .arg(e.parent)
                            .arg(*stop));
            if (e.kind == Event::TaskSetup) {
                Job &job = jobs[e.inst];
                job.run = key;
                job.parent = e.parent;
                job.node = e.node;
                // A task stopped by its setup result counts for its group like a task that ended
                // with that result.
                if (e.value != int(SetupResult::Continue))
                    stopBy(e, e.value == int(SetupResult::StopWithSuccess), i);
                break;
            }
            Instance &inst = instances[e.inst];
            inst.parent = e.parent;
            inst.node = e.node;
            inst.setup = i;
            // A group stopped by its setup result takes no children after it.
            if (e.value != int(SetupResult::Continue))
                inst.stop = i;
            break;
        }
        case Event::JobStart:
            ++jobs[e.inst].starts;
            break;
        case Event::TaskDone: {
            Job &job = jobs[e.inst];
            // Needs a JobStart first, so a job refused in setup must not reach its done handler.
            if (job.starts == 0)
                fail(i, QStringLiteral("done handler of task %1 that never started").arg(e.node));
            if (++job.dones > 1)
                fail(i, QStringLiteral("second done handler of task %1").arg(e.node));
            job.done = i;
            // A cancelled end is the group's doing and stops nothing.
            if (e.value != int(DoneWith::Cancel))
                stopBy(e, e.result == 0, i);
            break;
        }
        case Event::GroupDone: {
            Instance &inst = instances[e.inst];
            if (inst.done)
                fail(i, QStringLiteral("second done handler of group %1").arg(e.node));
            inst.done = i;
            // A group's done also ends its children's setups.
            if (!inst.stop)
                inst.stop = i;
            if (e.value != int(DoneWith::Cancel))
                stopBy(e, e.result == 0, i);
            break;
        }
        case Event::StorageDone: {
            Instance &inst = instances[e.inst];
            if (inst.storageDone)
                fail(i, QStringLiteral("second storage done handler of %1").arg(e.inst));
            inst.storageDone = i;
            // A storage instance has to outlive its group's done handler.
            if (!inst.done)
                fail(i, QStringLiteral("storage done handler of %1 before its group's done")
                            .arg(e.inst));
            break;
        }
        case Event::ProbeGone:
            instances[e.inst].gone = i;
            break;
        case Event::TimeoutHandler:
        case Event::PostCancel:
        case Event::TriggerFired:
            break;
        }
    }

    // Inner before outer, everything before the tree's done; once each when the run ended.
    for (const auto &[id, inst] : instances) {
        // The index 0 is only a placeholder where no event is at fault.
        if (!inst.gone)
            fail(0, QStringLiteral("storage instance %1 never destroyed").arg(id));
        const Instance *parent = inst.parent ? &instances.at(inst.parent) : nullptr;
        // A group's done has to come before its parent's done.
        if (parent && inst.done && parent->done && *inst.done > *parent->done)
            fail(*inst.done, QStringLiteral("group done of %1 after its parent's").arg(id));
        if (parent && inst.storageDone && parent->storageDone
            && *inst.storageDone > *parent->storageDone)
            fail(*inst.storageDone,
                 QStringLiteral("storage done of %1 after its parent's").arg(id));
        if (parent && inst.storageDone && parent->done && *inst.storageDone > *parent->done)
            fail(*inst.storageDone,
                 QStringLiteral("storage done of %1 after its parent's done handler").arg(id));
        const auto run = runs.find(inst.run);
        // Only instances set up in a run that has ended are checked against that end.
        if (!inst.setup || run == runs.end() || !run->second.done)
            continue;
        const size_t end = *run->second.done;
        if (!inst.done || *inst.done > end)
            fail(end, QStringLiteral("group instance %1 without its done handler").arg(id));
        if (!inst.storageDone || *inst.storageDone > end)
            fail(end, QStringLiteral("storage instance %1 without its done handler").arg(id));
        if (!inst.gone || *inst.gone > end)
            fail(end, QStringLiteral("storage instance %1 outlives the run").arg(id));
    }
    // A job starting more than once, ending after its group, or started and not ended before its
    // tree's done is flagged.
    for (const auto &[id, job] : jobs) {
        if (job.starts > 1)
            fail(0, QStringLiteral("task %1 started %2 times").arg(job.node).arg(job.starts));
        const auto parent = instances.find(job.parent);
        if (job.done && parent != instances.end() && parent->second.done
            && *job.done > *parent->second.done)
            fail(*job.done, QStringLiteral("task %1 done after its group's").arg(job.node));
        const auto run = runs.find(job.run);
        if (job.starts == 1 && run != runs.end() && run->second.done
            && (!job.done || *job.done > *run->second.done))
            fail(*run->second.done,
                 QStringLiteral("task %1 started without its done handler").arg(job.node));
    }
    return found + combinatorViolations();
}

// What each run of a combinator promises, judged by its observing group's result, its item's
// done handler, the timeout handler, the post-cancel items and the triggers fired. A combinator
// stopped from outside (Cancel) promises nothing of the kind.
QStringList Harness::combinatorViolations() const
{
    // A done handler's event index, its DoneWith and what it answered.
    struct Ended
    {
        size_t at = 0;
        int doneWith = 0;
        int result = 0;
    };
    struct Run
    {
        int node = 0;
        size_t setup = 0;
        int item = 0; // the item's group instance
        std::optional<Ended> done, itemDone;
        std::optional<size_t> handler, postCancel;
    };
    // Keyed by the observing group's instance.
    std::map<int, Run> runs; // by the instance of the observing group
    // Per trigger, each firing's event index and whether it came from a thread.
    std::map<int, std::vector<std::pair<size_t, bool>>> firings; // by trigger: (event, thread)
    for (size_t i = 0; i < m_events.size(); ++i) {
        const Event &e = m_events[i];
        switch (e.kind) {
        case Event::GroupSetup:
            // The observing group of a combinator opens a run; its child with the item's node is
            // the item.
            if (m_combinators.contains(e.node)) {
                runs[e.inst].node = e.node;
                runs[e.inst].setup = i;
            } else if (const auto run = runs.find(e.parent);
                       run != runs.end()
                       && m_combinators.value(run->second.node).m_itemNode == e.node) {
                run->second.item = e.inst;
            }
            break;
        case Event::GroupDone:
            if (m_combinators.contains(e.node)) {
                // The observing group's done carries the combinator's result.
                runs[e.inst].done = Ended{i, e.value, e.result};
            } else if (const auto run = runs.find(e.parent);
                       run != runs.end() && run->second.item == e.inst) {
                run->second.itemDone = Ended{i, e.value, e.result};
            }
            break;
        case Event::TimeoutHandler:
            // Only the first timeout handler of the run counts.
            if (!runs[e.inst].handler)
                runs[e.inst].handler = i;
            break;
        case Event::PostCancel:
            runs[e.inst].postCancel = i;
            break;
        case Event::TriggerFired:
            // The trigger index rides in node, the thread flag in value.
            firings[e.node].push_back({i, e.value == 1});
            break;
        default:
            break;
        }
    }

    QStringList found;
    for (const auto &[inst, run] : runs) {
        const Combinator combinator = m_combinators.value(run.node);
        const auto fail = [&](size_t index, const QString &what) {
            found << QStringLiteral("#%1: combinator %2 (instance %3): %4")
                         .arg(index)
                         .arg(run.node)
                         .arg(inst)
                         .arg(what);
        };
        // Fired before `at`, and once the combinator had started (from a thread: the signal
        // comes some time after the record).
        const auto firedBefore = [&](size_t at) {
            const auto it = firings.find(combinator.m_trigger);
            if (it == firings.end())
                return false;
            return std::any_of(it->second.cbegin(), it->second.cend(), [&](const auto &firing) {
                return firing.first < at && (firing.first > run.setup || firing.second);
            });
        };
        // The item was cancelled, by the combinator or from outside.
        const bool itemCancelled = run.itemDone && run.itemDone->doneWith == int(DoneWith::Cancel);
        // The timeout handler or the post-cancel items ran, which happens only when the combinator
        // cancelled its item.
        const bool cancelledItem = run.handler || run.postCancel;
        // A combinator that cancelled its item cannot have an item that ended by itself.
        if (cancelledItem && run.itemDone && !itemCancelled)
            fail(run.itemDone->at, QStringLiteral("the item ended by itself, yet the %1 ran")
                                       .arg(run.handler ? "timeout handler" : "post-cancel items"));
        if (run.postCancel && run.itemDone && *run.postCancel < run.itemDone->at)
            fail(*run.postCancel, QStringLiteral("post-cancel items before the item's end"));
        // Runs cancelled from outside, unfinished runs and runs without an item's end promise
        // nothing more.
        if (!run.done || run.done->doneWith == int(DoneWith::Cancel) || !run.itemDone)
            continue;
        const size_t end = run.done->at;
        const int itemResult = run.itemDone->result;
        const int result = run.done->result;
        switch (combinator.m_kind) {
        case CombinatorKind::Timeout:
        case CombinatorKind::Cancel:
            // Timeout and withCancel: the item may only be cancelled by the combinator, a
            // cancelled item fails the combinator, and otherwise the item's result passes through.
            if (itemCancelled && !cancelledItem)
                fail(end, QStringLiteral("the item was cancelled from inside"));
            if (itemCancelled && result == 0)
                fail(end, QStringLiteral("succeeded with its item cancelled"));
            if (!itemCancelled && result != itemResult)
                fail(end, QStringLiteral("result %1, its item's %2").arg(result).arg(itemResult));
            // withCancel cancels only after its trigger fired.
            if (combinator.m_kind == CombinatorKind::Cancel && itemCancelled
                && !firedBefore(run.itemDone->at))
                fail(end, QStringLiteral("cancelled without a trigger"));
            break;
        case CombinatorKind::Accept:
            // withAccept never cancels its item and reports the item's result; a success also
            // needs the trigger fired before the end.
            if (itemCancelled)
                fail(end, QStringLiteral("its item was cancelled from inside"));
            if (result != itemResult && result == 0)
                fail(end, QStringLiteral("succeeded with its item failing"));
            if (result != itemResult && itemResult == 0)
                fail(end, QStringLiteral("failed with its item succeeding"));
            if (result == 0 && !firedBefore(end))
                fail(end, QStringLiteral("accepted without a trigger"));
            break;
        }
    }
    return found;
}

QString Harness::report() const
{
    // Printed when a seed fails: the recipe, the actions taken and every event with its index.
    QStringList lines{"recipe:"};
    lines << m_recipeText;
    lines << "actions taken:";
    for (const QString &action : m_actions)
        lines << "  " + action;
    lines << "events:";
    for (size_t i = 0; i < m_events.size(); ++i) {
        const Event &e = m_events[i];
        lines << QStringLiteral(
                     "  #%1 %2 tree %3 run %4 node %5 inst %6 parent %7 value %8 result %9")
                     .arg(i)
                     .arg(s_kindNames[e.kind])
                     .arg(e.tree)
                     .arg(e.run)
                     .arg(e.node)
                     .arg(e.inst)
                     .arg(e.parent)
                     .arg(e.value)
                     .arg(e.result);
    }
    return lines.join(QLatin1Char('\n'));
}

// Refusals of calls made from inside handlers are expected; any other message is a fault.
const QRegularExpression s_expectedMessage(QStringLiteral(
    "^(SOFT ASSERT: \"(!d->m_guard.isLocked\\(\\)|!isRunning\\(\\))\" in \\S*tasking/tasktree"
    "|The (cancel|start)\\(\\) is called from one of theTaskTree handlers, ignoring\\.\\.\\.$"
    "|The TaskTree is already running, ignoring\\.\\.\\.$"
    "|The runAndWait\\(\\) is called from one of the TaskTree handlers, returning an "
    "error\\.\\.\\.$)"));

// The handler that was installed before recordMessage; it gets messages outside a run and fatal
// ones.
QtMessageHandler s_previousHandler = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // During a run, any unexpected message becomes a violation and is swallowed; expected ones are
    // dropped quietly.
    if (s_harness && type != QtFatalMsg && !s_expectedMessage.match(text).hasMatch()) {
        s_harness->message(QStringLiteral("message: ") + text);
        return;
    }
    // Messages outside a run and fatal ones go on to the previous handler.
    if (!s_harness || type == QtFatalMsg)
        s_previousHandler(type, context, text);
}

std::pair<quint32, quint32> seedRange(quint32 defaultLast)
{
    // "FIRST-LAST", for example "5-9"; anything else runs seeds 1 to defaultLast, and a part that
    // isn't a number reads as 0.
    const QByteArray range = qgetenv("TASKTREE_FUZZ_SEEDS");
    const QList<QByteArray> bounds = range.split('-');
    if (bounds.size() != 2)
        return {1, defaultLast};
    return {bounds.at(0).toUInt(), bounds.at(1).toUInt()};
}

void runSeeds(Form form, quint32 defaultLast)
{
    const auto [first, last] = seedRange(defaultLast);
    // Installed for the whole range and restored at the end.
    s_previousHandler = qInstallMessageHandler(recordMessage);
    for (quint32 seed = first; seed <= last; ++seed) {
        QStringList violations;
        QString report;
        {
            Harness harness(form, seed);
            harness.run();
            violations = harness.violations();
            if (!violations.isEmpty())
                report = harness.report();
        }
        if (!violations.isEmpty()) {
            // Restored before printing, since QFAIL returns from this function and recordMessage
            // would otherwise keep swallowing messages.
            qInstallMessageHandler(s_previousHandler);
            qWarning().noquote() << report;
            QFAIL(qPrintable(QStringLiteral("seed %1:\n").arg(seed) + violations.join('\n')));
        }
    }
    qInstallMessageHandler(s_previousHandler);
}

} // namespace

class tst_TaskTreeFuzz : public QObject
{
    Q_OBJECT

private slots:
    // Seeds 1 to 6000 unless the environment sets the range.
    void randomRecipes() { runSeeds(Form::Engine, 6000); }
    // Seeds 1 to 10000 unless the environment sets the range.
    void combinatorRecipes() { runSeeds(Form::Combinators, 10000); }
};

// Runs the tests with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(tst_TaskTreeFuzz)

#include "tst_tasktree_fuzz.moc"
