#include "body_transfer.h"

#include "tasking/networkquery.h"

#include <QDebug>
#include <QDir>
#include <QNetworkReply>
#include <QRandomGenerator>

namespace {

// Qt's network thread stops reading the socket while this much is unread, which bounds what
// one transfer holds in memory whatever the server sends.
constexpr qint64 s_replyBufferSize = 256 * 1024;
constexpr qint64 s_chunkSize = 64 * 1024;
// A server that keeps a transfer alive with a trickle must not hold a run forever.
constexpr int s_progressWindowMs = 30000;
constexpr qint64 s_minimumBytesPerWindow = 1024;

QString partFileName()
{
    return QStringLiteral(".part-%1")
        .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

QString urlOf(const QNetworkReply *reply)
{
    return reply ? reply->url().toDisplayString() : QString();
}

} // namespace

namespace Launcher::Internal {

using namespace Tasking;

BodyTransfer::BodyTransfer(NetworkQuery &query)
    : QObject(&query)
{
    m_progressCheck.setInterval(s_progressWindowMs);
    connect(&m_progressCheck, &QTimer::timeout, this, &BodyTransfer::checkProgress);
    connect(&query, &NetworkQuery::started, this, [this, &query] { attach(query.networkReply()); });
}

BodyTransfer::~BodyTransfer()
{
    discard();
}

BodyTransfer *BodyTransfer::intoMemory(NetworkQuery &query, qint64 maxSize)
{
    auto *transfer = new BodyTransfer(query);
    transfer->m_maxSize = maxSize;
    return transfer;
}

BodyTransfer *BodyTransfer::intoFile(NetworkQuery &query, const QDir &folder)
{
    auto *transfer = new BodyTransfer(query);
    transfer->m_file.setFileName(folder.absoluteFilePath(partFileName()));
    if (!transfer->m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        qWarning().noquote() << "Cannot create a file in" << folder.absolutePath() << ":"
                             << transfer->m_file.errorString();
        delete transfer;
        return nullptr;
    }
    transfer->m_scratchFile = ScratchFile(transfer->m_file.fileName());
    return transfer;
}

BodyTransfer *BodyTransfer::of(const NetworkQuery &query)
{
    return query.findChild<BodyTransfer *>(QString(), Qt::FindDirectChildrenOnly);
}

bool BodyTransfer::finish(DoneWith result)
{
    m_progressCheck.stop();
    if (result == DoneWith::Success && m_failure.isEmpty())
        takeAvailable();
    if (result != DoneWith::Success || !m_failure.isEmpty()) {
        discard();
        return false;
    }
    m_file.close();
    return true;
}

QByteArray BodyTransfer::takeBody()
{
    return std::exchange(m_body, {});
}

ScratchFile BodyTransfer::takeFile()
{
    m_file.close();
    return std::move(m_scratchFile);
}

QString BodyTransfer::errorString() const
{
    if (!m_failure.isEmpty() || !m_reply)
        return m_failure;
    return m_reply->errorString();
}

void BodyTransfer::attach(QNetworkReply *reply)
{
    m_reply = reply;
    reply->setReadBufferSize(s_replyBufferSize);
    connect(reply, &QNetworkReply::readyRead, this, &BodyTransfer::takeAvailable);
    m_progressCheck.start();
}

void BodyTransfer::takeAvailable()
{
    while (m_reply && m_failure.isEmpty()) {
        const qint64 available = m_reply->bytesAvailable();
        if (available <= 0)
            return;
        if (m_maxSize >= 0 && m_received + available > m_maxSize) {
            giveUp(QStringLiteral("it is larger than %1 bytes").arg(m_maxSize));
            return;
        }
        // The network layer cuts a body at its length, except where the server also sends it
        // in chunks; a decoded body comes without a length.
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && m_received + available > length.toLongLong()) {
            giveUp(QStringLiteral("it is longer than its Content-Length of %1 bytes")
                       .arg(length.toLongLong()));
            return;
        }
        if (!(m_file.isOpen() ? writeToFile(available) : appendToBody(available)))
            return;
    }
}

bool BodyTransfer::appendToBody(qint64 available)
{
    const qsizetype oldSize = m_body.size();
    m_body.resize(oldSize + available);
    const qint64 read = m_reply->read(m_body.data() + oldSize, available);
    m_body.resize(oldSize + qMax<qint64>(read, 0));
    m_received += qMax<qint64>(read, 0);
    return read > 0;
}

bool BodyTransfer::writeToFile(qint64 available)
{
    if (!m_chunk)
        m_chunk = std::make_unique<char[]>(s_chunkSize);
    const qint64 read = m_reply->read(m_chunk.get(), qMin(available, s_chunkSize));
    if (read <= 0)
        return false;
    m_received += read;
    if (m_file.write(m_chunk.get(), read) != read) {
        giveUp(QStringLiteral("cannot write %1: %2").arg(m_file.fileName(), m_file.errorString()));
        return false;
    }
    return true;
}

void BodyTransfer::checkProgress()
{
    if (m_received - m_receivedAtLastCheck < s_minimumBytesPerWindow) {
        giveUp(QStringLiteral("less than %1 bytes arrived in %2 s")
                   .arg(s_minimumBytesPerWindow)
                   .arg(s_progressWindowMs / 1000));
        return;
    }
    m_receivedAtLastCheck = m_received;
}

void BodyTransfer::giveUp(const QString &reason)
{
    if (!m_failure.isEmpty())
        return;
    m_failure = reason;
    qWarning().noquote() << "Giving up the download of" << urlOf(m_reply) << ":" << reason;
    m_progressCheck.stop();
    discard();
    // Not from inside the reply's own signal: its end would run the rest of the recipe there.
    if (m_reply)
        QMetaObject::invokeMethod(m_reply, &QNetworkReply::abort, Qt::QueuedConnection);
}

void BodyTransfer::discard()
{
    m_body.clear();
    m_file.close();
    m_scratchFile = ScratchFile();
}

} // namespace Launcher::Internal
