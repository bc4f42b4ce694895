#pragma once
// Runs a test binary in a private mount namespace whose /etc/resolv.conf points at a
// resolver of the test's own on 127.0.0.x, so that no name lookup leaves the machine, and
// whose /etc/hosts is the machine's with one name of the test's added (hostsName).
// Call first thing in main(): outside the namespace it re-executes the binary inside one
// (and does not return); inside, or where no namespace can be made, it returns.

#include <QString>

namespace tavirel::test {

struct DnsNamespace
{
    bool inside = false; // true: lookups go to `resolver`
    QString resolver;    // 127.0.0.x, where the test starts its "dns" ScriptServer on port 53
    QString skipReason;  // why not, when !inside
    // A name that only the namespace's /etc/hosts knows: 127.0.0.1 and ::1.
    static constexpr const char* hostsName = "hostsfile.tavirel.test";
};

DnsNamespace enterDnsNamespace(int argc, char** argv);

} // namespace tavirel::test

// main() of a player test that runs in the namespace: `ns` (a DnsNamespace) receives the
// outcome before the QApplication exists. Lookups that never return keep their teardown
// threads; at the end the test waits a moment for them and then ends like the program does.
#define TAVIREL_DNS_NAMESPACE_TEST_MAIN(TestObject, ns)                                            \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        ns = tavirel::test::enterDnsNamespace(argc, argv);                                         \
        int rc = 0;                                                                                \
        {                                                                                          \
            QApplication app(argc, argv);                                                          \
            TestObject tc;                                                                         \
            QTEST_SET_MAIN_SOURCE_PATH                                                             \
            rc = QTest::qExec(&tc, argc, argv);                                                    \
        }                                                                                          \
        if (!tavirel::RadioPlayer::waitForTeardown(500))                                           \
            _exit(rc);                                                                             \
        return rc;                                                                                 \
    }
