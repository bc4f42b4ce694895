#pragma once
// Fixed page addresses. Hosts are under the reserved .example domain; a distributor puts
// its real servers in here (and in stations/stations.txt).

#include <QString>

namespace tavirel {

inline QString advertisementAddress()
{
    return QStringLiteral("http://www.tavirel.example/ad/fmad.html");
}

} // namespace tavirel
