#pragma once
// "Next station" and "previous station" over the catalogue, in the order the menus show the
// stations (depth first), for the media controls and keys. No Qt Widgets here.

#include "catalogue.h"

#include <QString>
#include <optional>
#include <vector>

namespace tavirel::stations {

class StationOrder
{
public:
    struct Station
    {
        QString caption; // as the catalogue holds it (what the menu puts with the address)
        QString address;
        bool operator==(const Station&) const = default;
    };

    StationOrder() = default;
    // Every station of the catalogue that has an address, in menu order.
    explicit StationOrder(const Catalogue& catalogue);
    explicit StationOrder(std::vector<Station> stations) : m_stations(std::move(stations)) {}

    const std::vector<Station>& stations() const { return m_stations; }
    bool isEmpty() const { return m_stations.empty(); }

    // The station after (before) the one playing, wrapping round at the ends. The current
    // station is found by its address; the caption picks among stations that share an
    // address (the catalogue has a few). An address that is no station here (one opened by
    // hand, or none yet) comes before the first station and after the last: next() is the
    // first station, previous() the last. None when there is no other station to go to.
    std::optional<Station> next(const QString& caption, const QString& address) const;
    std::optional<Station> previous(const QString& caption, const QString& address) const;

    // Where the station is in the order, -1 if the address is none of ours.
    int indexOf(const QString& caption, const QString& address) const;

private:
    std::optional<Station> step(const QString& caption, const QString& address, int by) const;

    std::vector<Station> m_stations;
};

} // namespace tavirel::stations
