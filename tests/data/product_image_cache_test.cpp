/*
 * Runs the picture cache against a local fake web server and a temporary folder, and checks which
 * files appear on disk, which requests are made and which products come back carrying
 * image_local_path. The fixture points the one shared cache instance at the test's folder, and
 * each test then scripts replies on the server or plants files by hand before asking the cache.
 * Answers are awaited with syncWait, so the checks run after the work has ended. Since the cache
 * outlives a test, its folder, size limit and timeout must be set again before each one.
 */
#include "data/local/product_image_cache.h"

#include "data/local/pull_merge.h"
#include "support/fake_server.h"
#include "support/sync_wait.h"
#include "support/temp_dir.h"

#include <QFile>
#include <QJsonArray>
#include <gtest/gtest.h>

using namespace dorlemix;
using namespace dorlemix::test;
using namespace std::chrono_literals;

namespace {

const QByteArray Jpeg = QByteArrayLiteral("\xff\xd8\xff\xe0 picture bytes");

// instance() hands out one object for the whole process, so whatever a test changes on it would
// still hold in the next test. SetUp therefore puts back the folder, the size limit and the
// timeout, which lets a test lower them freely.
class ProductImageCacheTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_TRUE(server.listen());
        cache().setDocumentsDirectory(path());
        cache().setMaxPictureBytes(ProductImageCache::DefaultMaxPictureBytes);
        cache().setDownloadTimeout(20s);
    }
    void TearDown() override
    {
        cache().setDocumentsDirectory(QString());
        cache().setDownloadTimeout(20s);
    }

    static ProductImageCache &cache() { return ProductImageCache::instance(); }
    QString folder() const { return filePath("product_images"); }
    // Builds the expected path with the cache's own naming function, so the tests below check
    // which file is used, not how it is named. The naming itself is fixed by literal names in
    // ProductImageFileName.
    QString picturePath(const QString &id, const QString &address) const
    {
        return folder() + u'/' + ProductImageCache::fileName(id, address);
    }
    QList<QJsonObject> cacheAll(const QList<QJsonObject> &products)
    {
        return syncWait(cache().cacheProducts(products, server.siteAddress()));
    }
    // Hidden entries are listed too, so a leftover temporary file with a leading dot would show up
    // in the counts. A folder that does not exist gives an empty list, just like an empty one.
    QStringList folderEntries() const
    {
        return QDir(folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    }

    FakeServer server;
};

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

} // namespace

TEST(ProductImageFileName, IdThenUrlSafeBase64WithoutPadding)
{
    EXPECT_EQ(ProductImageCache::fileName("12", "https://s/a.jpg"), "12_aHR0cHM6Ly9zL2EuanBn.jpg");
    EXPECT_EQ(ProductImageCache::fileName("7", "http://s/?" "?>"), "7_aHR0cDovL3MvPz8-.jpg");
    for (const char *bad : {"", "../x", "a/b", "a\\b", "c:d", "x*", "q?", "<", "|", "\"", "tab\t"})
        EXPECT_FALSE(ProductImageCache::isSafeProductId(QString::fromLatin1(bad))) << bad;
    // local:1x sits among the accepted ids but is expected to be refused: the colon rules it out,
    // so the comparison turns the expectation round for that one entry.
    for (const char *good : {"1", "abc-DEF_9", "local:1x"})
        EXPECT_EQ(ProductImageCache::isSafeProductId(QString::fromLatin1(good)), QByteArray(good) != "local:1x") << good;
}

TEST_F(ProductImageCacheTest, DownloadsMissingPicturesOnceAndSkipsThoseThatCannotBeHad)
{
    server.onPath("/img/1.jpg", FakeReply::bytes(Jpeg, "image/jpeg"));
    server.onPath("/img/2.png", FakeReply::bytes("png", "image/png"));
    server.onPath("/img/missing.jpg", FakeReply::empty(404));
    server.onPath("/img/empty.jpg", FakeReply::empty(200));
    const QString site = server.siteAddress();
    const QList<QJsonObject> products = {
        {{"id", 1}, {"image_url", "/img/1.jpg"}},
        {{"id", "2"}, {"image_url", ""}, {"image", site + "/img/2.png"}},
        {{"id", 3}, {"image_url", "img/missing.jpg"}},
        {{"id", 4}, {"image_url", "/img/empty.jpg"}},
        {{"id", 5}},
        {{"image_url", "/img/1.jpg"}},
        {{"id", 6}, {"image_url", "/img/1.jpg"}}, // same address, a file of its own
    };

    const QList<QJsonObject> out = cacheAll(products);
    ASSERT_EQ(out.size(), products.size());
    EXPECT_EQ(out[0].value("image_local_path").toString(), picturePath("1", site + "/img/1.jpg"));
    EXPECT_EQ(readFile(picturePath("1", site + "/img/1.jpg")), Jpeg);
    EXPECT_EQ(readFile(out[1].value("image_local_path").toString()), "png");
    EXPECT_EQ(out[6].value("image_local_path").toString(), picturePath("6", site + "/img/1.jpg"));
    for (int i : {2, 3, 4, 5})
        EXPECT_FALSE(out[i].contains("image_local_path")) << i;
    EXPECT_EQ(folderEntries().size(), 3);
    // Products 1 and 6 share an address, yet the id is part of the file name, so each needs its
    // own file and its own request.
    EXPECT_EQ(server.countPath("/img/1.jpg"), 2);

    // Cached pictures cost no request; a product that already names its file is left alone.
    server.clearRequests();
    const QList<QJsonObject> again = cacheAll(products);
    EXPECT_EQ(again[0].value("image_local_path"), out[0].value("image_local_path"));
    EXPECT_EQ(server.countPath("/img/1.jpg"), 0);
    EXPECT_EQ(server.countPath("/img/2.png"), 0);
    cacheAll(out);
    EXPECT_EQ(server.countPath("/img/1.jpg"), 0);
}

TEST_F(ProductImageCacheTest, OversizedOrLateRepliesAreNotStored)
{
    cache().setMaxPictureBytes(1000);
    server.onPath("/big.jpg", FakeReply::bytes(QByteArray(5000, 'x'), "image/jpeg"));
    server.onPath("/slow.jpg", FakeReply::bytes(Jpeg, "image/jpeg").delayed(1500ms));
    server.onPath("/ok.jpg", FakeReply::bytes(Jpeg, "image/jpeg"));
    // The slow reply waits 1500 ms against a limit of 300 ms, and the big one has 5000 bytes
    // against 1000. The 18 bytes of ok.jpg pass both limits, which shows that two failures leave
    // the third product alone.
    cache().setDownloadTimeout(300ms);
    const QList<QJsonObject> out = cacheAll({{{"id", 1}, {"image_url", "/big.jpg"}},
                                              {{"id", 2}, {"image_url", "/slow.jpg"}},
                                              {{"id", 3}, {"image_url", "/ok.jpg"}}});
    EXPECT_FALSE(out[0].contains("image_local_path"));
    EXPECT_FALSE(out[1].contains("image_local_path"));
    EXPECT_TRUE(out[2].contains("image_local_path"));
    EXPECT_EQ(folderEntries(), QStringList{ProductImageCache::fileName("3", server.siteAddress() + "/ok.jpg")});
}

TEST_F(ProductImageCacheTest, HostileIdsNeverBecomeFileNames)
{
    server.setFallback([](const RecordedRequest &) { return FakeReply::bytes(Jpeg, "image/jpeg"); });
    const QList<QJsonObject> out = cacheAll({{{"id", "../x"}, {"image_url", "/p.jpg"}},
                                              {{"id", "a/b"}, {"image_url", "/p.jpg"}},
                                              {{"id", "..\\y"}, {"image_url", "/p.jpg"}}});
    for (const QJsonObject &p : out)
        EXPECT_FALSE(p.contains("image_local_path"));
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(folderEntries().isEmpty());
    // Joined to the folder, ../x would have landed one level up, so the parent must hold nothing
    // but the picture folder.
    EXPECT_EQ(dir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"product_images"});
    EXPECT_FALSE(syncWait(cache().localPathFor("../x", QString("/p.jpg"))).has_value());
}

TEST_F(ProductImageCacheTest, LocalPathForPrefersTheExactFileAndNeverAnswersAnotherProduct)
{
    const QString folderPath = syncWait(cache().cacheDir());
    const QString a = "https://s/a.jpg", b = "https://s/b.jpg";
    writeFile(picturePath("1", a), "A");
    writeFile(picturePath("1", b), "B");
    // This name also begins with 1_, and the URL form of base64 uses the underscore itself, so
    // neither the prefix nor the alphabet separates product 1_2 from product 1.
    writeFile(picturePath("1_2", a), "other product");
    writeFile(picturePath("9", a), "");                          // torn by an older version
    writeFile(picturePath("8", a) + ".Ab12Cd", "partial");       // a write that never finished
    // The exclamation mark is outside the base64 alphabet, so no address can be read from this
    // name and the file belongs to no product.
    writeFile(folderPath + "/5_notbase64!.jpg", "foreign");

    EXPECT_EQ(syncWait(cache().localPathFor("1", b)), picturePath("1", b));
    EXPECT_EQ(syncWait(cache().localPathFor("1", a)), picturePath("1", a));
    // A relative address misses the exact name; the file whose address ends with it wins.
    EXPECT_EQ(syncWait(cache().localPathFor("1", QString("/b.jpg"))), picturePath("1", b));
    EXPECT_TRUE(syncWait(cache().localPathFor("1", std::nullopt)).has_value());
    EXPECT_EQ(syncWait(cache().localPathFor("1_2", std::nullopt)), picturePath("1_2", a));
    EXPECT_FALSE(syncWait(cache().localPathFor("9", a)).has_value());
    EXPECT_FALSE(syncWait(cache().localPathFor("8", a)).has_value());
    EXPECT_FALSE(syncWait(cache().localPathFor("5", std::nullopt)).has_value());
    EXPECT_FALSE(syncWait(cache().localPathFor("", a)).has_value());

    // A product with only the other product's file gets nothing.
    QFile::remove(picturePath("1", a));
    QFile::remove(picturePath("1", b));
    EXPECT_FALSE(syncWait(cache().localPathFor("1", a)).has_value());

    // In Qt's name filters brackets mean a set of characters, so this id used raw as a pattern
    // would match a1 instead of a[1].
    writeFile(picturePath("a[1]", b), "B");
    writeFile(picturePath("3", a), "A");
    writeFile(picturePath("3", b), "B");
    // No site is passed here, so relative addresses can only be matched by how the stored address
    // ends. Product 3 has two files and b.jpg must pick the second; product 9 has only its empty
    // file, the third row has no id, and a/b is refused as an id.
    const QList<QJsonObject> rows = syncWait(cache().persistLocalPaths(
        {{{"id", "1_2"}, {"image_url", a}}, {{"id", 9}, {"image_url", a}}, {{"image_url", a}},
         {{"id", "a[1]"}, {"image_url", "/b.jpg"}}, {{"id", 3}, {"image_url", "b.jpg"}}, {{"id", "a/b"}}}));
    EXPECT_EQ(rows[0].value("image_local_path").toString(), picturePath("1_2", a));
    EXPECT_FALSE(rows[1].contains("image_local_path"));
    EXPECT_FALSE(rows[2].contains("image_local_path"));
    EXPECT_EQ(rows[3].value("image_local_path").toString(), picturePath("a[1]", b));
    EXPECT_EQ(rows[4].value("image_local_path").toString(), picturePath("3", b));
    EXPECT_FALSE(rows[5].contains("image_local_path"));
}

TEST_F(ProductImageCacheTest, TornFileIsDownloadedAgain)
{
    server.onPath("/p.jpg", FakeReply::bytes(Jpeg, "image/jpeg"));
    const QString address = server.siteAddress() + "/p.jpg";
    syncWait(cache().cacheDir());
    // An empty file under the exact name counts as missing, so the download must replace it rather
    // than skip the product.
    writeFile(picturePath("1", address), "");
    const QList<QJsonObject> out = cacheAll({{{"id", 1}, {"image_url", address}}});
    EXPECT_EQ(out[0].value("image_local_path").toString(), picturePath("1", address));
    EXPECT_EQ(readFile(picturePath("1", address)), Jpeg);
    EXPECT_EQ(folderEntries().size(), 1); // no temporary file left behind
}

TEST_F(ProductImageCacheTest, ServerNamedLocalPathsAreTrustedOnlyInsideThePictureFolder)
{
    server.onPath("/p.jpg", FakeReply::bytes(Jpeg, "image/jpeg"));
    const QString address = server.siteAddress() + "/p.jpg";
    const QString cached = cacheAll({{{"id", 1}, {"image_url", address}}})[0].value("image_local_path").toString();
    writeFile(filePath("secret.jpg"), "secret");
    // The link has the form of a cached file of product 2 and lies in the folder, so only
    // following it reveals that the content is elsewhere.
    ASSERT_TRUE(QFile::link(filePath("secret.jpg"), folder() + "/2_aHR0cHM6Ly9zL2EuanBn.jpg"));
    // A sibling folder whose name begins with the picture folder's, and a
    // folder inside it: neither is the picture folder.
    const QString sibling = folder() + "_old/" + QFileInfo(cached).fileName();
    const QString nested = folder() + "/sub/" + QFileInfo(cached).fileName();
    ASSERT_TRUE(QDir().mkpath(folder() + "_old"));
    ASSERT_TRUE(QDir().mkpath(folder() + "/sub"));
    writeFile(sibling, Jpeg);
    writeFile(nested, Jpeg);

    EXPECT_TRUE(cache().isTrustedLocalPath(cached));
    // Each path here fails in its own way: outside the folder, leaving it through .., a link, a
    // missing file, a relative path, a neighbour folder, a subfolder, and an empty path. A plain
    // test for the folder's name as a prefix would let several of them through.
    for (const QString &hostile : {filePath("secret.jpg"), folder() + "/../secret.jpg", QString("/etc/passwd"),
                                   folder() + "/2_aHR0cHM6Ly9zL2EuanBn.jpg", folder() + "/missing.jpg",
                                   QString("product_images/") + QFileInfo(cached).fileName(), sibling, nested,
                                   QString()})
        EXPECT_FALSE(cache().isTrustedLocalPath(hostile)) << hostile.toStdString();

    // Through the merge: the hostile path is dropped, the product is then downloaded as usual.
    const QJsonObject reply{{"ok", true},
                            {"modules", QJsonObject{{"core", QJsonObject{{"products", QJsonArray{
                                QJsonObject{{"id", 3}, {"image_url", "/p.jpg"}, {"image_local_path", filePath("secret.jpg")}},
                                QJsonObject{{"id", 1}, {"image_url", address}, {"image_local_path", cached}}}}}}}}};
    const auto check = [](const QString &p) { return ProductImageCache::instance().isTrustedLocalPath(p); };
    const QJsonArray products = pullmerge::dropUntrustedImagePaths(reply, check)
                                    .value("modules").toObject().value("core").toObject().value("products").toArray();
    EXPECT_FALSE(products[0].toObject().contains("image_local_path"));
    EXPECT_EQ(products[1].toObject().value("image_local_path").toString(), cached);
    // With its path removed, product 3 looks like one that was never cached, so cacheProducts does
    // not skip it. Its file is named after the full address although the product gives only
    // /p.jpg.
    const QList<QJsonObject> out = cacheAll({products[0].toObject()});
    EXPECT_EQ(out[0].value("image_local_path").toString(), picturePath("3", address));
}

TEST_F(ProductImageCacheTest, ClearAllRemovesTheFolderAndTheNextRunStartsOver)
{
    server.onPath("/p.jpg", FakeReply::bytes(Jpeg, "image/jpeg"));
    cacheAll({{{"id", 1}, {"image_url", "/p.jpg"}}});
    ASSERT_EQ(folderEntries().size(), 1);
    syncWait(cache().clearAll());
    EXPECT_FALSE(QDir(folder()).exists());
    syncWait(cache().clearAll()); // nothing there: still fine
    // Forgets the first download, so the count of 1 below stands for a new request made after the
    // clearing.
    server.clearRequests();
    const QList<QJsonObject> out = cacheAll({{{"id", 1}, {"image_url", "/p.jpg"}}});
    EXPECT_TRUE(out[0].contains("image_local_path"));
    EXPECT_EQ(server.countPath("/p.jpg"), 1);
}
