#pragma once

#include "tasktree.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <QtNetwork/QSslError>

namespace Tasking {

enum class QueryOperation { Get, Put, Post, DeleteResource };

// One HTTP request through a caller-supplied access manager. It interprets
// nothing itself: redirects, timeouts and TLS policy are those of the request
// and the manager.
class NetworkQuery final : public QObject
{
    Q_OBJECT

public:
    NetworkQuery();
    ~NetworkQuery() override;

    void setNetworkRequest(const QNetworkRequest &request) { m_request = request; }
    void setOperation(QueryOperation operation) { m_operation = operation; }
    // The body sent by Put and Post.
    void setWriteData(const QByteArray &data) { m_writeData = data; }
    // Not owned; it lives on the query's thread. Destroyed during a run, it ends the run with an
    // error; destroyed before the start, the query starts without one.
    void setAccessManager(QNetworkAccessManager *manager) { m_manager = manager; }

    // The reply of the running query, still readable inside done(); null when idle.
    QNetworkReply *networkReply() const { return m_reply; }

    void start();

signals:
    void started();
    void downloadProgress(qlonglong bytesReceived, qlonglong bytesTotal);
    void sslErrors(const QList<QSslError> &errors);
    void done(Tasking::DoneResult result);

private:
    QNetworkReply *sendRequest();
    bool isBodyCut() const;
    qint64 expectedLength() const;
    void handleFinished();
    void handleReplyDestroyed();

    QNetworkRequest m_request;
    QueryOperation m_operation = QueryOperation::Get;
    QByteArray m_writeData;
    QPointer<QNetworkAccessManager> m_manager;
    // Owned while the query runs, unless its manager destroys it first: that may happen on
    // another thread, once the query's thread no longer runs its loop to hear of it.
    QPointer<QNetworkReply> m_reply;
    // The last progress of the running reply, to tell a cut body from a complete one.
    qint64 m_bytesReceived = 0;
    qint64 m_bytesTotal = -1;
    bool m_redirected = false;
    bool m_finished = false; // done() was emitted for the running reply
};

using NetworkQueryTaskAdapter = SimpleTaskAdapter<NetworkQuery>;

} // namespace Tasking
