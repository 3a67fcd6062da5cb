#include "networkquery.h"

#include <QtCore/QDebug>
#include <QtCore/QPointer>
#include <QtNetwork/QNetworkAccessManager>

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
    disconnect(m_reply.get(), nullptr, this, nullptr);
    m_reply->abort();
    // The query may be destroyed from inside one of the reply's own signals; deleting the
    // reply here would free it under its emission.
    m_reply.release()->deleteLater();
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
    m_reply.reset(sendRequest());
    QNetworkReply *reply = m_reply.get();
    connect(reply, &QNetworkReply::downloadProgress, this, &NetworkQuery::downloadProgress);
    connect(reply, &QNetworkReply::sslErrors, this, &NetworkQuery::sslErrors);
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

void NetworkQuery::handleFinished()
{
    disconnect(m_reply.get(), &QNetworkReply::finished, this, nullptr);
    const QPointer<NetworkQuery> self(this);
    emit done(m_reply->error() == QNetworkReply::NoError ? DoneResult::Success : DoneResult::Error);
    if (!self)
        return; // destroyed by a receiver of done(); the destructor disposed of the reply
    m_reply.release()->deleteLater();
}

} // namespace Tasking
