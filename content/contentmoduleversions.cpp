#include <QtQml/qqml.h>

// Qt 6.4's type registrar registers the module at 254.0 only; registering
// 254.254 as well lets imports of any later minor version of 254 resolve.
static void registerContentModuleVersions()
{
    qmlRegisterModule("content", 254, 254);
}
Q_CONSTRUCTOR_FUNCTION(registerContentModuleVersions)
