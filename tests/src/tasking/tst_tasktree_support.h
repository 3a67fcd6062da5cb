#pragma once

#include "messagerecorder.h"
#include "tasking/tasktree.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QObject>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// A task object that finishes inside start(), on a zero-ms timer, or never.
class TestJob : public QObject
{
    Q_OBJECT

public:
    enum class Mode { Sync, Async, Never };
    Q_ENUM(Mode)

    TestJob() { ++s_liveCount; }
    ~TestJob() override { --s_liveCount; }

    void start()
    {
        ++m_startCount;
        if (m_mode == Mode::Sync)
            emit done(Tasking::boolToDoneResult(m_success));
        else if (m_mode == Mode::Async)
            QTimer::singleShot(0, this,
                               [this] { emit done(Tasking::boolToDoneResult(m_success)); });
    }

    // Atomic: trees on several threads create and destroy task objects at once.
    static inline std::atomic<int> s_liveCount{0};
    Mode m_mode = Mode::Async;
    bool m_success = true;
    int m_startCount = 0;

signals:
    void done(Tasking::DoneResult result);
};

using TestTask = Tasking::CustomTask<Tasking::SimpleTaskAdapter<TestJob>>;

// Emits `fired` when told to; stands for an outside event.
class Trigger : public QObject
{
    Q_OBJECT

signals:
    void fired();
};

// Records what the handlers of a recipe saw, in order.
class EventLog
{
public:
    void add(const QString &event) { m_events.append(event); }
    const QStringList &events() const { return m_events; }
    bool contains(const QString &event) const { return m_events.contains(event); }

private:
    QStringList m_events;
};

inline QString doneWithName(Tasking::DoneWith doneWith)
{
    switch (doneWith) {
    case Tasking::DoneWith::Success:
        return QStringLiteral("Success");
    case Tasking::DoneWith::Error:
        return QStringLiteral("Error");
    case Tasking::DoneWith::Cancel:
        return QStringLiteral("Cancel");
    }
    return {};
}

// A task that logs "name:start" in its setup and "name:<DoneWith>" in its done handler.
inline TestTask loggedTask(EventLog *log, const QString &name, bool success = true,
                           TestJob::Mode mode = TestJob::Mode::Async,
                           Tasking::CallDoneIf callDoneIf = Tasking::CallDoneIf::SuccessOrError)
{
    const auto setup = [=](TestJob &job) {
        job.m_mode = mode;
        job.m_success = success;
        log->add(name + QStringLiteral(":start"));
    };
    const auto done = [=](Tasking::DoneWith doneWith) {
        log->add(name + QLatin1Char(':') + doneWithName(doneWith));
    };
    return TestTask(setup, done, callDoneIf);
}

// Runs the tree to its end on the event loop; answers the result of its done signal.
inline std::optional<Tasking::DoneWith> runTree(Tasking::TaskTree &tree, int timeoutMs = 10000)
{
    QSignalSpy doneSpy(&tree, &Tasking::TaskTree::done);
    tree.start();
    if (doneSpy.isEmpty() && !doneSpy.wait(timeoutMs))
        return std::nullopt;
    return doneSpy.first().first().value<Tasking::DoneWith>();
}

// Soft assertions only print on the debug channel; counting them lets a test fail on any it
// did not expect (an unexpected one marks broken bookkeeping that would otherwise pass).
class SoftAssertCounter
{
public:
    static void install() { s_recorder = std::make_unique<MessageRecorder>(); }
    static void expectOne() { ++s_expected; }
    static void verifyAndReset()
    {
        static const QRegularExpression softAssert(QStringLiteral("^SOFT ASSERT: "));
        const qsizetype seen = s_recorder->messages(QtDebugMsg).filter(softAssert).size();
        s_recorder->clear();
        const int expected = s_expected.exchange(0);
        QCOMPARE(seen, qsizetype(expected));
    }

private:
    static inline std::unique_ptr<MessageRecorder> s_recorder;
    static inline std::atomic<int> s_expected{0};
};

// The base of the test objects: any warning or soft assertion a test did not expect fails it,
// and no task object outlives a test.
class TaskingTestCase : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { SoftAssertCounter::install(); }
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }
    void cleanup()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(TestJob::s_liveCount.load(), 0);
        SoftAssertCounter::verifyAndReset();
    }
};

// Soft assertions go to the debug channel with their condition text and the source file they
// stand in (by default one of the engine's).
inline void expectSoftAssert(const QString &condition,
                             const QString &source = QStringLiteral("tasktree"))
{
    SoftAssertCounter::expectOne();
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^SOFT ASSERT: \"")
                                                        + QRegularExpression::escape(condition)
                                                        + QStringLiteral("\" in \\S*tasking/")
                                                        + source + QStringLiteral("\\S*: \\d+$")));
}

inline void expectWarning(const char *text)
{
    QTest::ignoreMessage(QtWarningMsg, text);
}

// Builds a recipe that logs into the given log; lets test tables hold recipes.
using RecipeFactory = std::function<Tasking::Group(EventLog *)>;
Q_DECLARE_METATYPE(RecipeFactory)
