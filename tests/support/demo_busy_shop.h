#pragma once

#include <QList>
#include <QString>

#include <utility>

namespace dorlemix::test {

class FakePlatform;
class FakeServer;

// The collections a shop fills over a year: catalog, clients, sales,
// receiving, shipments, catalog orders and the orders of both CRMs.
QList<std::pair<QString, QString>> busyShopCollections();

// The demo company after a year of trade: every collection of
// busyShopCollections() holds `rows` rows shaped like the demo's own (ids
// of their own, times spread over the year, Russian texts), the rest of the
// demo as seedDemoPlatform leaves it. Products carry picture addresses the
// server does not serve. The deletion check is answered through a set of the
// platform's ids, so checking every row stays quick at this size.
void seedBusyShop(FakePlatform &platform, FakeServer &server, int rows);

} // namespace dorlemix::test
