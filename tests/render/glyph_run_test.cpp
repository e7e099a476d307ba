// Cell text drawn as one glyph run on Qt against the same text drawn
// character by character with TextOut: the same pixels, in the page's fixed
// font and in a font-text item's font, for Latin, GBK Chinese and the bytes
// that are no character (a cut lead byte, an invalid pair, controls).
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <string>
#include <vector>

#include "platform/qt/qt_device_context.h"
#include "spool/renderer.h"
#include "test_support.h"

namespace kesta::test {
namespace {

QImage Draw(const std::string& text, bool pitchFixed, int height, int cellWidth, bool run) {
    QImage image(900, 120, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    qt::QtDeviceContext dc(painter);
    FontRequest request;
    request.height = height;
    request.pitch = pitchFixed ? Pitch::Fixed : Pitch::Default;
    request.face = pitchFixed ? "Courier" : Gbk("宋体");
    std::unique_ptr<DcFont> font = dc.CreateFont(request);
    DcFont* previous = dc.SelectFont(font.get());
    const int length = static_cast<int>(text.size());
    if (run)
        dc.CellTextOut(7, 20, text.data(), length, cellWidth);
    else
        dc.DeviceContext::CellTextOut(7, 20, text.data(), length, cellWidth);
    dc.SelectFont(previous);
    return image;
}

TEST(GlyphRun, DrawsThePixelsOfCharacterByCharacter) {
    int argc = 1;
    char name[] = "glyph_run_test";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    const std::vector<std::string> texts = {
        "ITEM-0000017            119      2098.65",
        Gbk("库存报表 第 1 页 合计：12,345.67 元"),
        "cut lead byte \xb2",
        "invalid \x81\x20 pair and \xff\xff",
        "tab\there, bell\x07, del\x7f",
        "   ",
        "~!@#$%^&*()_+{}|:\"<>?`-=[]\\;',./",
    };
    for (const std::string& text : texts) {
        for (bool fixed : {true, false}) {
            for (auto [height, cell] : {std::pair{16, 8}, std::pair{33, 17}, std::pair{12, 5}}) {
                QImage expected = Draw(text, fixed, height, cell, false);
                QImage actual = Draw(text, fixed, height, cell, true);
                EXPECT_TRUE(actual == expected)
                    << Utf8(text) << ", fixed " << fixed << ", height " << height;
                if (actual != expected) {
                    actual.save(
                        QString::fromStdString((ArtifactDir() / "glyph_run_actual.png").string()));
                    expected.save(QString::fromStdString(
                        (ArtifactDir() / "glyph_run_expected.png").string()));
                }
            }
        }
    }
}

}  // namespace
}  // namespace kesta::test
