// Next and previous station in menu order: wrapping, stations without an address skipped,
// shared addresses told apart by caption, addresses that are no station of ours.
#include "stations/catalogue.h"
#include "stations/stationorder.h"

#include <QTest>

using tavirel::stations::Catalogue;
using tavirel::stations::StationOrder;

namespace {

// Two groups, a nested one, two stations without an address and one address used twice.
const char* const Fixture = "组一\tga\n"
                            "  甲台 \tsa\thttp://a.example/live\n"
                            "  乙台\tsb\t-\n"
                            "  丙台\tsc\thttp://c.example/live\n"
                            "  子组\tgb\n"
                            "    丁台\tsd\tmms://d.example/fm\n"
                            "    戊台\tse\thttp://c.example/live\n"
                            "组二\tgc\n"
                            "  己台\tsf\t-\n";

// Parses the catalogue text and builds the order from it; a fixture that does not parse ends the
// whole run through qFatal instead of failing one test.
StationOrder orderOf(const char* text)
{
    QString error;
    const auto catalogue = Catalogue::parse(QString::fromUtf8(text), &error);
    if (!catalogue)
        qFatal("bad fixture: %s", qPrintable(error));
    return StationOrder(*catalogue);
}

} // namespace

class TestStationOrder : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Only the four stations with an address appear, in depth-first menu order through the nested
    // group: 乙台 and 己台 (address "-") are skipped, 甲台 keeps its trailing space as written, and the
    // shared address yields two separate entries.
    void stationsInMenuOrder()
    {
        const StationOrder order = orderOf(Fixture);
        const std::vector<StationOrder::Station> expected{
            {QStringLiteral("甲台 "), QStringLiteral("http://a.example/live")},
            {QStringLiteral("丙台"), QStringLiteral("http://c.example/live")},
            {QStringLiteral("丁台"), QStringLiteral("mms://d.example/fm")},
            {QStringLiteral("戊台"), QStringLiteral("http://c.example/live")}};
        QVERIFY(order.stations() == expected);
    }

    void step_data()
    {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("next");     // caption, empty: none
        QTest::addColumn<QString>("previous"); // caption, empty: none
        const QString a = QStringLiteral("http://a.example/live");
        const QString c = QStringLiteral("http://c.example/live");
        // The order these rows walk is 甲台 , 丙台, 丁台, 戊台, wrapping at both ends.
        const QString d = QStringLiteral("mms://d.example/fm");
        // 乙台 has no address and sits between 甲台 and 丙台.
        QTest::newRow("first, skips one without address")
            << QStringLiteral("甲台 ") << a << QStringLiteral("丙台") << QStringLiteral("戊台");
        QTest::newRow("into a nested group")
            << QStringLiteral("丙台") << c << QStringLiteral("丁台") << QStringLiteral("甲台 ");
        QTest::newRow("inside a nested group")
            << QStringLiteral("丁台") << d << QStringLiteral("戊台") << QStringLiteral("丙台");
        // 戊台 shares 丙台's address: its caption says which of the two plays.
        QTest::newRow("last wraps to first, shared address")
            << QStringLiteral("戊台") << c << QStringLiteral("甲台 ") << QStringLiteral("丁台");
        // With no caption, a shared address resolves to its first holder, 丙台, so next is 丁台 and
        // previous is 甲台 .
        QTest::newRow("shared address, caption unknown: first holder")
            << QString() << c << QStringLiteral("丁台") << QStringLiteral("甲台 ");
        // The caption "甲台" matches no entry, but address a belongs to one station only, so the
        // address alone places it.
        QTest::newRow("address without the caption's trailing space")
            << QStringLiteral("甲台") << a << QStringLiteral("丙台") << QStringLiteral("戊台");
        // When the current station cannot be placed, next falls back to the first station and
        // previous to the last, as in this row and the three after it.
        QTest::newRow("address opened by hand")
            << QString() << QStringLiteral("http://elsewhere.example/x") << QStringLiteral("甲台 ")
            << QStringLiteral("戊台");
        QTest::newRow("nothing played yet")
            << QString() << QString() << QStringLiteral("甲台 ") << QStringLiteral("戊台");
        QTest::newRow("caption of ours, address not")
            << QStringLiteral("丁台") << QStringLiteral("mms://d.example/other")
            << QStringLiteral("甲台 ") << QStringLiteral("戊台");
        QTest::newRow("address differs in case only")
            << QStringLiteral("丁台") << QStringLiteral("MMS://d.example/fm")
            << QStringLiteral("甲台 ") << QStringLiteral("戊台");
    }

    void step()
    {
        QFETCH(QString, caption);
        QFETCH(QString, address);
        QFETCH(QString, next);
        QFETCH(QString, previous);
        const StationOrder order = orderOf(Fixture);
        const auto n = order.next(caption, address);
        const auto p = order.previous(caption, address);
        QCOMPARE(n ? n->caption : QString(), next);
        QCOMPARE(p ? p->caption : QString(), previous);
        // What comes back is a station of the order, address and caption together.
        QVERIFY(n && order.indexOf(n->caption, n->address) >= 0);
        QCOMPARE(order.stations()[order.indexOf(n->caption, n->address)], *n);
    }

    // The next column holds an address, and previous is expected to equal it, since with one or
    // two stations both directions reach the same one.
    void fewStations_data()
    {
        QTest::addColumn<QString>("catalogue");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("next"); // address, empty: none
        // The only station is already playing, so there is nowhere to step.
        QTest::newRow("one station, playing")
            << QStringLiteral("组\tg\n  唯一\ts\thttp://only.example/\n")
            << QStringLiteral("http://only.example/") << QString();
        // Playing an address outside the catalogue still steps to the one station.
        QTest::newRow("one station, another address playing")
            << QStringLiteral("组\tg\n  唯一\ts\thttp://only.example/\n")
            << QStringLiteral("http://x.example/") << QStringLiteral("http://only.example/");
        QTest::newRow("no station has an address")
            << QStringLiteral("组\tg\n  无\ts\t-\n") << QStringLiteral("http://x.example/")
            << QString();
        QTest::newRow("two stations wrap both ways")
            << QStringLiteral("组\tg\n  一\ts1\thttp://1.example/\n  二\ts2\thttp://2.example/\n")
            << QStringLiteral("http://2.example/") << QStringLiteral("http://1.example/");
    }

    void fewStations()
    {
        QFETCH(QString, catalogue);
        QFETCH(QString, address);
        QFETCH(QString, next);
        const StationOrder order = orderOf(catalogue.toUtf8().constData());
        // An empty caption leaves the address as the only way to place the current station.
        const auto n = order.next({}, address);
        const auto p = order.previous({}, address);
        QCOMPARE(n ? n->address : QString(), next);
        // With at most two stations, previous and next are the same one.
        QCOMPARE(p ? p->address : QString(), next);
    }

    // Runs the same rules over the built-in catalogue: the order must hold exactly the stations
    // whose address is set, and walking it must form a single cycle.
    void builtInCatalogue()
    {
        const Catalogue& catalogue = Catalogue::builtIn();
        const StationOrder order(catalogue);
        int withAddress = 0;
        int without = 0;
        for (const auto* e : catalogue.stations())
            ++(e->address ? withAddress : without);
        QVERIFY(without > 0); // the skipping is exercised on the real data too
        QCOMPARE(int(order.stations().size()), withAddress);
        // Walking next() from the first station visits every station once and comes back.
        const StationOrder::Station first = order.stations().front();
        StationOrder::Station at = first;
        // Each step from station i - 1 must land on station i; after withAddress - 1 steps, at is
        // the last station.
        for (int i = 1; i < withAddress; ++i) {
            const auto n = order.next(at.caption, at.address);
            QVERIFY(n);
            QCOMPARE(*n, order.stations()[i]);
            at = *n;
        }
        // Closes the cycle: next from the last station is the first, and previous from the first
        // is the last.
        QCOMPARE(*order.next(at.caption, at.address), first);
        QCOMPARE(*order.previous(first.caption, first.address), at);
    }
};

QTEST_GUILESS_MAIN(TestStationOrder)
#include "tst_stationorder.moc"
