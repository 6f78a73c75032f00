/*
 * Checks how a product row and a site address become one image address, and how the site address
 * is found when none is set. The first test runs rows through resolveProductImageUrl; the second
 * calls detail::siteOrigin directly with the addresses it may fall back to.
 */
#include "utils/product_image_url.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace dorlemix;

namespace {
QJsonObject obj(const char *json) { return QJsonDocument::fromJson(json).object(); }
} // namespace

TEST(ResolveProductImageUrl, Table)
{
    struct Case {
        const char *row;
        QString site;
        QString expected;
    };
    const Case cases[] = {
        {R"({"image_local_path":"/pics/1_x.jpg","image_url":"http://a/b.jpg"})", "https://s", "/pics/1_x.jpg"},
        {R"({"image_url":"https://cdn/x.png"})", "https://s", "https://cdn/x.png"},
        {R"({"image_url":"http://cdn/x.png"})", "", "http://cdn/x.png"},
        {R"({"image_url":"  /uploads/x.png  "})", "https://s//", "https://s/uploads/x.png"},
        {R"({"image_url":"uploads/x.png"})", "https://s/shop/", "https://s/shop/uploads/x.png"},
        {R"({"image_url":"","image":"https://cdn/y.png"})", "https://s", "https://cdn/y.png"},
        {R"({"image_url":null,"image":"y.png"})", "https://s", "https://s/y.png"},
        {R"({"image_url":"  ","image":null})", "https://s", ""},
        {R"({"id":1})", "https://s", ""},
        {R"({"image_local_path":null,"image_url":"ftp://x/y"})", "https://s", "https://s/ftp://x/y"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(resolveProductImageUrl(obj(c.row), c.site), c.expected) << c.row;
}

TEST(ResolveProductImageUrl, BlankSiteFallsBackToTheApiScriptHost)
{
    // Only scheme and host survive: port 8443 and the script path are dropped.
    EXPECT_EQ(detail::siteOrigin("  ", "https://api.example.org:8443/api/app/index.php", "https://web"),
              "https://api.example.org");
    EXPECT_EQ(detail::siteOrigin("", "not a url", "https://web"), "https://web");
    EXPECT_EQ(detail::siteOrigin(" https://s/// ", "https://api", "https://web"), "https://s");
    EXPECT_FALSE(detail::siteOrigin("").isEmpty());
}
