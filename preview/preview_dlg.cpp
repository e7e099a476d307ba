// SPDX-License-Identifier: Apache-2.0
#include "preview/preview_dlg.h"

#include <QAction>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QImage>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOption>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>

#include "platform/qt/host.h"
#include "platform/qt/qt_device_context.h"
#include "platform/qt/qt_translation.h"
#include "platform/recorded_pages.h"
#include "preview/preview_strings.h"
#include "preview/print_dlg.h"

namespace kesta::qt {

namespace {

QString Text(const char* gbk) { return FromGbk(gbk); }

// trunc of a double product; out-of-range values stop at the ends of int
// instead of being undefined.
int TruncToInt(double v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(v);
}

int ClampToInt(std::int64_t v) {
    return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX));
}

// A maximum of a scroll range, in units of 16 pixels; the numerator is
// negative when the page fits, and division truncates toward zero.
int ScrollMax(int scaledPage, int client) {
    return ClampToInt((std::int64_t{scaledPage} + 20 - client) / 16 + 1);
}

// Delta of one scroll notification, in units.
int ScrollDelta(int code, int thumb, int pos, int max, int step) {
    switch (code) {
    case kLineUp: return pos > 0 ? -1 : 0;
    case kLineDown: return pos < max ? 1 : 0;
    case kPageUp: return pos > 0 ? -std::min(pos, step) : 0;
    case kPageDown:
        return pos < max ? ClampToInt(std::min(std::int64_t{max} - pos, std::int64_t{step})) : 0;
    case kThumbPosition:
    case kThumbTrack: return ClampToInt(std::int64_t{thumb} - pos);
    default: return 0;
    }
}

// A 1 x 1 image at the widget's resolution stands for its window context.
class ScreenContext {
public:
    explicit ScreenContext(const QWidget& widget) : image(1, 1, QImage::Format_RGB32) {
        image.setDotsPerMeterX(static_cast<int>(std::lround(widget.logicalDpiX() / 0.0254)));
        image.setDotsPerMeterY(static_cast<int>(std::lround(widget.logicalDpiY() / 0.0254)));
        painter.begin(&image);
        dc.emplace(painter);
    }
    ~ScreenContext() {
        dc.reset();
        painter.end();
    }
    DeviceContext& Dc() { return *dc; }

private:
    QImage image;
    QPainter painter;
    std::optional<QtDeviceContext> dc;
};

// Lets a separator put the items after it at the right end of the bar, and
// shows the bar's keyboard mode (Alt alone) as a menu bar does: the current
// item highlighted, greyed or not, and the arrows moving over every item.
// Qt's own style highlights an item only while its pull-down menu is open,
// and these items have none.
class MenuBarStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        if (hint == SH_DrawMenuBarSeparator || hint == SH_Menu_AllowActiveAndDisabled) return 1;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        // The bar has the focus only in its keyboard mode.
        if (element == CE_MenuBarItem && option->state.testFlag(State_Selected) &&
            widget != nullptr && widget->hasFocus()) {
            if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
                QStyleOptionMenuItem current = *item;
                current.state |= State_Sunken;
                QProxyStyle::drawControl(element, &current, painter, widget);
                return;
            }
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

struct MenuEntry {
    int command;
    const char* text;
};

constexpr MenuEntry kMenu[12] = {
    {kCmdFirstPage, msg::kMenuFirst}, {kCmdPreviousPage, msg::kMenuPrevious},
    {kCmdNextPage, msg::kMenuNext},   {kCmdLastPage, msg::kMenuLast},
    {kCmdZoom, msg::kMenuZoom},       {kCmdFitWidth, msg::kMenuFitWidth},
    {kCmdFitPage, msg::kMenuFitPage}, {kCmdBackground, msg::kMenuBackgroundOn},
    {kCmdPrint, msg::kMenuPrint},     {kCmdPrintDialog, msg::kMenuPrintDialog},
    {kCmdReturn, msg::kMenuReturn},   {kCmdHelp, msg::kMenuHelp},
};

}  // namespace

PreviewDlg::PreviewDlg(QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(Text(msg::kPreviewTitle));

    menu = new QMenuBar(this);
    auto* style = new MenuBarStyle;
    style->setParent(menu);
    menu->setStyle(style);
    for (int i = 0; i < static_cast<int>(std::size(kMenu)); ++i) {
        if (kMenu[i].command == kCmdHelp) menu->addSeparator();
        items[i] = menu->addAction(Text(kMenu[i].text));
        items[i]->setData(kMenu[i].command);
    }
    connect(MenuItem(kCmdReturn), &QAction::triggered, this, [this] { OnReturn(); });
    connect(MenuItem(kCmdPrint), &QAction::triggered, this, [this] { OnPrint(); });
    connect(MenuItem(kCmdPreviousPage), &QAction::triggered, this, [this] { OnPreviousPage(); });
    connect(MenuItem(kCmdNextPage), &QAction::triggered, this, [this] { OnNextPage(); });
    connect(MenuItem(kCmdFirstPage), &QAction::triggered, this, [this] { OnFirstPage(); });
    connect(MenuItem(kCmdHelp), &QAction::triggered, this, [this] { OnHelp(); });
    connect(MenuItem(kCmdZoom), &QAction::triggered, this, [this] { CycleZoom(); });
    connect(MenuItem(kCmdLastPage), &QAction::triggered, this, [this] { OnLastPage(); });
    connect(MenuItem(kCmdFitWidth), &QAction::triggered, this,
            [this] { SetZoomState(kZoomFitWidth); });
    connect(MenuItem(kCmdFitPage), &QAction::triggered, this,
            [this] { SetZoomState(kZoomFitPage); });
    connect(MenuItem(kCmdBackground), &QAction::triggered, this, [this] { ToggleBackground(); });
    connect(MenuItem(kCmdPrintDialog), &QAction::triggered, this, [this] { OnPrintDialog(); });
    // Escape in the bar's keyboard mode, where the bar would keep it.
    menu->installEventFilter(this);

    client = new QWidget(this);
    // What a page made smaller (0.5, a fitted page) uncovers is painted
    // over, not left showing the larger page.
    client->setAutoFillBackground(true);
    client->installEventFilter(this);
    hBar = new QScrollBar(Qt::Horizontal, this);
    vBar = new QScrollBar(Qt::Vertical, this);
    for (QScrollBar* bar : {hBar, vBar}) {
        bar->setRange(0, 0);
        bar->setSingleStep(1);
        bar->setEnabled(false);
    }
    connect(hBar, &QAbstractSlider::actionTriggered, this,
            [this](int action) { FromScrollBar(Qt::Horizontal, action); });
    connect(vBar, &QAbstractSlider::actionTriggered, this,
            [this](int action) { FromScrollBar(Qt::Vertical, action); });
    connect(hBar, &QAbstractSlider::sliderReleased, this,
            [this] { OnHScroll(kThumbPosition, hBar->sliderPosition()); });
    connect(vBar, &QAbstractSlider::sliderReleased, this,
            [this] { OnVScroll(kThumbPosition, vBar->sliderPosition()); });

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setMenuBar(menu);
    grid->addWidget(client, 0, 0);
    grid->addWidget(vBar, 0, 1);
    grid->addWidget(hBar, 1, 0);

    // Keys that reach the dialog, its page view or any child that leaves them.
    installEventFilter(this);
    resize(592, 352);  // 296 x 176 dialog units until it is maximised
}

PreviewDlg::~PreviewDlg() = default;

QAction* PreviewDlg::MenuItem(int command) const {
    for (QAction* a : items)
        if (a != nullptr && a->data().toInt() == command) return a;
    return nullptr;
}

void PreviewDlg::setVisible(bool visible) {
    if (visible && !initialised) {
        initialised = true;
        OnInitDialog();
    }
    QDialog::setVisible(visible);
}

bool PreviewDlg::OnInitDialog() {
    pageView.pages = pages;
    pageView.zoomSource = &zoom;
    pageView.pageSource = &currentPage;
    pageView.setParent(client);
    pageView.installEventFilter(this);
    pageView.setGeometry(10, 10, 0, 0);
    pageView.show();
    pageView.setFocus();
    if (pages != nullptr) {
        ScreenContext dc(pageView);
        const int lineHeight = TruncToInt(pages->LineHeight(dc.Dc()) * zoom);
        pageHeight = ClampToInt(std::int64_t{pages->PageLength()} * lineHeight);
        // A page set up is shown on its paper, framed as it prints.
        if (const int setUp = pages->SetUpPaperLength(dc.Dc()); setUp > 0) {
            pageHeight = setUp;
            pageView.setUp = true;
        }
        const int width = paperWidth != nullptr ? paperWidth(dc.Dc()) : pages->PaperWidth(dc.Dc());
        pageWidth = TruncToInt(width * zoom);
        MoveAndSizeView(pageWidth, pageHeight);
        pageCount = pages->PageCount();
        pages->SetBackgroundShown(showBackground);
        // Greyed for a job without a form under its fields.
        MenuItem(kCmdBackground)->setEnabled(pages->HasBackground());
    }
    UpdateTitleAndMenu();
    // A desktop without a window manager that maximises (a bare X server, a
    // kiosk) leaves the window as large as it was made: it takes the
    // screen's available area first.
    if (const QScreen* s = screen()) setGeometry(s->availableGeometry());
    setWindowState(windowState() | Qt::WindowMaximized);
    return true;
}

void PreviewDlg::MoveAndSizeView(int width, int height) {
    // Qt refuses sizes outside 0 .. QWIDGETSIZE_MAX; the scroll arithmetic
    // keeps the page's own size.
    pageView.setGeometry(10, 10, std::clamp(width, 0, QWIDGETSIZE_MAX),
                         std::clamp(height, 0, QWIDGETSIZE_MAX));
}

void PreviewDlg::UpdateTitleAndMenu() {
    char caption[100];
    std::snprintf(caption, sizeof caption, msg::kPreviewCaption, currentPage, pageCount);
    setWindowTitle(Text(caption));
    if (menu == nullptr) return;
    MenuItem(kCmdFirstPage)->setEnabled(currentPage > 1);
    MenuItem(kCmdPreviousPage)->setEnabled(currentPage > 1);
    MenuItem(kCmdNextPage)->setEnabled(currentPage < pageCount);
    MenuItem(kCmdLastPage)->setEnabled(currentPage < pageCount);
    menu->update();
}

void PreviewDlg::ShowPage(int page) {
    currentPage = page;
    UpdateTitleAndMenu();
    pageView.Redraw();
}

void PreviewDlg::MovePage(int delta) {
    const std::int64_t n = std::int64_t{currentPage} + delta;
    if (n < 1 || n > pageCount) return;
    ShowPage(static_cast<int>(n));
}

void PreviewDlg::OnFirstPage() { ShowPage(1); }

void PreviewDlg::OnLastPage() { ShowPage(pageCount); }

void PreviewDlg::AskAndGoToPage() {
    if (pageCount < 1) return;
    char label[64];
    std::snprintf(label, sizeof label, msg::kGoToLabel, pageCount);
    const QtChineseTexts chinese;
    QInputDialog ask(this);
    ask.setWindowTitle(Text(msg::kGoToTitle));
    ask.setLabelText(Text(label));
    ask.setInputMode(QInputDialog::IntInput);
    ask.setIntRange(1, pageCount);
    ask.setIntValue(currentPage);
    const bool go = ask.exec() == QDialog::Accepted;
    BackFromDialog();
    if (go) ShowPage(std::clamp(ask.intValue(), 1, pageCount));
}

void PreviewDlg::OnReturn() { QDialog::accept(); }

void PreviewDlg::OnPrint() {
    if (pages == nullptr) return;
    // Without any printer there is nothing to print to at once: the dialog
    // offers a PDF file and says why.
    if (pages->PrinterName().empty()) {
        OnPrintDialog();
        return;
    }
    pages->Print();
}

void PreviewDlg::OnPrintDialog() {
    if (pages == nullptr) return;
    PrintDlg ask(*pages, pageCount, this);
    const bool print = ask.exec() == QDialog::Accepted;
    BackFromDialog();
    if (print) pages->Print(ask.Choice());
}

void PreviewDlg::BackFromDialog() {
    // Where no window manager hands the focus back, the preview would get
    // the keys but not its Alt and letter: it takes the focus itself.
    activateWindow();
    pageView.setFocus();
}

void PreviewDlg::ToggleBackground() {
    showBackground = !showBackground;
    MenuItem(kCmdBackground)
        ->setText(Text(showBackground ? msg::kMenuBackgroundOn : msg::kMenuBackgroundOff));
    if (pages != nullptr) pages->SetBackgroundShown(showBackground);
    pageView.Redraw();
}

void PreviewDlg::OnHelp() {
    PreviewHelpDlg help;
    help.exec();
    BackFromDialog();
}

void PreviewDlg::CycleZoom() {
    SetZoomState(zoomState == kZoomNormal  ? kZoomLarge
                 : zoomState == kZoomLarge ? kZoomSmall
                                           : kZoomNormal);
}

double PreviewDlg::FitZoom(int state) const {
    constexpr double kSmallest = 0.05, kLargest = 8.0;
    if (pageWidth <= 0 || pageHeight <= 0) return 1.0;
    double fit = (clientWidth - kFitSlack) / static_cast<double>(pageWidth);
    if (state == kZoomFitPage)
        fit = std::min(fit, (clientHeight - kFitSlack) / static_cast<double>(pageHeight));
    return std::clamp(fit, kSmallest, kLargest);
}

void PreviewDlg::SetZoomState(int state) {
    zoomState = state;
    zoom = state == kZoomLarge                               ? 1.5
           : state == kZoomSmall                             ? 0.5
           : state == kZoomFitWidth || state == kZoomFitPage ? FitZoom(state)
                                                             : 1.0;
    MoveAndSizeView(TruncToInt(pageWidth * zoom), TruncToInt(pageHeight * zoom));
    hScrollPos = 0;
    vScrollPos = 0;
    UpdateScrollRanges();
}

void PreviewDlg::OnSize(int cx, int cy) {
    clientWidth = cx;
    clientHeight = cy;
    // A fitted page follows the client area.
    if ((zoomState == kZoomFitWidth || zoomState == kZoomFitPage) && FitZoom(zoomState) != zoom) {
        SetZoomState(zoomState);
        return;
    }
    UpdateScrollRanges();
}

void PreviewDlg::UpdateScrollRanges() {
    hScrollMax = ScrollMax(TruncToInt(pageWidth * zoom), clientWidth);
    hBar->setRange(0, hScrollMax);
    hBar->setValue(hScrollPos);
    vScrollMax = ScrollMax(TruncToInt(pageHeight * zoom), clientHeight);
    vBar->setRange(0, vScrollMax);
    vBar->setValue(vScrollPos);
    hPageStep = clientWidth / 16;
    vPageStep = clientHeight / 16;
    // A range of nothing shows as a bar that cannot be moved.
    hBar->setPageStep(std::max(hPageStep, 1));
    vBar->setPageStep(std::max(vPageStep, 1));
    hBar->setEnabled(hScrollMax > 0);
    vBar->setEnabled(vScrollMax > 0);
}

void PreviewDlg::OnHScroll(int code, int thumb) {
    const int delta = ScrollDelta(code, thumb, hScrollPos, hScrollMax, hPageStep);
    if (delta == 0) return;
    hScrollPos = ClampToInt(std::int64_t{hScrollPos} + delta);
    hBar->setValue(hScrollPos);
    client->scroll(ClampToInt(-16 * std::int64_t{delta}), 0);
}

void PreviewDlg::OnVScroll(int code, int thumb) {
    const int delta = ScrollDelta(code, thumb, vScrollPos, vScrollMax, vPageStep);
    if (delta == 0) return;
    vScrollPos = ClampToInt(std::int64_t{vScrollPos} + delta);
    vBar->setValue(vScrollPos);
    client->scroll(0, ClampToInt(-16 * std::int64_t{delta}));
}

void PreviewDlg::FromScrollBar(Qt::Orientation orientation, int action) {
    QScrollBar* bar = orientation == Qt::Horizontal ? hBar : vBar;
    int code;
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub: code = kLineUp; break;
    case QAbstractSlider::SliderSingleStepAdd: code = kLineDown; break;
    case QAbstractSlider::SliderPageStepSub: code = kPageUp; break;
    case QAbstractSlider::SliderPageStepAdd: code = kPageDown; break;
    case QAbstractSlider::SliderMove: code = kThumbTrack; break;
    case QAbstractSlider::SliderToMinimum: code = kTop; break;
    case QAbstractSlider::SliderToMaximum: code = kBottom; break;
    default: return;
    }
    if (orientation == Qt::Horizontal)
        OnHScroll(code, bar->sliderPosition());
    else
        OnVScroll(code, bar->sliderPosition());
    // The bar shows the position the handler settled on, not its own step.
    bar->setSliderPosition(orientation == Qt::Horizontal ? hScrollPos : vScrollPos);
}

void PreviewDlg::PostScroll(Qt::Orientation orientation, int code) {
    QMetaObject::invokeMethod(
        this,
        [this, orientation, code] {
            if (orientation == Qt::Horizontal)
                OnHScroll(code, 0);
            else
                OnVScroll(code, 0);
        },
        Qt::QueuedConnection);
}

// One notch of the wheel scrolls three lines, as the arrow keys do; Ctrl and
// the wheel step through the zoom levels, smallest to largest, and stop at
// either end.
void PreviewDlg::OnWheel(QPoint angleDelta, bool withCtrl) {
    constexpr int kNotch = 120;
    constexpr int kLinesPerNotch = 3;
    wheelRest += angleDelta;
    const int notchesY = wheelRest.y() / kNotch;
    const int notchesX = wheelRest.x() / kNotch;
    wheelRest -= QPoint(notchesX * kNotch, notchesY * kNotch);
    if (withCtrl) {
        static constexpr int kLevels[] = {kZoomSmall, kZoomNormal, kZoomLarge};
        static constexpr double kZooms[] = {0.5, 1.0, 1.5};
        // A fitted page goes to the level nearest its zoom and on from there.
        const bool fitted = zoomState == kZoomFitWidth || zoomState == kZoomFitPage;
        int level = 0;
        for (int i = 1; i < 3; ++i)
            if (std::abs(kZooms[i] - zoom) < std::abs(kZooms[level] - zoom)) level = i;
        const int wanted = std::clamp(level + notchesY, 0, 2);
        if (wanted != level || (fitted && notchesY != 0)) SetZoomState(kLevels[wanted]);
        return;
    }
    for (int i = 0; i < std::abs(notchesY) * kLinesPerNotch; ++i)
        OnVScroll(notchesY > 0 ? kLineUp : kLineDown, 0);
    for (int i = 0; i < std::abs(notchesX) * kLinesPerNotch; ++i)
        OnHScroll(notchesX > 0 ? kLineUp : kLineDown, 0);
}

void PreviewDlg::PreTranslateKey(int key, bool withCtrl) {
    switch (key) {
    case Qt::Key_G:
        if (withCtrl) AskAndGoToPage();
        break;
    case Qt::Key_P:
        if (withCtrl) OnPrintDialog();
        break;
    case Qt::Key_PageUp:
        if (withCtrl)
            MovePage(-1);
        else
            PostScroll(Qt::Vertical, kPageUp);
        break;
    case Qt::Key_PageDown:
        if (withCtrl)
            MovePage(+1);
        else
            PostScroll(Qt::Vertical, kPageDown);
        break;
    case Qt::Key_End:
        if (withCtrl) OnLastPage();
        break;
    case Qt::Key_Home:
        if (withCtrl) OnFirstPage();
        break;
    case Qt::Key_Left: PostScroll(Qt::Horizontal, withCtrl ? kPageUp : kLineUp); break;
    case Qt::Key_Up: PostScroll(Qt::Vertical, kLineUp); break;
    case Qt::Key_Right: PostScroll(Qt::Horizontal, withCtrl ? kPageDown : kLineDown); break;
    case Qt::Key_Down: PostScroll(Qt::Vertical, kLineDown); break;
    default: break;
    }
}

bool PreviewDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == client && event->type() == QEvent::Resize) {
        const QSize size = static_cast<QResizeEvent*>(event)->size();
        OnSize(size.width(), size.height());
    } else if (watched == this && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        PreTranslateKey(key->key(), key->modifiers().testFlag(Qt::ControlModifier));
    } else if (watched == menu && event->type() == QEvent::KeyPress) {
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            // The bar would take Escape to leave its keyboard mode, and keep
            // taking it while it holds the focus; Escape closes the preview.
            reject();
            return true;
        }
        // The bar repaints a newly current item only when it is enabled; a
        // greyed one it moved to would not show its highlight.
        QMetaObject::invokeMethod(
            menu, [bar = menu] { bar->update(); }, Qt::QueuedConnection);
    } else if ((watched == this || watched == client || watched == &pageView) &&
               event->type() == QEvent::Wheel) {
        // Here and not only on the dialog: Qt hands a wheel on to the parents
        // only when it came from the window system.
        auto* wheel = static_cast<QWheelEvent*>(event);
        OnWheel(wheel->angleDelta(), wheel->modifiers().testFlag(Qt::ControlModifier));
        wheel->accept();
        return true;
    }
    // Nothing is swallowed: the dialog's own handling follows.
    return QDialog::eventFilter(watched, event);
}

PreviewHelpDlg::PreviewHelpDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
    setWindowTitle(Text(msg::kHelpTitle));

    const struct {
        const char* key;
        const char* function;
    } rows[] = {
        {msg::kKeyUp, msg::kScrollUp},
        {msg::kKeyDown, msg::kScrollDown},
        {msg::kKeyLeft, msg::kScrollLeft},
        {msg::kKeyRight, msg::kScrollRight},
        {"PageUp", msg::kScreenUp},
        {"PageDown", msg::kScreenDown},
        {msg::kKeyCtrlLeft, msg::kScreenLeft},
        {msg::kKeyCtrlRight, msg::kScreenRight},
        {"Ctrl PageUp", msg::kMenuPrevious},
        {"Ctrl PageDown", msg::kMenuNext},
        {"Ctrl Home", msg::kMenuFirst},
        {"Ctrl End", msg::kMenuLast},
        {msg::kKeyWheel, msg::kScrollUpDown},
        {msg::kKeyCtrlWheel, msg::kZoomInOut},
        {"Ctrl G", msg::kGoToPage},
        {"Ctrl P", msg::kPrintDialogKey},
    };
    constexpr int kRows = static_cast<int>(std::size(rows));

    // The table of the resource (a heading row ruled off above the keys, a
    // rule between the two columns, a frame around it all) measured in the
    // font the dialog is drawn with, so that no rule runs through a text.
    const QFontMetrics fm = fontMetrics();
    const int lineHeight = fm.height();
    const int pad = std::max(3, lineHeight / 3);
    const int columnPad = 2 * std::max(1, fm.averageCharWidth());
    int keyWidth = fm.horizontalAdvance(Text(msg::kHelpKey));
    int functionWidth = fm.horizontalAdvance(Text(msg::kHelpFunction));
    for (const auto& row : rows) {
        keyWidth = std::max(keyWidth, fm.horizontalAdvance(Text(row.key)));
        functionWidth = std::max(functionWidth, fm.horizontalAdvance(Text(row.function)));
    }
    const int margin = 2 * pad;
    const int keyColumn = columnPad + keyWidth + columnPad;
    const int tableWidth = keyColumn + columnPad + functionWidth + columnPad;
    const int top = margin;
    const int rule = top + pad + lineHeight + pad;  // under the heading
    const int rowHeight = lineHeight + pad;
    const int bottom = rule + pad + kRows * rowHeight;
    const int outerBottom = bottom + 2 * pad;

    const QRect frames[] = {
        {margin + keyColumn, top, tableWidth - keyColumn, bottom - top},  // function column
        {margin, top, tableWidth, bottom - top},                          // the table
        {margin, rule, tableWidth, bottom - rule},                        // the keys' rows
        {margin, top, tableWidth, outerBottom - top},                     // around it all
    };
    for (const QRect& f : frames) {
        auto* frame = new QFrame(this);
        frame->setFrameStyle(QFrame::Box | QFrame::Plain);
        QPalette palette = frame->palette();
        palette.setColor(QPalette::WindowText, Qt::black);
        frame->setPalette(palette);
        frame->setGeometry(f);
    }

    auto label = [this, lineHeight](const char* gbk, int x, int y, int w) {
        auto* l = new QLabel(Text(gbk), this);
        l->setGeometry(x, y, w, lineHeight);
    };
    const int keyX = margin + columnPad;
    const int functionX = margin + keyColumn + columnPad;
    label(msg::kHelpKey, keyX, top + pad, keyWidth);
    label(msg::kHelpFunction, functionX, top + pad, functionWidth);
    int y = rule + pad;
    for (const auto& row : rows) {
        label(row.key, keyX, y, keyWidth);
        label(row.function, functionX, y, functionWidth);
        y += rowHeight;
    }

    auto* ok = new QPushButton(Text(msg::kHelpOk), this);
    const QSize button = ok->sizeHint().expandedTo(QSize(8 * fm.averageCharWidth(), 0));
    ok->setGeometry(margin + (tableWidth - button.width()) / 2, outerBottom + 2 * pad,
                    button.width(), button.height());
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    setFixedSize(margin + tableWidth + margin, ok->geometry().bottom() + 1 + margin);
}

}  // namespace kesta::qt
