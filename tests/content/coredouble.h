#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>

class AppListModel;

// Stands in for the launcher core on the screens: records what they ask of it.
class CoreDouble : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QUrl downloadBase READ downloadBase CONSTANT)
    Q_PROPERTY(QStringList calls READ calls NOTIFY callsChanged)

public:
    CoreDouble(const QUrl &downloadBase, AppListModel *model, QObject *parent = nullptr);

    QUrl downloadBase() const { return m_downloadBase; }
    // Each call as "install <index>" or "launch <index>", oldest first.
    QStringList calls() const { return m_calls; }

    Q_INVOKABLE void installApp(int index);
    Q_INVOKABLE void launchApp(int index);
    // As the real core decides it.
    Q_INVOKABLE bool canShowLogo(const QUrl &logo) const;
    Q_INVOKABLE void clearCalls();
    // What the real core does to the list when an installation ends.
    Q_INVOKABLE void markInstalled(const QString &slug);
    // What a catalogue run does to the list for a record it has not seen yet.
    Q_INVOKABLE void addCatalogueApp(const QString &slug, const QString &title);

signals:
    void installationCompleted();
    void callsChanged();

private:
    void record(const QString &call);

    QUrl m_downloadBase;
    AppListModel *m_model = nullptr;
    QStringList m_calls;
};
