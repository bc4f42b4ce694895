#pragma once
#include <QLoggingCategory>

// One category per subsystem, e.g. QT_LOGGING_RULES="tavirel.player.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcApp)
Q_DECLARE_LOGGING_CATEGORY(lcTray)
Q_DECLARE_LOGGING_CATEGORY(lcPlayer)
Q_DECLARE_LOGGING_CATEGORY(lcBrowser)
Q_DECLARE_LOGGING_CATEGORY(lcMedia) // media controls: the session bus service, media keys
