#pragma once

#include "scratch_file.h"

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>

QT_BEGIN_NAMESPACE
class QDir;
class QNetworkReply;
QT_END_NAMESPACE

namespace Tasking {
class NetworkQuery;
enum class DoneWith;
} // namespace Tasking

namespace Launcher::Internal {

// Takes the body of one network query as it arrives, into memory up to a limit or into a new file
// of a folder, so that what a server sends never piles up in memory. It gives the transfer up
// when the server sends more than the limit, more than it announced, or less than 1 KiB in
// 30 s. A child of its query, it ends with the query and removes a file it still holds.
class BodyTransfer : public QObject
{
    Q_OBJECT

public:
    static BodyTransfer *intoMemory(Tasking::NetworkQuery &query, qint64 maxSize);
    // Null, after a warning, when no file can be created in folder.
    static BodyTransfer *intoFile(Tasking::NetworkQuery &query, const QDir &folder);
    static BodyTransfer *of(const Tasking::NetworkQuery &query);

    ~BodyTransfer() override;

    // Called in the query's done handler: whether the whole body arrived. Anything less is
    // discarded.
    bool finish(Tasking::DoneWith result);
    QByteArray takeBody();
    ScratchFile takeFile();
    // Why the transfer was given up; empty while it was not.
    QString failure() const { return m_failure; }
    // The failure, or else the reply's own error.
    QString errorString() const;

private:
    explicit BodyTransfer(Tasking::NetworkQuery &query);

    void attach(QNetworkReply *reply);
    void takeAvailable();
    bool appendToBody(qint64 available);
    bool writeToFile(qint64 available);
    void checkProgress();
    void giveUp(const QString &reason);
    void discard();

    QPointer<QNetworkReply> m_reply;
    QTimer m_progressCheck;
    qint64 m_maxSize = -1;
    qint64 m_received = 0;
    qint64 m_receivedAtLastCheck = 0;
    QByteArray m_body;
    QFile m_file;
    ScratchFile m_scratchFile;
    std::unique_ptr<char[]> m_chunk;
    QString m_failure;
};

} // namespace Launcher::Internal
