/*
 * Records each install or launch request as a string in m_calls and emits callsChanged on every
 * change, instead of doing the work. It forwards list changes to the AppListModel it was given and
 * answers the logo question with the real check.
 */
#include "coredouble.h"

#include "app_list_model.h"
#include "logo_check.h"

CoreDouble::CoreDouble(const QUrl &downloadBase, AppListModel *model, QObject *parent)
    : QObject(parent)
    , m_downloadBase(downloadBase)
    , m_model(model)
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

bool CoreDouble::canShowLogo(const QUrl &logo) const
{
    // Only the local path reaches the check. A URL that is not a file: URL becomes an empty path.
    return Launcher::Internal::isShowableLogo(logo.toLocalFile());
}

void CoreDouble::clearCalls()
{
    m_calls.clear();
    emit callsChanged();
}

void CoreDouble::markInstalled(const QString &slug)
{
    m_model->markInstalled(slug);
}

void CoreDouble::addCatalogueApp(const QString &slug, const QString &title)
{
    // The version is fixed at "1.0", and no installed version is given.
    m_model->addOrUpdateApp({{QStringLiteral("appSlug"), slug},
                             {QStringLiteral("appTitle"), title},
                             {QStringLiteral("appAvailableVersion"), QStringLiteral("1.0")}});
}

void CoreDouble::record(const QString &call)
{
    m_calls.append(call);
    emit callsChanged();
}
