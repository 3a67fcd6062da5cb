#include "coredouble.h"

CoreDouble::CoreDouble(const QUrl &downloadBase, QObject *parent)
    : QObject(parent)
    , m_downloadBase(downloadBase)
{
}

void CoreDouble::installApp(int index)
{
    record(QStringLiteral("install %1").arg(index));
}

void CoreDouble::launchApp(int index)
{
    record(QStringLiteral("launch %1").arg(index));
}

void CoreDouble::clearCalls()
{
    m_calls.clear();
    emit callsChanged();
}

void CoreDouble::record(const QString &call)
{
    m_calls.append(call);
    emit callsChanged();
}
