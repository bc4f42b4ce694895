/*
 * Returns the application id fixed at build time by TAVIREL_APP_ID.
 */
#include "resources.h"

namespace tavirel {

QString desktopAppId()
{
    return QStringLiteral(TAVIREL_APP_ID);
}

} // namespace tavirel
