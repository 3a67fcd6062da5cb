/*
 * Tests for NetworkQuery and its task adapter against loopback servers: a FaultServer with fixed
 * routes, a raw FixedAnswerServer, a TLS server with a freshly made self-signed certificate, and
 * nginx. runQueryTask runs one query in a TaskTree and copies what its done handler can read into
 * a QueryOutcome. CutBodyManager hands out a CutBodyReply that finishes cleanly after half its
 * announced length. Most tests cover lifetimes: the reply being released after done, the query or
 * manager deleted mid-run or inside signals, and a tree left behind by a thread whose event loop
 * ended. Others cover errors at start, a second start, POST, certificate errors and redirects.
 */
#include "closedport.h"
#include "faultserver.h"
#include "nginxserver.h"
#include "requiredtool.h"
#include "tasking/networkquery.h"
#include "testfiles.h"
#include "unprivileged.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using namespace Tasking;
using TestSupport::writeFile;

namespace {

// 16 bytes repeated 4096 times gives 65536; the truncation rows and the length warning use half of
// it, 32768.
const QByteArray s_body = QByteArray("0123456789abcdef").repeated(4096); // 64 KiB

// What a recipe's done handler can read from the finished query.
struct QueryOutcome
{
    // True only if the tree emitted done, either inside start() or within the 20 s wait.
    bool treeDone = false;
    // Keeps this default unless onDone runs, so a missing handler call shows as Cancel with
    // replyPresent false.
    DoneWith doneWith = DoneWith::Cancel;
    bool replyPresent = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // Stays 0 when the reply has no HTTP status, as for the closed-port row, since toInt() of an
    // invalid QVariant is 0.
    int httpStatus = 0;
    QByteArray body;
};

// Reads the reply inside the done handler because the query releases it once done has been
// emitted, as replyIsReleasedAfterDone checks.
QueryOutcome runQueryTask(QNetworkAccessManager *manager, const QUrl &url)
{
    QueryOutcome outcome;
    const auto onSetup = [&](NetworkQuery &query) {
        query.setNetworkRequest(QNetworkRequest(url));
        query.setAccessManager(manager);
    };
    const auto onDone = [&](const NetworkQuery &query, DoneWith doneWith) {
        outcome.doneWith = doneWith;
        QNetworkReply *reply = query.networkReply();
        outcome.replyPresent = reply;
        if (!reply)
            return;
        outcome.error = reply->error();
        outcome.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // readAll still returns the body of an error answer, so the 404 and 500 rows can compare
        // their bodies.
        outcome.body = reply->readAll();
    };
    TaskTree tree(Group{CustomTask<NetworkQueryTaskAdapter>(onSetup, onDone)});
    QSignalSpy treeDone(&tree, &TaskTree::done);
    tree.start();
    // The count check catches a done emitted synchronously inside start(), which a later wait()
    // would miss.
    outcome.treeDone = treeDone.count() == 1 || treeDone.wait(20000);
    return outcome;
}

// A reply that ends without an error after half of its announced body, as the network stack
// does now and then when the server closes the connection early.
class CutBodyReply : public QNetworkReply
{
public:
    // Opens the device read-only so read calls reach readData.
    CutBodyReply(const QNetworkRequest &request, QObject *parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(QNetworkAccessManager::GetOperation);
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, 200);
        // Announces 65536 bytes while m_data holds only 32768.
        setHeader(QNetworkRequest::ContentLengthHeader, s_body.size());
        open(QIODevice::ReadOnly);
        // Deferred to the event loop so that whoever receives the reply from createRequest can
        // connect to its signals first.
        QTimer::singleShot(0, this, [this] {
            emit metaDataChanged();
            emit readyRead();
            // Reports 32768 of 65536 received, then finishes without setting any error.
            emit downloadProgress(m_data.size(), s_body.size());
            setFinished(true);
            emit finished();
        });
    }
    void abort() override {}
    // Counts the unread part of m_data plus anything QIODevice has buffered, so readers see data
    // before asking for it.
    qint64 bytesAvailable() const override { return m_data.size() + QIODevice::bytesAvailable(); }

protected:
    // Hands out bytes from the front of m_data and drops them; once it is empty, each read returns
    // 0. For example, one read of 65536 bytes gets 32768, and the next gets 0.
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 size = qMin<qint64>(maxSize, m_data.size());
        memcpy(data, m_data.constData(), size_t(size));
        m_data.remove(0, size);
        return size;
    }

private:
    // The first 32768 bytes of s_body.
    QByteArray m_data = s_body.left(s_body.size() / 2);
};

class CutBodyManager : public QNetworkAccessManager
{
protected:
    // Every operation, whatever its outgoing data, gets a cut reply parented to this manager.
    QNetworkReply *createRequest(Operation, const QNetworkRequest &request, QIODevice *) override
    {
        return new CutBodyReply(request, this);
    }
};

// Answers every request on loopback with the same raw bytes: status lines and headers the
// fault server does not send.
class FixedAnswerServer : public QTcpServer
{
public:
    explicit FixedAnswerServer(const QByteArray &answer)
    {
        connect(this, &QTcpServer::newConnection, this, [this, answer] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                // Each time request bytes arrive, it throws them away and writes the whole fixed
                // answer.
                connect(socket, &QTcpSocket::readyRead, socket, [socket, answer] {
                    socket->readAll();
                    socket->write(answer);
                });
            }
        });
    }

    // Meaningful only after listen(), since serverPort() is 0 before that.
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(serverPort())); }
};

} // namespace

class NetworkQueryTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void outcomes_data();
    void outcomes();
    void bodyShorterThanAnnouncedIsAnError();
    void answersWithoutBody_data();
    void answersWithoutBody();
    void replyIsReleasedAfterDone();
    void cancelledTaskStillSeesRunningReply();
    void destroyedWhileRunning();
    void destroyedInsideReplySignal_data();
    void destroyedInsideReplySignal();
    void managerDestroyedWhileRunning();
    void managerDestroyedByDoneReceiver();
    void queryOfAnEndedThread_data();
    void queryOfAnEndedThread();
    void startWithoutManagerFailsAtOnce_data();
    void startWithoutManagerFailsAtOnce();
    void secondStartIsIgnored();
    void postSendsBody();
    void certificateErrorsAreNotIgnored();
    void servesFilesFromNginx();
    void redirectToASmallerFile();
    void nginxServesAnOrdinaryUser();

private:
    // Shared by all tests; its per-path request counts grow across tests, so each test compares
    // against a count taken before its own request.
    FaultServer m_server;
    // A port on which connections are refused, used by the "closed port" row.
    const TestSupport::ClosedPort m_closedPort;
    // Shared manager for tests that leave it alive; tests with stalled or destroyed connections
    // make their own instead.
    QNetworkAccessManager m_manager;
};

void NetworkQueryTest::initTestCase()
{
    // Keeps QStandardPaths lookups in their test locations while this test runs.
    QStandardPaths::setTestModeEnabled(true);
    // Only loopback: never let an environment proxy see the requests.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    m_server.addRoute("/ok", s_body);
    m_server.addRoute("/notfound", "gone", FaultServer::Fault::NotFound);
    m_server.addRoute("/error", "broken", FaultServer::Fault::ServerError);
    m_server.addRoute("/truncated", s_body, FaultServer::Fault::Truncated);
    m_server.addRoute("/reset", s_body, FaultServer::Fault::ResetMidBody);
    m_server.addRoute("/stall", s_body, FaultServer::Fault::Stall);
    // Redirects to /ok with an empty body, so the redirect row ends with the full 65536-byte body.
    m_server.addRoute("/moved", {}, FaultServer::Fault::Redirect, "/ok");
    // initTestCase runs before every data function, so the routes and the port exist by the time
    // outcomes_data builds its URLs.
    QVERIFY(m_server.listen());
}

void NetworkQueryTest::outcomes_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<DoneWith>("doneWith");
    QTest::addColumn<QNetworkReply::NetworkError>("error");
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("200 with body")
        << m_server.url("/ok") << DoneWith::Success << QNetworkReply::NoError << 200 << s_body;
    QTest::newRow("redirect followed by the manager")
        << m_server.url("/moved") << DoneWith::Success << QNetworkReply::NoError << 200 << s_body;
    QTest::newRow("404 keeps its body")
        << m_server.url("/notfound") << DoneWith::Error << QNetworkReply::ContentNotFoundError
        << 404 << QByteArray("gone");
    // A path with no route gets a 404 whose body is "Not Found".
    QTest::newRow("unknown path") << m_server.url("/nowhere") << DoneWith::Error
                                  << QNetworkReply::ContentNotFoundError << 404
                                  << QByteArray("Not Found");
    QTest::newRow("500 keeps its body")
        << m_server.url("/error") << DoneWith::Error << QNetworkReply::InternalServerError << 500
        << QByteArray("broken");
    QTest::newRow("body shorter than its length")
        << m_server.url("/truncated") << DoneWith::Error << QNetworkReply::RemoteHostClosedError
        << 200 << s_body.left(s_body.size() / 2);
    QTest::newRow("reset mid-body")
        << m_server.url("/reset") << DoneWith::Error << QNetworkReply::RemoteHostClosedError << 200
        << s_body.left(s_body.size() / 2);
    // Refused before any HTTP answer, so the status is 0 and the body is empty.
    QTest::newRow("closed port") << QUrl(
        QStringLiteral("http://127.0.0.1:%1/").arg(m_closedPort.port()))
                                 << DoneWith::Error << QNetworkReply::ConnectionRefusedError << 0
                                 << QByteArray();
}

void NetworkQueryTest::outcomes()
{
    QFETCH(QUrl, url);
    QFETCH(DoneWith, doneWith);
    QFETCH(QNetworkReply::NetworkError, error);
    QFETCH(int, httpStatus);
    QFETCH(QByteArray, body);

    const QueryOutcome outcome = runQueryTask(&m_manager, url);
    QVERIFY(outcome.treeDone);
    QCOMPARE(outcome.doneWith, doneWith);
    QVERIFY(outcome.replyPresent);
    QCOMPARE(outcome.httpStatus, httpStatus);
    // Rows without a cut connection compare error and body exactly.
    if (error != QNetworkReply::RemoteHostClosedError) {
        QCOMPARE(outcome.error, error);
        QCOMPARE(outcome.body, body);
        return;
    }
    // Under load Qt 6.4 now and then reports a connection cut mid-body as no error; the query's
    // length check fails the task all the same (asserted above).
    if (outcome.error != QNetworkReply::NoError)
        QCOMPARE(outcome.error, error);
    // A cut connection may lose the tail of what was sent, never invent bytes.
    QVERIFY(body.startsWith(outcome.body));
}

void NetworkQueryTest::bodyShorterThanAnnouncedIsAnError()
{
    CutBodyManager manager;
    QTest::ignoreMessage(
        QtWarningMsg, "Network reply for http://127.0.0.1/cut ended after 32768 of 65536 bytes.");
    const QueryOutcome outcome = runQueryTask(&manager, QUrl("http://127.0.0.1/cut"));
    QVERIFY(outcome.treeDone);
    QCOMPARE(outcome.doneWith, DoneWith::Error);
    // The reply itself finishes without an error; only the query's length check turns it into a
    // failure.
    QCOMPARE(outcome.error, QNetworkReply::NoError);
    QCOMPARE(outcome.body, s_body.left(s_body.size() / 2)); // still readable
}

void NetworkQueryTest::answersWithoutBody_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("httpStatus");
    // A 304 may announce the length of the representation it stands for.
    QTest::newRow("304 with the length of the representation")
        << QByteArray("HTTP/1.1 304 Not Modified\r\nETag: \"1\"\r\nContent-Length: 100\r\n\r\n")
        << 304;
    // 204 answers carry no body even when they name a length, so waiting for 100 bytes would never
    // end.
    QTest::newRow("204 announcing a length")
        << QByteArray("HTTP/1.1 204 No Content\r\nContent-Length: 100\r\n\r\n") << 204;
}

// Answers that carry no body by definition are complete without one, whatever length they name.
void NetworkQueryTest::answersWithoutBody()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, httpStatus);

    FixedAnswerServer server(answer);
    // Any free port on loopback; url() then picks that port up.
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const QueryOutcome outcome = runQueryTask(&m_manager, server.url());
    QVERIFY(outcome.treeDone);
    QCOMPARE(outcome.httpStatus, httpStatus);
    QCOMPARE(outcome.error, QNetworkReply::NoError);
    QCOMPARE(outcome.doneWith, DoneWith::Success);
}

void NetworkQueryTest::replyIsReleasedAfterDone()
{
    NetworkQuery query;
    query.setNetworkRequest(QNetworkRequest(m_server.url("/ok")));
    query.setAccessManager(&m_manager);
    QPointer<QNetworkReply> replyInDone;
    connect(&query, &NetworkQuery::done, this, [&] { replyInDone = query.networkReply(); });
    QSignalSpy started(&query, &NetworkQuery::started);
    QSignalSpy done(&query, &NetworkQuery::done);

    query.start();
    // started is emitted synchronously inside start(), and the reply exists from then on.
    QCOMPARE(started.count(), 1);
    QVERIFY(query.networkReply());
    QVERIFY(done.wait());
    QCOMPARE(done.count(), 1);
    QCOMPARE(done.first().first().value<DoneResult>(), DoneResult::Success);
    // Captured in the done handler, so the reply was still reachable there.
    QVERIFY(replyInDone);
    QVERIFY(!query.networkReply());
    QTRY_VERIFY(!replyInDone); // deleted on a later pass of the event loop
}

void NetworkQueryTest::cancelledTaskStillSeesRunningReply()
{
    QNetworkAccessManager manager; // its own connections: the stalled one dies with it
    bool replyRunningInDone = false;
    std::optional<DoneWith> doneWith;
    const auto onSetup = [&](NetworkQuery &query) {
        query.setNetworkRequest(QNetworkRequest(m_server.url("/stall")));
        query.setAccessManager(&manager);
    };
    const auto onDone = [&](const NetworkQuery &query, DoneWith result) {
        doneWith = result;
        replyRunningInDone = query.networkReply() && query.networkReply()->isRunning();
    };
    TaskTree tree(Group{CustomTask<NetworkQueryTaskAdapter>(onSetup, onDone)});
    // A baseline for the server's growing count; waiting for one more request guarantees the
    // stalled request reached the server before cancel.
    const int stallsBefore = m_server.requestCount("/stall");
    tree.start();
    QTRY_COMPARE(m_server.requestCount("/stall"), stallsBefore + 1);
    // Cancelling is synchronous, so doneWith is already set on the next line.
    tree.cancel();
    QCOMPARE(doneWith, DoneWith::Cancel);
    // The done handler runs while the reply is still running, so it sees the reply before it is
    // aborted.
    QVERIFY(replyRunningInDone);
}

void NetworkQueryTest::destroyedWhileRunning()
{
    QNetworkAccessManager manager; // its own connections: the stalled one dies with it
    auto query = std::make_unique<NetworkQuery>();
    query->setNetworkRequest(QNetworkRequest(m_server.url("/stall")));
    query->setAccessManager(&manager);
    QPointer<QNetworkReply> reply;
    bool replyErrorSeen = false;
    bool doneSeen = false;
    connect(query.get(), &NetworkQuery::started, this, [&] {
        reply = query->networkReply();
        // The query is the context, so this connection lasts no longer than the query does.
        connect(reply, &QNetworkReply::errorOccurred, query.get(), [&] { replyErrorSeen = true; });
    });
    connect(query.get(), &NetworkQuery::done, this, [&] { doneSeen = true; });

    query->start();
    QVERIFY(reply);
    // Waits until part of the stalled body has arrived, so the destruction happens mid-body.
    QTRY_VERIFY(reply->bytesAvailable() > 0); // mid-body
    query.reset();
    QVERIFY(reply);
    // Aborted synchronously by the query's destruction, but the reply object outlives it until a
    // later event-loop pass.
    QVERIFY(!reply->isRunning()); // aborted
    QTRY_VERIFY(!reply);
    // Destroying a running query emits neither done nor the reply's errorOccurred.
    QVERIFY(!doneSeen);
    QVERIFY(!replyErrorSeen);
}

// Chooses the signal whose receiver deletes the query.
enum class DeathSignal { QueryDone, QueryProgress, ReplyReadyRead };

void NetworkQueryTest::destroyedInsideReplySignal_data()
{
    QTest::addColumn<DeathSignal>("signal");
    QTest::addColumn<QString>("path");
    QTest::newRow("query done") << DeathSignal::QueryDone << "/ok";
    // The reply reports progress at least once, just before it finishes.
    QTest::newRow("query progress") << DeathSignal::QueryProgress << "/ok";
    // /stall keeps the reply running, so readyRead fires while the reply is mid-download.
    QTest::newRow("reply readyRead, query as context") << DeathSignal::ReplyReadyRead << "/stall";
}

// Whoever reacts to the query's signals may delete it on the spot; the reply that is still
// inside its own emission must survive that (ASan catches the use after free otherwise).
void NetworkQueryTest::destroyedInsideReplySignal()
{
    QFETCH(DeathSignal, signal);
    QFETCH(QString, path);

    QNetworkAccessManager manager;
    QPointer<NetworkQuery> query = new NetworkQuery;
    query->setNetworkRequest(QNetworkRequest(m_server.url(path)));
    query->setAccessManager(&manager);
    QPointer<QNetworkReply> reply;
    // Deleting through the QPointer's raw pointer nulls the QPointer, which the QTRY checks below
    // wait for.
    const auto destroyQuery = [&] { delete query.data(); };
    switch (signal) {
    case DeathSignal::QueryDone:
        connect(query, &NetworkQuery::done, this, destroyQuery);
        break;
    case DeathSignal::QueryProgress:
        connect(query, &NetworkQuery::downloadProgress, this, destroyQuery);
        break;
    case DeathSignal::ReplyReadyRead:
        connect(query, &NetworkQuery::started, this, [&] {
            // Connected once the reply exists, with the query as context, so the connection goes
            // when the query does.
            connect(query->networkReply(), &QNetworkReply::readyRead, query, destroyQuery);
        });
        break;
    }
    // Connected after the switch, so it runs after any started receiver connected there.
    connect(query, &NetworkQuery::started, this, [&] { reply = query->networkReply(); });

    query->start();
    QVERIFY(reply);
    QTRY_VERIFY(!query);
    QTRY_VERIFY(!reply);
}

// The manager takes its replies with it; the query then ends as one without a manager, and what
// is done with the task afterwards touches no freed reply.
void NetworkQueryTest::managerDestroyedWhileRunning()
{
    auto manager = std::make_unique<QNetworkAccessManager>();
    std::optional<DoneWith> doneWith;
    // Starts true so that false proves onDone ran and found no reply.
    bool replyInDone = true;
    const auto onSetup = [&](NetworkQuery &query) {
        query.setNetworkRequest(QNetworkRequest(m_server.url("/stall")));
        query.setAccessManager(manager.get());
    };
    const auto onDone = [&](const NetworkQuery &query, DoneWith result) {
        doneWith = result;
        replyInDone = query.networkReply();
    };
    auto tree =
        std::make_unique<TaskTree>(Group{CustomTask<NetworkQueryTaskAdapter>(onSetup, onDone)});
    QSignalSpy treeDone(tree.get(), &TaskTree::done);
    const int stallsBefore = m_server.requestCount("/stall");
    tree->start();
    QTRY_COMPARE(m_server.requestCount("/stall"), stallsBefore + 1);
    QTest::ignoreMessage(QtWarningMsg, "The QNetworkAccessManager of a running NetworkQuery was "
                                       "destroyed. Stopping with an error.");

    // Destroying the manager ends the query synchronously with Error; done and the tree's done are
    // both counted without an event-loop pass.
    manager.reset();
    QCOMPARE(doneWith, DoneWith::Error);
    QVERIFY(!replyInDone);
    QCOMPARE(treeDone.count(), 1);
    QCOMPARE(treeDone.first().first().value<DoneWith>(), DoneWith::Error);
    tree.reset();
}

// A one-off manager thrown away once its query is done: the reply goes with it, and the query
// neither reports a second end nor touches the freed reply.
void NetworkQueryTest::managerDestroyedByDoneReceiver()
{
    // Raw and unowned: the done receiver deletes it, which also deletes the manager's replies.
    auto *manager = new QNetworkAccessManager;
    NetworkQuery query;
    query.setNetworkRequest(QNetworkRequest(m_server.url("/ok")));
    query.setAccessManager(manager);
    QList<DoneResult> results;
    connect(&query, &NetworkQuery::done, this, [&](DoneResult result) {
        results.append(result);
        delete manager;
    });
    query.start();
    QTRY_VERIFY(!results.isEmpty());
    // Exactly one Success: destroying the reply along with the manager does not make the query
    // report a second end.
    QCOMPARE(results, QList<DoneResult>{DoneResult::Success});
    QVERIFY(!query.networkReply());
}

void NetworkQueryTest::queryOfAnEndedThread_data()
{
    QTest::addColumn<bool>("managerFirst");
    QTest::newRow("tree deleted first") << false;
    QTest::newRow("manager deleted first") << true;
}

// A tree whose thread ended its event loop while its query ran is deleted here: the reply it
// leaves goes at once, as no loop comes back for it there, and a reply that went with its
// manager, here, is left alone.
void NetworkQueryTest::queryOfAnEndedThread()
{
    QFETCH(bool, managerFirst);

    const QUrl url = m_server.url("/stall");
    const int requestsBefore = m_server.requestCount("/stall");
    std::unique_ptr<QNetworkAccessManager> manager;
    std::unique_ptr<TaskTree> tree;
    QPointer<QNetworkReply> reply;
    // The manager, the tree and the query are all created in the worker thread, so they belong to
    // it; loop.exec keeps that thread alive until quit().
    std::unique_ptr<QThread> worker(QThread::create([&] {
        manager = std::make_unique<QNetworkAccessManager>();
        const auto onSetup = [&](NetworkQuery &query) {
            query.setNetworkRequest(QNetworkRequest(url));
            query.setAccessManager(manager.get());
            // Uses the query as context and captures the reply so the main thread can check that
            // it gets deleted.
            connect(&query, &NetworkQuery::started, &query,
                    [&reply, &query] { reply = query.networkReply(); });
        };
        tree = std::make_unique<TaskTree>(Group{CustomTask<NetworkQueryTaskAdapter>(onSetup)});
        tree->start();
        QEventLoop loop;
        loop.exec();
    }));
    worker->start();
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount("/stall"), requestsBefore + 1, 20000);
    // Ends the QEventLoop running in the worker thread; the reply is left behind with no loop to
    // process its deferred deletion.
    worker->quit();
    QVERIFY(worker->wait(20000));
    // Still alive after the thread ended, because nothing has deleted it yet.
    QVERIFY(reply);
    if (managerFirst)
        manager.reset();
    tree.reset();
    // Either way the reply is gone synchronously once the tree is deleted, without any event-loop
    // pass.
    QVERIFY(!reply);
}

void NetworkQueryTest::startWithoutManagerFailsAtOnce_data()
{
    QTest::addColumn<bool>("managerGone");
    QTest::newRow("none given") << false;
    QTest::newRow("destroyed before the start") << true;
}

void NetworkQueryTest::startWithoutManagerFailsAtOnce()
{
    QFETCH(bool, managerGone);

    NetworkQuery query;
    query.setNetworkRequest(QNetworkRequest(m_server.url("/ok")));
    if (managerGone)
        query.setAccessManager(std::make_unique<QNetworkAccessManager>().get());
    QSignalSpy started(&query, &NetworkQuery::started);
    QSignalSpy done(&query, &NetworkQuery::done);
    QTest::ignoreMessage(QtWarningMsg, "Can't start the NetworkQuery without the "
                                       "QNetworkAccessManager. Stopping with an error.");

    query.start();
    // Fails inside start() without emitting started and without creating a reply.
    QCOMPARE(done.count(), 1);
    QCOMPARE(done.first().first().value<DoneResult>(), DoneResult::Error);
    QCOMPARE(started.count(), 0);
    QVERIFY(!query.networkReply());
}

void NetworkQueryTest::secondStartIsIgnored()
{
    const int requestsBefore = m_server.requestCount("/ok");
    NetworkQuery query;
    query.setNetworkRequest(QNetworkRequest(m_server.url("/ok")));
    query.setAccessManager(&m_manager);
    QSignalSpy done(&query, &NetworkQuery::done);
    QTest::ignoreMessage(QtWarningMsg,
                         "The NetworkQuery is already running. Ignoring the call to start().");

    query.start();
    QNetworkReply *firstReply = query.networkReply();
    // Ignored while the first run is active: the reply stays the same and the server sees one
    // request only.
    query.start();
    QCOMPARE(query.networkReply(), firstReply);
    QVERIFY(done.wait());
    QTest::qWait(0); // nothing else queued behind the first answer
    QCOMPARE(done.count(), 1);
    QCOMPARE(m_server.requestCount("/ok"), requestsBefore + 1);
}

void NetworkQueryTest::postSendsBody()
{
    // Added here, so its request count starts at 0 and exactly one POST is expected.
    m_server.addRoute("/upload", "stored");
    NetworkQuery query;
    QNetworkRequest request(m_server.url("/upload"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
    query.setNetworkRequest(request);
    query.setOperation(QueryOperation::Post);
    query.setWriteData(s_body);
    query.setAccessManager(&m_manager);
    QByteArray answer;
    // Reads the answer in the done handler while the query still holds the reply.
    connect(&query, &NetworkQuery::done, this, [&] { answer = query.networkReply()->readAll(); });
    QSignalSpy done(&query, &NetworkQuery::done);

    query.start();
    QVERIFY(done.wait());
    QCOMPARE(done.first().first().value<DoneResult>(), DoneResult::Success);
    QCOMPARE(answer, QByteArray("stored"));
    QCOMPARE(m_server.requestCount("/upload"), 1);
}

// A self-signed server certificate must fail the request: the query reports the
// certificate errors and never ignores them.
void NetworkQueryTest::certificateErrorsAreNotIgnored()
{
    // Skips the test when Qt has no TLS backend.
    REQUIRE_TOOL(QSslSocket::supportsSsl(), "No TLS backend available");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString keyPath = dir.filePath("key.pem");
    const QString certPath = dir.filePath("cert.pem");
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                              "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
                              "/CN=127.0.0.1", "-keyout", keyPath, "-out", certPath});
    QVERIFY(openssl.waitForFinished());
    QCOMPARE(openssl.exitCode(), 0);
    QFile keyFile(keyPath);
    QFile certFile(certPath);
    QVERIFY(keyFile.open(QIODevice::ReadOnly) && certFile.open(QIODevice::ReadOnly));

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(&certFile));
    tls.setPrivateKey(QSslKey(&keyFile, QSsl::Ec));
    QSslServer tlsServer;
    tlsServer.setSslConfiguration(tls);
    // Port 0 lets the system pick a free port, which the request URL reads back through
    // serverPort().
    QVERIFY(tlsServer.listen(QHostAddress::LocalHost, 0));
    QSignalSpy serverErrors(&tlsServer, &QSslServer::errorOccurred);

    NetworkQuery query;
    query.setNetworkRequest(
        QNetworkRequest(QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(tlsServer.serverPort()))));
    query.setAccessManager(&m_manager);
    QSignalSpy sslErrors(&query, &NetworkQuery::sslErrors);
    QSignalSpy done(&query, &NetworkQuery::done);
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    connect(&query, &NetworkQuery::done, this, [&] { error = query.networkReply()->error(); });

    query.start();
    QVERIFY(done.wait());
    QCOMPARE(done.first().first().value<DoneResult>(), DoneResult::Error);
    QCOMPARE(error, QNetworkReply::SslHandshakeFailedError);
    // One sslErrors emission carrying a non-empty list, and the handshake error on the reply shows
    // the errors were not ignored.
    QCOMPARE(sslErrors.count(), 1);
    const auto errors = sslErrors.first().first().value<QList<QSslError>>();
    QVERIFY(!errors.isEmpty());
    QTRY_VERIFY(!serverErrors.isEmpty()); // the server side has given up as well
}

void NetworkQueryTest::servesFilesFromNginx()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(writeFile(root.filePath("asset.bin"), s_body));
    NginxServer nginx(root.path());
    QVERIFY(nginx.start());

    const QueryOutcome found = runQueryTask(&m_manager, nginx.url("/asset.bin"));
    QCOMPARE(found.doneWith, DoneWith::Success);
    QCOMPARE(found.httpStatus, 200);
    QCOMPARE(found.body, s_body);

    // A file absent from the nginx root must fail with ContentNotFoundError.
    const QueryOutcome missing = runQueryTask(&m_manager, nginx.url("/missing.bin"));
    QCOMPARE(missing.doneWith, DoneWith::Error);
    QCOMPARE(missing.error, QNetworkReply::ContentNotFoundError);
}

// The body's length is the final answer's, not the one of the redirect's page (nginx's is 145
// bytes), however the answers fall on the kept-alive connection, also where the caller lets each
// redirect go on from the main thread; a final answer without a length has none.
void NetworkQueryTest::redirectToASmallerFile()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // 20 bytes, far shorter than the 145-byte redirect page, so a body cut or padded to the wrong
    // length fails the comparison.
    const QByteArray small = "#!/bin/sh\necho 22 b\n";
    QVERIFY(writeFile(root.filePath("run.real"), small));
    NginxServer nginx(root.path());
    // nginx answers /run with a 302 to /run.real, sending its own page as the redirect's body.
    nginx.addServerDirectives("location = /run { return 302 /run.real; }");
    QVERIFY(nginx.start());
    // Mimics nginx: a redirect carrying a 145-byte body, pointing at a final answer that has no
    // Content-Length.
    m_server.addRoute("/paged", QByteArray(145, 'p'), FaultServer::Fault::Redirect, "/chunked");
    // A raw chunked answer: one chunk whose size line is the length in hex (20 bytes gives "14"),
    // then the terminating zero-length chunk.
    m_server.addRoute("/chunked",
                      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                          + QByteArray::number(small.size(), 16) + "\r\n" + small + "\r\n0\r\n\r\n",
                      FaultServer::Fault::Raw);

    for (const QUrl &url : {nginx.url("/run"), m_server.url("/paged")}) {
        QNetworkRequest request(url);
        // Under this policy each redirect waits for redirectAllowed, which the started handler
        // below emits.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::UserVerifiedRedirectPolicy);
        // 200 runs on the shared manager give the answers many chances to land differently on the
        // kept-alive connection.
        for (int run = 0; run < 200; ++run) {
            NetworkQuery query;
            query.setNetworkRequest(request);
            query.setAccessManager(&m_manager);
            connect(&query, &NetworkQuery::started, this, [&query] {
                QNetworkReply *reply = query.networkReply();
                // Emits redirectAllowed as soon as a redirect arrives, from the thread the reply
                // lives in.
                connect(reply, &QNetworkReply::redirected, reply, &QNetworkReply::redirectAllowed);
            });
            QByteArray body;
            connect(&query, &NetworkQuery::done, this,
                    [&] { body = query.networkReply()->readAll(); });
            QSignalSpy done(&query, &NetworkQuery::done);
            query.start();
            // The message names the URL and the run, so a failure shows which case hung.
            QVERIFY2(done.wait(),
                     qPrintable(QStringLiteral("%1, run %2").arg(url.toString()).arg(run)));
            QCOMPARE(done.first().first().value<DoneResult>(), DoneResult::Success);
            QCOMPARE(body, small);
        }
    }
}

// The fixture keeps everything nginx writes in a folder of its own, so it serves for any user.
void NetworkQueryTest::nginxServesAnOrdinaryUser()
{
    QVERIFY(TestSupport::runAsOrdinaryUser({QStringLiteral("servesFilesFromNginx")}));
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(NetworkQueryTest)

#include "tst_networkquery.moc"
