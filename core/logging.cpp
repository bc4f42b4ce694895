/*
 * Defines the five logging categories declared in the header; each shows info messages and above
 * by default.
 */
#include "core/logging.h"

Q_LOGGING_CATEGORY(lcApp, "tavirel.app", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTray, "tavirel.tray", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPlayer, "tavirel.player", QtInfoMsg)
Q_LOGGING_CATEGORY(lcBrowser, "tavirel.browser", QtInfoMsg)
Q_LOGGING_CATEGORY(lcMedia, "tavirel.media", QtInfoMsg)
