/*
 * Flattens the catalogue's stations that have an address into one list, in depth-first menu order;
 * next() and previous() both go through step(), which finds the playing station with indexOf() and
 * moves one place, wrapping round.
 */
#include "stationorder.h"

namespace tavirel::stations {

StationOrder::StationOrder(const Catalogue& catalogue)
{
    for (const Entry* e : catalogue.stations()) {
        // A station without an address is left out, so stepping never lands on an entry that plays
        // nothing.
        if (e->address)
            m_stations.push_back({e->caption, *e->address});
    }
}

int StationOrder::indexOf(const QString& caption, const QString& address) const
{
    // An empty address matches no station, so step() goes to the first or the last station.
    if (address.isEmpty())
        return -1;
    int byAddress = -1;
    for (int i = 0; i < int(m_stations.size()); ++i) {
        if (m_stations[i].address != address)
            continue;
        // An exact caption match wins at once; otherwise the first station with the address
        // counts. With A and B both at x, indexOf("C", x) is 0.
        if (m_stations[i].caption == caption)
            return i;
        if (byAddress < 0)
            byAddress = i;
    }
    return byAddress;
}

std::optional<StationOrder::Station> StationOrder::next(const QString& caption,
                                                        const QString& address) const
{
    return step(caption, address, 1);
}

std::optional<StationOrder::Station> StationOrder::previous(const QString& caption,
                                                            const QString& address) const
{
    return step(caption, address, -1);
}

std::optional<StationOrder::Station> StationOrder::step(const QString& caption,
                                                        const QString& address, int by) const
{
    const int count = int(m_stations.size());
    if (count == 0)
        return std::nullopt;
    const int current = indexOf(caption, address);
    if (current < 0)
        return m_stations[by > 0 ? 0 : count - 1];
    if (count == 1)
        return std::nullopt; // the only station is the one playing
    // Adding count keeps the left operand non-negative: with current 0, by -1 and count 5, this
    // gives 4, not -1.
    return m_stations[(current + by + count) % count];
}

} // namespace tavirel::stations
