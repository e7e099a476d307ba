// SPDX-License-Identifier: Apache-2.0
// A background file (a scanned form) read for drawing: its pixels, its size
// on paper, and for a JPEG its own bytes, which a PDF takes as they are.
#ifndef KESTA_PLATFORM_QT_BACKGROUND_IMAGE_H
#define KESTA_PLATFORM_QT_BACKGROUND_IMAGE_H

#include <QByteArray>
#include <QImage>

#include <memory>
#include <string>

namespace kesta::qt {

struct BackgroundImage {
    QImage image;        // RGB32 or Grayscale8, white where the file was transparent
    double widthMm = 0;  // its size on paper at 100 %
    double heightMm = 0;
    QByteArray jpeg;         // the file, when a PDF may embed it as it is (DCTDecode)
    int jpegComponents = 0;  // 1 (grey) or 3 (RGB) when jpeg is set
};

// The file at path, a PDF's page drawn at dpi (at most 300: a scan has no
// more to show, and a page of 600 dpi would be a hundred megabytes); read
// once and kept while the file stays as it was.  Null with the last error
// set ("cannot draw the background PATH: why") when it cannot be drawn.
std::shared_ptr<const BackgroundImage> LoadBackground(const std::string& path, int dpi);

// The dots per inch of device's painter, for the size of a PDF's page.
int BackgroundDpiFor(int deviceDpi);

}  // namespace kesta::qt

#endif
