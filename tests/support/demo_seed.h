#pragma once

#include <QString>

namespace dorlemix::test {

class FakePlatform;
class FakeServer;

// The account the demo data signs in with.
struct DemoAccount {
    QString email;
    QString password;
    QString name;
};
DemoAccount demoAccount();
// A second cashier of the same company (another shift, a conflict on a point).
DemoAccount secondDemoAccount();

// Fills the platform with one Russian demo company and data of every module:
// products with categories, units шт/кг/м (one in negative stock) and
// pictures served by the server, and the dry-cleaning price list among them;
// clients with cards and bonus points; sales (cash, card, mixed, a return),
// receiving, shipments, catalog orders and the period
// reports; carpet orders in every status (one picked up) with their staff,
// counterparties and salary journal; dry-cleaning orders in every status,
// two of them from carpet pickups (one itemised with lines to mark ready);
// a profile with every menu section, two accessible points of sale and one
// not, a subscription notice and an expired add-on; the CRM lookup and
// salary routes, "/updates/version.json" and the restaurant login page.
// The server must already be listening (absolute picture addresses name it).
// Shared by the demo server and the UI tests.
void seedDemoPlatform(FakePlatform &platform, FakeServer &server);

} // namespace dorlemix::test
