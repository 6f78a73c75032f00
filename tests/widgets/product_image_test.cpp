/*
 * Checks where a product's picture comes from and how its thumbnail shows it, from a file, over
 * the network or as a grey box. Pictures are plain one-colour images, so a single pixel of a
 * grabbed widget tells which state was painted. Loading runs in the background through one shared
 * loader, so the tests wait for its state before they look at pixels. That loader outlives a test
 * and is emptied before each one.
 */
#include "widget_fixture.h"

#include "support/fake_server.h"
#include "support/json_text.h"
#include "support/temp_dir.h"
#include "widgets/product_image_widget.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

using namespace dorlemix;
using namespace dorlemix::test;
using Kind = ProductImageSource::Kind;

namespace {

// PNG is lossless, so the fill colour can be compared exactly after the picture is loaded and
// drawn. JPEG could shift it.
QByteArray pngBytes(QColor color, QSize size = QSize(40, 30))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class ProductImageTest : public WidgetTest {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // its folder.
        ASSERT_TRUE(folder.isValid());
        // Pictures and failures kept from an earlier test would otherwise change this one's states
        // and request counts.
        ProductImageLoader::instance().clear();
    }

    // The content is PNG whatever the name says, so the .jpg files of these tests load only if the
    // format is taken from the bytes. The file is closed when the function returns, before its
    // path is used.
    QString writePicture(const QString &name, QColor color)
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(pngBytes(color));
        return path;
    }

    QTemporaryDir folder;
};

} // namespace

TEST_F(ProductImageTest, SourceRule)
{
    const QString present = writePicture(QStringLiteral("1_present.jpg"), Qt::red);
    const QString gone = folder.filePath(QStringLiteral("2_gone.jpg"));
    struct Case {
        QJsonObject product;
        QString site;
        Kind kind;
        QString location;
    };
    const Case cases[] = {
        // A cached file that is there wins over the address.
        {QJsonObject{{"image_local_path", present}, {"image_url", "https://cdn.test/a.png"}}, "https://s.test", Kind::File, present},
        // The cached file has gone: the absolute address is loaded from the network.
        {QJsonObject{{"image_local_path", gone}, {"image_url", "https://cdn.test/a.png"}}, "https://s.test", Kind::Network, "https://cdn.test/a.png"},
        // Gone file and a relative address: joined to the site, not to the path.
        {QJsonObject{{"image_local_path", gone}, {"image", "pics/b.png"}}, "https://s.test", Kind::Network, "https://s.test/pics/b.png"},
        // Relative without a leading slash: one slash between site and address.
        {QJsonObject{{"image", "uploads/c.png"}}, "https://s.test/", Kind::Network, "https://s.test/uploads/c.png"},
        // With a leading slash: put directly behind the site, never two slashes.
        {QJsonObject{{"image", "/uploads/c.png"}}, "https://s.test//", Kind::Network, "https://s.test/uploads/c.png"},
        {QJsonObject{{"image_url", "  "}, {"image", "http://plain.test/d.png"}}, "https://s.test", Kind::Network, "http://plain.test/d.png"},
        // No picture field at all, or only blanks and nulls.
        {QJsonObject{{"id", 1}, {"name", "Ведро"}}, "https://s.test", Kind::None, QString()},
        {QJsonObject{{"image_local_path", QJsonValue()}, {"image_url", QJsonValue()}, {"image", ""}}, "https://s.test", Kind::None, QString()},
        // A folder is not a picture file.
        {QJsonObject{{"image_local_path", folder.path()}}, "https://s.test", Kind::None, QString()},
    };
    for (const Case &c : cases) {
        const ProductImageSource source = productImageSource(c.product, c.site);
        // The product's JSON in the message tells which row of the table failed.
        EXPECT_EQ(source.kind, c.kind) << text(c.product).constData();
        EXPECT_EQ(source.location, c.location) << text(c.product).constData();
    }
}

TEST_F(ProductImageTest, NoPictureBoxNeitherGrowsNorOpens)
{
    auto *thumb = new ProductImageWidget(QJsonObject{{"id", 5}}, 52, 8, QStringLiteral("https://s.test"), window.get());
    layout->addWidget(thumb, 0, Qt::AlignCenter);
    showWindow();
    EXPECT_FALSE(thumb->source().hasPicture());
    pointerEnters(thumb);
    // Waits past the hover time, so that growth, had it begun, would show in the scale.
    QTest::qWait(ProductImageWidget::HoverMillis + 100);
    EXPECT_FALSE(thumb->isHovered());
    EXPECT_DOUBLE_EQ(thumb->scale(), 1.0);
    click(thumb);
    // A dialog that must not appear gives nothing to wait for, so a fixed pause gives it time to
    // open.
    QTest::qWait(50);
    EXPECT_EQ(findVisible<QDialog>(window.get(), QStringLiteral("productImageViewer")), nullptr);
    // The grey box with the icon, not a picture.
    const QImage shot = thumb->grab().toImage();
    // Close to the left edge and halfway down the 52 px box, so the icon in the middle is not hit.
    EXPECT_EQ(shot.pixelColor(4, 26), theme::placeholder);
}

TEST_F(ProductImageTest, FilePictureGrowsUnderThePointerAndOpensTheViewer)
{
    const QString path = writePicture(QStringLiteral("7_pic.jpg"), QColor(0x22, 0x88, 0x22));
    auto *thumb = new ProductImageWidget(QJsonObject{{"id", 7}, {"image_local_path", path}}, 52, 8, QString(), window.get());
    layout->addWidget(thumb, 0, Qt::AlignCenter);
    showWindow();
    ASSERT_EQ(thumb->source().kind, Kind::File);
    // The state turns Ready before the thumbnail is repainted, so the short wait after it lets the
    // paint event run before the grab.
    ASSERT_TRUE(waitUntil([&] { return ProductImageLoader::instance().state(thumb->source()) == ProductImageLoader::State::Ready; }));
    QTest::qWait(20);
    EXPECT_EQ(thumb->grab().toImage().pixelColor(26, 26), QColor(0x22, 0x88, 0x22));

    pointerEnters(thumb);
    EXPECT_TRUE(thumb->isHovered());
    // The exact comparison holds only when the scale has reached its end value, so the zoom has
    // its full size when it is measured.
    ASSERT_TRUE(waitUntil([&] { return thumb->scale() == ProductImageWidget::HoverScale; }, std::chrono::seconds(2)));
    auto *zoom = findVisible<QWidget>(window.get(), QStringLiteral("productImageZoom"));
    ASSERT_NE(zoom, nullptr);
    // 52 * 1.35 is 70.2, which rounds to 70 px.
    EXPECT_EQ(zoom->width(), qRound(52 * 1.35));
    screenshot(window.get(), QStringLiteral("widgets_product_image_hover"));
    pointerLeaves(thumb);
    ASSERT_TRUE(waitUntil([&] { return thumb->scale() == 1.0; }, std::chrono::seconds(2)));
    // The enlarged picture is a widget of its own and must be gone once the scale is back at 1.
    EXPECT_EQ(findVisible<QWidget>(window.get(), QStringLiteral("productImageZoom")), nullptr);

    click(thumb);
    auto *viewer = waitForVisible<QDialog>(window.get(), QStringLiteral("productImageViewer"));
    ASSERT_NE(viewer, nullptr);
    screenshot(window.get(), QStringLiteral("widgets_product_image_viewer"));
    // The picture fills the dialog up to an 8 px margin on every side.
    const QImage shown = viewer->grab().toImage();
    // Starts empty and is united with each pixel of the picture's colour, so it ends as the
    // smallest rectangle around them all.
    QRect picture;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if (shown.pixelColor(x, y) == QColor(0x22, 0x88, 0x22))
                picture |= QRect(x, y, 1, 1);
    ASSERT_FALSE(picture.isEmpty());
    // QRect::right() and bottom() name the last pixel inside, hence the extra 1: in a shot 100 px
    // wide with the picture ending at pixel 91, the margin is 100 - 1 - 91 = 8.
    const QMargins around(picture.left(), picture.top(), shown.width() - 1 - picture.right(),
                          shown.height() - 1 - picture.bottom());
    for (const int margin : {around.left(), around.top(), around.right(), around.bottom()})
        EXPECT_NEAR(margin, 8, 1) << "left " << around.left() << ", top " << around.top() << ", right "
                                  << around.right() << ", bottom " << around.bottom();
    // From here on the viewer is looked up by name and its pointer left alone, since closing may
    // delete the dialog.
    QTest::keyClick(viewer, Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return !findVisible<QDialog>(window.get(), QStringLiteral("productImageViewer")); }));
}

TEST_F(ProductImageTest, ThumbnailsShareOneDownloadAndABrokenPictureShowsTheBrokenBox)
{
    FakeServer server;
    ASSERT_TRUE(server.listen());
    server.onPath(QStringLiteral("/pics/blue.png"), FakeReply::bytes(pngBytes(Qt::blue), "image/png"));
    server.onPath(QStringLiteral("/pics/broken.png"), FakeReply::bytes("not a picture", "image/png"));
    const QJsonObject blue{{"id", 1}, {"image", "/pics/blue.png"}};
    // The two thumbnails differ in size but name the same address, so one request has to serve
    // both.
    auto *a = new ProductImageWidget(blue, 52, 8, server.siteAddress(), window.get());
    auto *b = new ProductImageWidget(blue, 44, 8, server.siteAddress(), window.get());
    // Without a leading slash this still reaches /pics/broken.png, as the address is joined to the
    // site with one.
    auto *broken = new ProductImageWidget(QJsonObject{{"id", 2}, {"image", "pics/broken.png"}}, 36, 8,
                                          server.siteAddress(), window.get());
    layout->addWidget(a);
    layout->addWidget(b);
    layout->addWidget(broken);
    showWindow();
    auto &loader = ProductImageLoader::instance();
    // Waiting for the first thumbnail covers the second too, because the state belongs to the
    // source and theirs is the same.
    ASSERT_TRUE(waitUntil([&] {
        return loader.state(a->source()) == ProductImageLoader::State::Ready
            && loader.state(broken->source()) == ProductImageLoader::State::Failed;
    }));
    EXPECT_EQ(server.countPath(QStringLiteral("/pics/blue.png")), 1);
    QTest::qWait(20);
    EXPECT_EQ(a->grab().toImage().pixelColor(26, 26), QColor(Qt::blue));
    // The middle of the 44 px box, as 26 is of the 52 px one.
    EXPECT_EQ(b->grab().toImage().pixelColor(22, 22), QColor(Qt::blue));
    const QImage brokenShot = broken->grab().toImage();
    EXPECT_EQ(brokenShot.pixelColor(3, 18), theme::placeholder);
    // A failed picture is not fetched again at every repaint.
    broken->update();
    // update() only asks for a repaint. The wait runs the event loop, so the paint happens and a
    // second request would have time to reach the server.
    QTest::qWait(50);
    EXPECT_EQ(server.countPath(QStringLiteral("/pics/broken.png")), 1);
}
