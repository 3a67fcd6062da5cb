#include "networkquery.h"

#include "tasktree_p.h"

#include <QtCore/QDebug>

namespace Tasking {

NetworkQuery::NetworkQuery()
{
    // Lets sslErrors() also travel through queued connections.
    qRegisterMetaType<QList<QSslError>>();
}

NetworkQuery::~NetworkQuery()
{
    if (!m_reply)
        return;
    // Also cuts connections that others made with this query as context.
    disconnect(m_reply, nullptr, this, nullptr);
    m_reply->abort();
    // The query may be destroyed from inside one of the reply's own signals; deleting the
    // reply here would free it under its emission.
    Internal::deleteLaterOrNow(m_reply);
}

void NetworkQuery::start()
{
    if (m_reply) {
        qWarning("The NetworkQuery is already running. Ignoring the call to start().");
        return;
    }
    if (!m_manager) {
        qWarning("Can't start the NetworkQuery without the QNetworkAccessManager. "
                 "Stopping with an error.");
        emit done(DoneResult::Error);
        return;
    }
    m_reply = sendRequest();
    QNetworkReply *reply = m_reply;
    m_bytesReceived = 0;
    m_bytesTotal = -1;
    m_redirected = false;
    m_finished = false;
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this](qint64 bytesReceived, qint64 bytesTotal) {
                m_bytesReceived = bytesReceived;
                m_bytesTotal = bytesTotal;
                emit downloadProgress(bytesReceived, bytesTotal);
            });
    connect(reply, &QNetworkReply::sslErrors, this, &NetworkQuery::sslErrors);
    connect(reply, &QNetworkReply::redirected, this, [this] { m_redirected = true; });
    // The outcome is decided at finished(); a single-shot connection listens to the first error
    // only and leaves other listeners of the reply that use this query as context alone.
    connect(
        reply, &QNetworkReply::errorOccurred, this,
        [reply](QNetworkReply::NetworkError error) {
            qDebug() << "Network request for" << reply->url().toDisplayString()
                     << "failed:" << error;
        },
        Qt::SingleShotConnection);
    connect(reply, &QNetworkReply::finished, this, &NetworkQuery::handleFinished);
    // A manager destroyed meanwhile deletes its replies without finishing them. Cut as the reply
    // is let go of.
    connect(reply, &QObject::destroyed, this, &NetworkQuery::handleReplyDestroyed);
    if (reply->isRunning())
        emit started();
}

QNetworkReply *NetworkQuery::sendRequest()
{
    switch (m_operation) {
    case QueryOperation::Put:
        return m_manager->put(m_request, m_writeData);
    case QueryOperation::Post:
        return m_manager->post(m_request, m_writeData);
    case QueryOperation::DeleteResource:
        return m_manager->deleteResource(m_request);
    case QueryOperation::Get:
        break;
    }
    return m_manager->get(m_request);
}

// A 304 may announce the length of the representation it stands for; neither it nor a 204 ever
// carries a body.
static bool isAnswerWithoutBody(const QNetworkReply &reply)
{
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status == 204 || status == 304;
}

// The network stack may take a connection closed early for the end of the body and report no
// error; a body shorter than its announced length must not pass for a complete one.
bool NetworkQuery::isBodyCut() const
{
    const qint64 expected = expectedLength();
    if (expected < 0 || m_bytesReceived >= expected || isAnswerWithoutBody(*m_reply))
        return false;
    qWarning().noquote() << "Network reply for" << m_reply->url().toDisplayString() << "ended after"
                         << m_bytesReceived << "of" << expected << "bytes.";
    return true;
}

// After a redirect Qt 6.4 may report the length of the redirect's page as the total, and may keep
// the redirect's headers ahead of the final answer's (a Location among them): the final answer's
// length is then the last of several, and unknown where it is the only one.
qint64 NetworkQuery::expectedLength() const
{
    if (!m_redirected)
        return m_bytesTotal;
    const QList<QByteArray> lengths = m_reply->rawHeader("Content-Length").split(',');
    if (m_reply->hasRawHeader("Location") && lengths.size() < 2)
        return -1;
    bool valid = false;
    const qint64 length = lengths.last().trimmed().toLongLong(&valid);
    return valid ? length : -1;
}

void NetworkQuery::handleFinished()
{
    disconnect(m_reply, &QNetworkReply::finished, this, nullptr);
    m_finished = true;
    const QPointer<NetworkQuery> self(this);
    const QPointer<QNetworkReply> reply = m_reply;
    emit done(m_reply->error() == QNetworkReply::NoError && !isBodyCut() ? DoneResult::Success
                                                                         : DoneResult::Error);
    // Destroyed by a receiver of done(), the query disposed of the reply itself; a receiver that
    // destroyed the manager took the reply with it.
    if (!self || !reply || m_reply != reply)
        return;
    // Its deletion, later, is no news to a run started meanwhile.
    disconnect(reply, &QObject::destroyed, this, nullptr);
    std::exchange(m_reply, nullptr)->deleteLater();
}

// Before the reply finished, the run ends as one without a manager would: with an error and no
// reply. After it, done() was emitted already and its receivers destroyed the manager.
void NetworkQuery::handleReplyDestroyed()
{
    if (m_finished)
        return;
    qWarning("The QNetworkAccessManager of a running NetworkQuery was destroyed. Stopping with an "
             "error.");
    emit done(DoneResult::Error);
}

} // namespace Tasking
