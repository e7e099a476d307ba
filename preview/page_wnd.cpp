#include "preview/page_wnd.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include <cmath>

#include "platform/qt/qt_device_context.h"
#include "spool/print_job.h"
#include "spool/renderer.h"

namespace kesta {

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
    return spool != nullptr && zoomSource != nullptr && pageSource != nullptr;
}

QImage PageWnd::RenderPart(QPoint origin, QSize size) {
    // Drawn at the screen's own pixels, so that a screen of pixel ratio 2
    // gets a page as sharp as its menu; coordinates stay logical pixels.
    const qreal ratio = devicePixelRatioF();
    QImage image(QSize(static_cast<int>(std::ceil(size.width() * ratio)),
                       static_cast<int>(std::ceil(size.height() * ratio))),
                 QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.setDotsPerMeterX(DotsPerMeter(logicalDpiX()));
    image.setDotsPerMeterY(DotsPerMeter(logicalDpiY()));
    image.fill(Qt::white);
    if (CanRender()) {
        QPainter painter(&image);
        painter.translate(-origin);
        QtDeviceContext dc(painter);
        // Two cells in from the left, and the rows as the printed page has
        // them: FIRST_LINE_NUMBER is the top row.
        RenderPage(dc, 2, PrintedLineOffset(*spool), *spool, *pageSource, *zoomSource);
        ++renderCount;
    }
    return image;
}

void PageWnd::Redraw() {
    if (!bitmap || !CanRender()) return;
    if (bitmap->isNull()) {
        update();  // part by part, as it is painted
        return;
    }
    *bitmap = RenderPart(QPoint(0, 0), QSize(viewWidth, viewHeight));
    if (isVisible()) repaint();
}

void PageWnd::paintEvent(QPaintEvent* event) {
    if (!bitmap) return;
    // Moved to a screen of another pixel ratio: the page is drawn anew for it.
    if (!bitmap->isNull() && bitmap->devicePixelRatio() != devicePixelRatioF())
        *bitmap = RenderPart(QPoint(0, 0), QSize(viewWidth, viewHeight));
    QPainter painter(this);
    const QRect r = event->rect();
    if (bitmap->isNull()) {
        painter.drawImage(r.topLeft(), RenderPart(r.topLeft(), r.size()));
        return;
    }
    const qreal ratio = bitmap->devicePixelRatio();
    painter.drawImage(QRectF(r), *bitmap,
                      QRectF(r.x() * ratio, r.y() * ratio, r.width() * ratio, r.height() * ratio));
}

void PageWnd::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    viewWidth = event->size().width();
    viewHeight = event->size().height();
    const qreal ratio = devicePixelRatioF();
    const double bytes = viewWidth * ratio * viewHeight * ratio * 4;
    if (viewWidth > 0 && viewHeight > 0 && bytes <= static_cast<double>(kMaxBitmapBytes)) {
        bitmap.emplace(1, 1, QImage::Format_RGB32);  // replaced by the rendering
    } else {
        bitmap.emplace();  // too large for one image, or nothing to show
    }
    Redraw();
}

}  // namespace kesta
