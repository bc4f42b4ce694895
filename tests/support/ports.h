#pragma once
// Loopback ports for tests.

#include <QtGlobal>

namespace tavirel::test {

// A port on 127.0.0.1 where nothing listens (connections are refused).
quint16 refusedPort();

} // namespace tavirel::test
