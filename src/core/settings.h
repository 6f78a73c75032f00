#pragma once

#include <QString>

namespace dorlemix::settings {

// Addresses fixed at build time (CMake cache variables DORLEMIX_SITE_ADDRESS
// and DORLEMIX_API_ADDRESS). The client reads no command line, environment
// variable or configuration file; tests hand their own addresses to the
// constructors instead.

// Scheme and host of the service's web site, without a trailing "/".
QString siteAddress();
// The API script; the site followed by "/api/app/index.php" unless set.
QString apiAddress();
// The folder of the box files and the product pictures: the build setting
// DORLEMIX_STORAGE_HOME, else the user's documents folder.
QString storageHome();
// The folder of the device key that seals secrets: "app-data" under a
// configured storage home, else the application's data folder.
QString appDataHome();
// "/ping.php" on the site.
QString siteProbeAddress(const QString &site = siteAddress());
// The API script followed by "?route=health".
QString apiHealthAddress(const QString &api = apiAddress());
// The update manifest: "/updates/version.json" on the site.
QString updateManifestAddress(const QString &site = siteAddress());

// The running application's version, the project version of the build
// (CMake's project(... VERSION ...)); every place that shows or compares it
// reads it here.
QString appVersion();
// The subject name the code signature of a downloaded installer must carry
// (CMake cache variable DORLEMIX_UPDATE_PUBLISHER); empty accepts any signer
// the system trusts.
QString updatePublisher();

} // namespace dorlemix::settings
