/*
 * Tests TcpSocket, a task that connects to a loopback address and port, writes its write data and
 * ends when the peer closes. It succeeds when the peer has read all of that data, and fails with
 * the socket's error otherwise. Peer reads a set number of bytes while sending its own,
 * ResettingPeer resets each connection, and UnreadBytesProbe watches that incoming bytes do not
 * pile up. runSocket runs one socket and deletes it from done. Further tests cover running inside
 * a TaskTree, a null address, a second start(), restarts and destruction mid-run, including a tree
 * whose thread has ended.
 */
#include "closedport.h"
#include "tasking/tcpsocket.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

#include <sys/socket.h>

using namespace Tasking;

namespace {

// One mebibyte.
constexpr qint64 s_mib = 1024 * 1024;
// Far more than loopback's socket buffers take in, so a peer that stops reading leaves bytes
// unsent on the writing side.
constexpr qint64 s_largeWrite = 32 * s_mib;

// Repeats the 16-byte text size / 16 times, so the length is size rounded down to a multiple of
// 16; 1024 gives 64 copies and 0 an empty array.
QByteArray pattern(qint64 size)
{
    return QByteArray("0123456789abcdef").repeated(size / 16);
}

// The far end on loopback: sends its bytes to each client, reads until it has `readLimit`
// bytes, then closes once its own bytes went out.
class Peer : public QObject
{
public:
    // Listens on a free loopback port chosen by the system, which port() reads back.
    Peer(qint64 readLimit, const QByteArray &sendData)
        : m_readLimit(readLimit)
        , m_sendData(sendData)
    {
        connect(&m_server, &QTcpServer::newConnection, this, &Peer::accept);
        m_server.listen(QHostAddress::LocalHost);
    }

    quint16 port() const { return m_server.serverPort(); }
    const QByteArray &received() const { return m_received; }
    int connectionCount() const { return m_connectionCount; }
    int closedByClientCount() const { return m_closedByClientCount; }

private:
    // Drains every pending connection. Each one has the send data queued and is read once at once,
    // in case bytes came before readyRead was connected.
    void accept()
    {
        while (QTcpSocket *connection = m_server.nextPendingConnection()) {
            ++m_connectionCount;
            connect(connection, &QTcpSocket::readyRead, this,
                    [this, connection] { readFrom(connection); });
            // A disconnect before the read limit is reached is counted as the client closing; once
            // the limit is reached the peer itself closed, and nothing is counted.
            connect(connection, &QTcpSocket::disconnected, this, [this, connection] {
                if (m_received.size() < m_readLimit)
                    ++m_closedByClientCount;
            });
            connection->write(m_sendData);
            readFrom(connection);
        }
    }

    void readFrom(QTcpSocket *connection)
    {
        // Reads only what is still missing, so the buffer never grows past the limit; m_received
        // is shared by every connection. With a limit of 0 nothing is read and the connection is
        // closed at once.
        m_received += connection->read(m_readLimit - m_received.size());
        if (m_received.size() >= m_readLimit)
            connection->disconnectFromHost();
    }

    QTcpServer m_server;
    qint64 m_readLimit = 0;
    QByteArray m_sendData;
    QByteArray m_received;
    int m_connectionCount = 0;
    int m_closedByClientCount = 0;
};

// Accepts every connection and resets it at once: an abortive close, with a zero linger time.
class ResettingPeer : public QObject
{
public:
    ResettingPeer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, &ResettingPeer::reset);
        m_server.listen(QHostAddress::LocalHost);
    }

    quint16 port() const { return m_server.serverPort(); }
    int connectionCount() const { return m_connectionCount; }

private:
    // With l_onoff set and a zero linger time, closing the descriptor drops unsent data and sends
    // a reset instead of an orderly close.
    void reset()
    {
        while (QTcpSocket *connection = m_server.nextPendingConnection()) {
            ++m_connectionCount;
            const linger noLinger{1, 0};
            ::setsockopt(int(connection->socketDescriptor()), SOL_SOCKET, SO_LINGER, &noLinger,
                         sizeof(noLinger));
            connection->abort();
            connection->deleteLater();
        }
    }

    QTcpServer m_server;
    int m_connectionCount = 0;
};

// The most unread bytes a client socket (one without a parent, unlike the peer's) held in its
// read buffer, sampled at every event that reaches the socket or its notifiers.
class UnreadBytesProbe : public QObject
{
public:
    UnreadBytesProbe() { qApp->installEventFilter(this); }
    ~UnreadBytesProbe() override { qApp->removeEventFilter(this); }

    qint64 mostUnread() const { return m_mostUnread; }

protected:
    // Walks up from the receiver so events sent to a socket's child objects count too; a
    // parentless socket excludes the server-side connections, which the QTcpServer parents.
    // Returning false lets every event through.
    bool eventFilter(QObject *receiver, QEvent *) override
    {
        for (QObject *object = receiver; object; object = object->parent()) {
            const auto socket = qobject_cast<QTcpSocket *>(object);
            if (socket && !socket->parent())
                m_mostUnread = qMax(m_mostUnread, socket->bytesAvailable());
        }
        return false;
    }

private:
    qint64 m_mostUnread = 0;
};

// finished stays false when runSocket gave up waiting; the tests read UnknownSocketError as "no
// error".
struct Outcome
{
    bool finished = false;
    DoneResult result = DoneResult::Error;
    QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError;
    int startedCount = 0;
};

// Runs a socket task to its end; its owner destroys it from done(), as owners do.
Outcome runSocket(quint16 port, const QByteArray &writeData,
                  const QHostAddress &address = QHostAddress(QHostAddress::LocalHost))
{
    // The receivers capture outcome by reference and run only while runSocket is still waiting.
    Outcome outcome;
    auto socket = new TcpSocket;
    socket->setAddress(address);
    socket->setPort(port);
    socket->setWriteData(writeData);
    QObject::connect(socket, &TcpSocket::started, [&] { ++outcome.startedCount; });
    // The error is read from the socket before it is deleted inside its own done.
    QObject::connect(socket, &TcpSocket::done, [&, socket](DoneResult result) {
        outcome.finished = true;
        outcome.result = result;
        outcome.error = socket->error();
        delete socket;
    });
    socket->start();
    // qWaitFor spins the event loop for up to 20 seconds.
    if (!QTest::qWaitFor([&] { return outcome.finished; }, 20000))
        delete socket; // given up on; `finished` stays false
    return outcome;
}

} // namespace

class TcpSocketTest : public QObject
{
    Q_OBJECT

private slots:
    void outcomes_data();
    void outcomes();
    void failureInsideStart();
    void peerResetsAtOnce_data();
    void peerResetsAtOnce();
    void runsInTaskTree();
    void nullAddressFailsAtOnce();
    void secondStartIsIgnored();
    void restartKeepsPreviousError();
    void destroyedWhileRunning_data();
    void destroyedWhileRunning();
    void socketOfAnEndedThread_data();
    void socketOfAnEndedThread();
};

void TcpSocketTest::outcomes_data()
{
    QTest::addColumn<bool>("peerListens");
    QTest::addColumn<qint64>("writeSize");
    QTest::addColumn<qint64>("peerReads");
    QTest::addColumn<qint64>("peerSends");
    QTest::addColumn<DoneResult>("result");
    QTest::addColumn<QAbstractSocket::SocketError>("error");

    // The error each row expects the socket to report.
    const auto none = QAbstractSocket::UnknownSocketError;
    const auto closed = QAbstractSocket::RemoteHostClosedError;
    QTest::newRow("peer reads all, then closes")
        << true << s_mib << s_mib << qint64(0) << DoneResult::Success << none;
    QTest::newRow("empty write data, peer closes")
        << true << qint64(0) << qint64(0) << qint64(0) << DoneResult::Success << none;
    QTest::newRow("peer sends a lot, reads all, then closes")
        << true << qint64(1024) << qint64(1024) << 16 * s_mib << DoneResult::Success << none;
    // 32 MiB cannot go out before the peer, reading nothing, closes, so the socket sees the remote
    // close before all is written and ends with RemoteHostClosedError.
    QTest::newRow("peer closes at once")
        << true << s_largeWrite << qint64(0) << qint64(0) << DoneResult::Error << closed;
    QTest::newRow("peer closes midway")
        << true << s_largeWrite << s_mib << qint64(0) << DoneResult::Error << closed;
    QTest::newRow("connection refused")
        << false << qint64(1024) << qint64(0) << qint64(0) << DoneResult::Error
        << QAbstractSocket::ConnectionRefusedError;
}

void TcpSocketTest::outcomes()
{
    QFETCH(bool, peerListens);
    QFETCH(qint64, writeSize);
    QFETCH(qint64, peerReads);
    QFETCH(qint64, peerSends);
    QFETCH(DoneResult, result);
    QFETCH(QAbstractSocket::SocketError, error);

    Peer peer(peerReads, pattern(peerSends));
    const UnreadBytesProbe probe;
    const QByteArray writeData = pattern(writeSize);
    const TestSupport::ClosedPort closedPort;
    // A refused row connects to the port ClosedPort gives instead of the peer's.
    const Outcome outcome = runSocket(peerListens ? peer.port() : closedPort.port(), writeData);

    QVERIFY(outcome.finished);
    QCOMPARE(outcome.result, result);
    QCOMPARE(outcome.error, error);
    // started comes only once a connection is made, so a refused connection counts zero.
    QCOMPARE(outcome.startedCount, peerListens ? 1 : 0);
    if (result == DoneResult::Success)
        QCOMPARE(peer.received(), writeData);
    // The peer's bytes are dropped as they come, not piled up in the socket.
    QCOMPARE_LT(probe.mostUnread(), 256 * 1024);
}

// Qt reports some failures inside connectToHost(), so done() comes inside start(), and its
// receiver destroys the socket there.
void TcpSocketTest::failureInsideStart()
{
    // Port 1 on the broadcast address gives a NetworkError with no started signal.
    const Outcome outcome = runSocket(1, {}, QHostAddress(QHostAddress::Broadcast));
    QVERIFY(outcome.finished);
    QCOMPARE(outcome.result, DoneResult::Error);
    QCOMPARE(outcome.error, QAbstractSocket::NetworkError);
    QCOMPARE(outcome.startedCount, 0);
}

void TcpSocketTest::peerResetsAtOnce_data()
{
    QTest::addColumn<int>("runs");
    QTest::newRow("deleted from done") << 1;
    QTest::newRow("restarted from done, then deleted") << 2;
}

// Qt 6.4 takes a reset that comes before it has seen the connection up for a connection still
// under way, and connects again, for ever. The write data is too large to go out before the reset,
// so the outcome is the same when Qt sees the connection up first.
void TcpSocketTest::peerResetsAtOnce()
{
    // Each done records the error; before the last run the socket restarts from its own done, and
    // at the last it is deleted there.
    QFETCH(int, runs);

    ResettingPeer peer;
    QPointer<TcpSocket> socket = new TcpSocket;
    socket->setAddress(QHostAddress(QHostAddress::LocalHost));
    socket->setPort(peer.port());
    socket->setWriteData(pattern(s_largeWrite));
    QList<QAbstractSocket::SocketError> errors;
    connect(socket, &TcpSocket::done, this, [&](DoneResult result) {
        errors.append(result == DoneResult::Error ? socket->error()
                                                  : QAbstractSocket::UnknownSocketError);
        if (errors.size() < runs)
            socket->start();
        else
            delete socket;
    });
    socket->start();
    const bool finished = QTest::qWaitFor([&] { return errors.size() == runs; }, 20000);
    // Deletes the socket only if the wait gave up; otherwise the QPointer is already null and
    // nothing happens.
    delete socket;
    QVERIFY(finished);
    QCOMPARE(errors,
             QList<QAbstractSocket::SocketError>(runs, QAbstractSocket::RemoteHostClosedError));
    QTest::qWait(50); // room for a connection that is still to be accepted
    // Each run made exactly one connection, so no run went on connecting again.
    QCOMPARE(peer.connectionCount(), runs);
}

void TcpSocketTest::runsInTaskTree()
{
    // Reads exactly four bytes, the length of "ping", then closes, so the task ends with success.
    Peer peer(4, {});
    // Starts at a value the socket should not report, so the check proves onDone ran and stored
    // the socket's error.
    QAbstractSocket::SocketError error = QAbstractSocket::SocketAccessError;
    const auto onSetup = [&](TcpSocket &socket) {
        socket.setAddress(QHostAddress(QHostAddress::LocalHost));
        socket.setPort(peer.port());
        socket.setWriteData("ping");
    };
    const auto onDone = [&](const TcpSocket &socket) { error = socket.error(); };
    TaskTree tree(Group{CustomTask<TcpSocketTaskAdapter>(onSetup, onDone)});
    QSignalSpy treeDone(&tree, &TaskTree::done);
    tree.start();
    QVERIFY(treeDone.wait(20000));
    QCOMPARE(treeDone.first().first().value<DoneWith>(), DoneWith::Success);
    QCOMPARE(error, QAbstractSocket::UnknownSocketError);
    QCOMPARE(peer.received(), QByteArray("ping"));
}

// No address is set, so start() fails at once: a warning, HostNotFoundError, done before start()
// returns and no started signal.
void TcpSocketTest::nullAddressFailsAtOnce()
{
    TcpSocket socket;
    QSignalSpy started(&socket, &TcpSocket::started);
    QSignalSpy done(&socket, &TcpSocket::done);
    QTest::ignoreMessage(QtWarningMsg,
                         "Can't start the TcpSocket with invalid address. Stopping with an error.");
    socket.setPort(TestSupport::ClosedPort().port());
    socket.start();
    QCOMPARE(done.count(), 1);
    QCOMPARE(done.first().first().value<DoneResult>(), DoneResult::Error);
    QCOMPARE(socket.error(), QAbstractSocket::HostNotFoundError);
    QCOMPARE(started.count(), 0);
}

void TcpSocketTest::secondStartIsIgnored()
{
    // A read limit of 0 closes each connection at once, and with no write data the first run
    // succeeds.
    Peer peer(0, {});
    TcpSocket socket;
    socket.setAddress(QHostAddress(QHostAddress::LocalHost));
    socket.setPort(peer.port());
    QSignalSpy done(&socket, &TcpSocket::done);
    socket.start();
    QTest::ignoreMessage(QtWarningMsg,
                         "The TcpSocket is already running. Ignoring the call to start().");
    // Called while the first run is still connecting, it only warns; the single connection and the
    // single done confirm it.
    socket.start();
    QVERIFY(done.wait(20000));
    QCOMPARE(done.first().first().value<DoneResult>(), DoneResult::Success);
    QTest::qWait(50); // room for a second connection or a second done
    QCOMPARE(peer.connectionCount(), 1);
    QCOMPARE(done.count(), 1);
}

// The first run is refused; the second reaches a live peer and succeeds, but error() still returns
// the refused error, so a successful run does not clear it.
void TcpSocketTest::restartKeepsPreviousError()
{
    TcpSocket socket;
    socket.setAddress(QHostAddress(QHostAddress::LocalHost));
    const TestSupport::ClosedPort closedPort;
    socket.setPort(closedPort.port());
    QSignalSpy done(&socket, &TcpSocket::done);
    socket.start();
    QVERIFY(done.wait(20000));
    QCOMPARE(done.takeFirst().first().value<DoneResult>(), DoneResult::Error);
    QCOMPARE(socket.error(), QAbstractSocket::ConnectionRefusedError);

    Peer peer(4, {});
    socket.setPort(peer.port());
    socket.setWriteData("ping");
    socket.start();
    QVERIFY(done.wait(20000));
    QCOMPARE(done.takeFirst().first().value<DoneResult>(), DoneResult::Success);
    QCOMPARE(peer.received(), QByteArray("ping"));
    QCOMPARE(socket.error(), QAbstractSocket::ConnectionRefusedError);
}

void TcpSocketTest::destroyedWhileRunning_data()
{
    QTest::addColumn<bool>("insideStarted");
    QTest::newRow("after started") << false;
    QTest::newRow("inside a receiver of started") << true;
}

// The socket is aborted (the peer sees the close) and done is never emitted.
void TcpSocketTest::destroyedWhileRunning()
{
    QFETCH(bool, insideStarted);
    // The 1 MiB write never reaches the peer's 32 MiB limit, so only the client's close ends the
    // connection and is counted by closedByClientCount.
    Peer peer(s_largeWrite, {});
    QPointer<TcpSocket> socket = new TcpSocket;
    socket->setAddress(QHostAddress(QHostAddress::LocalHost));
    socket->setPort(peer.port());
    socket->setWriteData(pattern(s_mib));
    bool doneEmitted = false;
    bool started = false;
    connect(socket, &TcpSocket::done, this, [&] { doneEmitted = true; });
    connect(socket, &TcpSocket::started, this, [&] {
        started = true;
        if (insideStarted)
            delete socket;
    });
    socket->start();
    QTRY_VERIFY_WITH_TIMEOUT(started, 20000);
    // In the inside row the receiver already deleted the socket, and the QPointer is null.
    QCOMPARE(socket.isNull(), insideStarted);
    // Deletes the socket in the after-started row; null in the other.
    delete socket;
    QTRY_COMPARE_WITH_TIMEOUT(peer.closedByClientCount(), 1, 20000);
    QVERIFY(!doneEmitted);
}

void TcpSocketTest::socketOfAnEndedThread_data()
{
    QTest::addColumn<bool>("threadObjectDeleted");
    QTest::newRow("thread object kept") << false;
    QTest::newRow("thread object deleted first") << true;
}

// A tree whose thread ended its event loop while its socket was connected is deleted here: the
// socket goes at once, as no loop comes back for it there (LeakSanitizer reports it otherwise).
void TcpSocketTest::socketOfAnEndedThread()
{
    // The worker thread creates the tree and its socket, then runs its own event loop until quit()
    // ends it.
    QFETCH(bool, threadObjectDeleted);

    Peer peer(s_largeWrite, {});
    const quint16 port = peer.port();
    std::unique_ptr<TaskTree> tree;
    // The tree is made on the worker thread but held here, so it outlives that thread's run.
    std::unique_ptr<QThread> worker(QThread::create([&tree, port] {
        const auto onSetup = [port](TcpSocket &socket) {
            socket.setAddress(QHostAddress(QHostAddress::LocalHost));
            socket.setPort(port);
        };
        tree = std::make_unique<TaskTree>(Group{CustomTask<TcpSocketTaskAdapter>(onSetup)});
        tree->start();
        QEventLoop loop;
        loop.exec();
    }));
    worker->start();
    // One accepted connection shows the socket is connected before the worker's loop is stopped.
    QTRY_COMPARE_WITH_TIMEOUT(peer.connectionCount(), 1, 20000);
    worker->quit();
    QVERIFY(worker->wait(20000));
    // The tree is still running after its thread ended, since its socket was never closed.
    QVERIFY(tree->isRunning());
    if (threadObjectDeleted)
        worker.reset();
    // Deleted on the main thread, after the worker thread ended and, in one row, after its QThread
    // object too; the peer must then see the client close.
    tree.reset();
    QTRY_COMPARE_WITH_TIMEOUT(peer.closedByClientCount(), 1, 20000);
}

QTEST_MAIN(TcpSocketTest)

#include "tst_tcpsocket.moc"
