// SPDX-License-Identifier: Apache-2.0
#include "preview/page_wnd.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/print_target.h"
#include "platform/qt/qt_device_context.h"
#include "platform/recorded_pages.h"

namespace kesta::qt {

namespace {

// The renderer converts inch/1000 with the image's resolution, which must be
// the screen's for the page to come out at its size on the screen.
int DotsPerMeter(int dpi) { return static_cast<int>(std::lround(dpi / 0.0254)); }

}  // namespace

PageWnd::PageWnd() {
    // The view covers itself with the page; nothing below needs drawing.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Keys come here first and go on to the dialog; the menu bar gives the
    // focus back here when it leaves its keyboard mode.
    setFocusPolicy(Qt::StrongFocus);
}

PageWnd::~PageWnd() = default;

bool PageWnd::CanRender() const {
    return pages != nullptr && zoomSource != nullptr && pageSource != nullptr;
}

QImage PageWnd::NewImage(QSize size) const {
    // At the screen's own pixels, so that a screen of pixel ratio 2 gets a
    // page as sharp as its menu; the renderer keeps to logical pixels.
    const qreal ratio = devicePixelRatioF();
    QImage image(QSize(static_cast<int>(std::ceil(size.width() * ratio)),
                       static_cast<int>(std::ceil(size.height() * ratio))),
                 QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.setDotsPerMeterX(DotsPerMeter(logicalDpiX()));
    image.setDotsPerMeterY(DotsPerMeter(logicalDpiY()));
    return image;
}

void PageWnd::RenderInto(QImage& image, QPoint origin) {
    image.fill(Qt::white);
    if (!CanRender()) return;
    if (setUp) {
        RenderSetUpInto(image, origin);
        ++renderCount;
        return;
    }
    QPainter painter(&image);
    painter.translate(-origin);
    QtDeviceContext dc(painter);
    // Two cells in from the left, and the rows as the printed page has them:
    // FIRST_LINE_NUMBER is the top row.
    pages->RenderPage(dc, 2, pages->PrintedLineOffset(), *pageSource, *zoomSource);
    ++renderCount;
}

void PageWnd::RenderSetUpInto(QImage& image, QPoint origin) {
    // A page set up is drawn at the PDF's resolution and brought down to the
    // screen: the renderer leaves out a page whose rows come out lower than
    // its text, and at the screen's few dots the rounding of a fitted font
    // alone can do that to a page the PDF shows.  Drawn in bands, so that
    // no page of any size is held at that resolution.
    const qreal ratio = image.devicePixelRatio();
    const double dpi = logicalDpiY() * *zoomSource * ratio;  // of the image's pixels
    if (!(dpi > 0)) return;
    const double fine = kPdfTargetDpi / dpi;  // fine pixels per image pixel
    const int fineWidth = std::max(1, static_cast<int>(std::ceil(image.width() * fine)));
    const double fineX = origin.x() * ratio * fine;
    const double fineY = origin.y() * ratio * fine;
    const int bandRows =
        std::max(1, static_cast<int>(kSetUpBandBytes / (std::int64_t{fineWidth} * 4 * fine)));
    const int dpm = static_cast<int>(std::lround(kPdfTargetDpi / 0.0254));
    QPainter down(&image);
    down.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int row = 0; row < image.height(); row += bandRows) {
        const int rows = std::min(bandRows, image.height() - row);
        const int top = static_cast<int>(std::floor(row * fine));
        const int bottom = static_cast<int>(std::ceil((row + rows) * fine));
        QImage band(fineWidth, std::max(1, bottom - top), QImage::Format_RGB32);
        band.fill(Qt::white);
        band.setDotsPerMeterX(dpm);
        band.setDotsPerMeterY(dpm);
        {
            QPainter painter(&band);
            painter.translate(-fineX, -(fineY + top));
            QtDeviceContext dc(painter);
            pages->RenderSetUpPage(dc, *pageSource, 1.0);
        }
        // The band's part that falls on these rows, onto them.
        const QRectF source(0, row * fine - top, image.width() * fine, rows * fine);
        down.drawImage(QRectF(0, row / ratio, image.width() / ratio, rows / ratio), band, source);
    }
}

void PageWnd::Redraw() {
    if (!sized || !CanRender()) return;
    if (partByPart) {
        update();  // rendered as it is painted
        return;
    }
    if (!bitmap || bitmap->devicePixelRatio() != devicePixelRatioF())
        bitmap = NewImage(QSize(viewWidth, viewHeight));
    RenderInto(*bitmap, QPoint(0, 0));
    if (isVisible()) repaint();
}

void PageWnd::paintEvent(QPaintEvent* event) {
    if (!sized) return;
    const QRect r = event->rect();
    if (partByPart) {
        QImage part = NewImage(r.size());
        RenderInto(part, r.topLeft());
        QPainter(this).drawImage(r.topLeft(), part);
        return;
    }
    // Moved to a screen of another pixel ratio: drawn anew for it.
    if (!bitmap || bitmap->devicePixelRatio() != devicePixelRatioF()) {
        bitmap = NewImage(QSize(viewWidth, viewHeight));
        RenderInto(*bitmap, QPoint(0, 0));
    }
    const qreal ratio = bitmap->devicePixelRatio();
    QPainter(this).drawImage(
        QRectF(r), *bitmap,
        QRectF(r.x() * ratio, r.y() * ratio, r.width() * ratio, r.height() * ratio));
}

void PageWnd::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    viewWidth = event->size().width();
    viewHeight = event->size().height();
    sized = true;
    bitmap.reset();
    const qreal ratio = devicePixelRatioF();
    const double bytes = viewWidth * ratio * viewHeight * ratio * 4;
    // Too large for one image, or nothing to show: each paint renders its part.
    partByPart = viewWidth <= 0 || viewHeight <= 0 || bytes > static_cast<double>(kMaxBitmapBytes);
    Redraw();
}

}  // namespace kesta::qt
