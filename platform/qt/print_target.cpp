// SPDX-License-Identifier: Apache-2.0
// Print targets on Qt: QPrinter on a CUPS destination, QPdfWriter for a PDF
// file, a white QImage saved as PNG for every page.
#include "platform/print_target.h"

#include <fcntl.h>
#include <unistd.h>

#include <QIODevice>
#include <QImage>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

#include <cups/cups.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "platform/qt/background_image.h"
#include "platform/qt/host.h"
#include "platform/qt/pdf_document.h"
#include "platform/qt/qt_application.h"
#include "platform/qt/qt_device_context.h"
#include "platform/qt/qt_gui.h"
#include "platform/staged_file.h"

namespace kesta::qt {

namespace {

QPageSize PageSizeOf(const PaperSize& paper) {
    // Qt keeps page sizes in whole points (a PDF's page of 279.9 mm comes
    // out 793 pt, 279.76 mm); a size below one point would be no page.
    const double width = std::max(paper.width, 4) / 10.0;
    const double length = std::max(paper.length, 4) / 10.0;
    return QPageSize(QSizeF(width, length), QPageSize::Millimeter, QString(),
                     QPageSize::ExactMatch);
}

std::string SystemError(const std::string& what, const std::string& path, int error) {
    return what + " " + path + ": " + std::strerror(error);
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// An output file made anew by the policy of platform/staged_file.h, holding
// its descriptor.
class StagedOutput {
public:
    ~StagedOutput() { Discard(); }

    // Opens the file for target; false with the system's reason.
    bool Create(const std::string& target, std::string* error) {
        Discard();
        name = target;
        return OpenStaged(target, &file, error);
    }
    int Descriptor() const { return file.fd; }

    // Syncs and closes the file, leaving it under its own name.
    bool Finish(std::string* error) {
        if (file.fd < 0) return true;
        const bool synced = SyncFile(file.fd);
        const int why = errno;
        const bool closed = ::close(file.fd) == 0;
        file.fd = -1;
        if (!synced || !closed) {
            *error = SystemError("cannot write", name, synced ? errno : why);
            return false;
        }
        return true;
    }
    // Puts the finished file in place of its target; syncFolder puts the new
    // name on disk as well (a set of files syncs its folder once, at its end).
    bool Commit(std::string* error, bool syncFolder = true) {
        return Finish(error) && CommitStaged(&file, error, syncFolder);
    }
    void Discard() {
        if (file.fd >= 0) ::close(file.fd);
        file.fd = -1;
        DiscardStaged(&file);
    }

private:
    std::string name;  // as the caller named it, for the messages
    StagedFile file;
};

// Qt's writers on a staged file's descriptor, through a buffer of our own;
// a failed write keeps the system's reason, which QFile would lose.
class DescriptorDevice : public QIODevice {
public:
    explicit DescriptorDevice(int fd) : fd(fd) { open(QIODevice::WriteOnly); }
    ~DescriptorDevice() override { close(); }
    // Writes out what the buffer holds; false once any write failed.
    bool Flush() {
        std::size_t done = 0;
        while (error == 0 && done < buffer.size()) {
            const ssize_t n = ::write(fd, buffer.data() + done, buffer.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                error = n < 0 ? errno : ENOSPC;
            else
                done += static_cast<std::size_t>(n);
        }
        buffer.clear();
        return error == 0;
    }
    // The system's reason of the first failed write.
    const char* Reason() const { return std::strerror(error); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override {
        if (error != 0) return -1;
        buffer.insert(buffer.end(), data, data + size);
        if (buffer.size() >= kBuffer && !Flush()) return -1;
        return size;
    }

private:
    static constexpr std::size_t kBuffer = std::size_t{1} << 16;
    int fd;
    int error = 0;
    std::vector<char> buffer;
};

// What the three targets share: one painter over the document, one device
// context over the painter for each page, and the application they need,
// which outlives them all.
class PainterTarget : public PrintTarget {
public:
    explicit PainterTarget(std::shared_ptr<void> application)
        : application(std::move(application)) {}
    DeviceContext* Page() override { return page ? &*page : nullptr; }

protected:
    static bool Fail(PlatformError code, const std::string& text) { return SetError(code, text); }
    static bool Succeed() {
        ClearError();
        return true;
    }
    void OpenPage() { page.emplace(painter); }
    static bool Loaded(const std::string& path, int dpi) {
        if (!kesta::qt::LoadBackground(path, dpi)) return false;
        return Succeed();
    }
    void ClosePage() { page.reset(); }
    // For the destructors of the targets: the painter must end while the
    // device it paints on (a member of the target) still exists.
    void EndPainting() {
        ClosePage();
        if (painter.isActive()) painter.end();
    }

    std::shared_ptr<void> application;
    QPainter painter;
    std::optional<QtDeviceContext> page;
};

class PrinterTarget final : public PainterTarget {
public:
    PrinterTarget(std::shared_ptr<void> application, const QPrinterInfo& info,
                  const PaperSize& paper, bool usePaper)
        : PainterTarget(std::move(application)), printer(info, QPrinter::HighResolution) {
        if (usePaper) {
            // A driver that has no custom sizes keeps its own paper, as a
            // Windows driver that ignores a user-defined size does.
            printer.setPageSize(PageSizeOf(paper));
            printer.setFullPage(true);
            printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
        }
    }
    ~PrinterTarget() override { EndPainting(); }  // hands over what was drawn, as EndDoc would

    bool StartDoc(const char* title) override {
        printer.setDocName(FromGbk(title));
        printer.setCreator(QStringLiteral("KESTA"));
        if (!painter.begin(&printer))
            return Fail(PlatformError::Refused,
                        "cannot start a print job on " + printer.printerName().toStdString());
        firstPage = true;
        return Succeed();
    }
    bool StartPage() override {
        if (!painter.isActive())
            return Fail(PlatformError::InvalidArgument,
                        "no document is open on " + printer.printerName().toStdString());
        bool ok = true;
        if (!firstPage) ok = printer.newPage();
        firstPage = false;
        OpenPage();
        return ok ? Succeed()
                  : Fail(PlatformError::Refused,
                         "cannot start a new page on " + printer.printerName().toStdString());
    }
    bool EndPage() override {
        ClosePage();
        return Succeed();
    }
    bool EndDoc() override {
        ClosePage();
        if (!painter.isActive())
            return Fail(PlatformError::InvalidArgument,
                        "no document is open on " + printer.printerName().toStdString());
        // Qt hands the job to CUPS in end() and drops the answer; libcups
        // keeps it as this thread's last error.  A queue that rejects jobs
        // would otherwise lose the report without a word.
        const bool ended = painter.end();
        if (cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
            const char* reason = cupsLastErrorString();
            return Fail(PlatformError::Refused,
                        "cannot print on " + printer.printerName().toStdString() + ": " +
                            (reason != nullptr ? reason : ippErrorString(cupsLastError())));
        }
        if (!ended)
            return Fail(PlatformError::Refused,
                        "cannot end the print job on " + printer.printerName().toStdString());
        return Succeed();
    }
    int HorizontalSizeMm() override { return printer.widthMM(); }
    bool LoadBackground(const std::string& path) override {
        return Loaded(path, printer.resolution());
    }

private:
    QPrinter printer;
    bool firstPage = true;
};

class PdfTarget final : public PainterTarget {
public:
    PdfTarget(std::shared_ptr<void> application, std::string path, const PaperSize& paper)
        : PainterTarget(std::move(application)), path(std::move(path)), paper(paper) {}
    ~PdfTarget() override { EndPainting(); }

    bool StartDoc(const char* title) override {
        // The PDF is written beside its target and takes its place only when
        // it is whole: a failed or cancelled job leaves the old file as it was.
        std::string reason;
        if (!staged.Create(path, &reason)) return Fail(PlatformError::System, reason);
        file.emplace(staged.Descriptor());
        DescriptorDevice* out = &*file;
        pdf.emplace(
            [out](const char* data, std::size_t size) {
                return out->write(data, static_cast<qint64>(size)) == static_cast<qint64>(size);
            },
            PageSizeOf(paper), kPdfTargetDpi, FromGbk(title));
        pageContext = nullptr;
        return Succeed();
    }
    DeviceContext* Page() override { return pageContext; }
    bool StartPage() override {
        if (!pdf) return Fail(PlatformError::InvalidArgument, "no document is open in " + path);
        if (pageContext) pdf->EndPage();
        pageContext = pdf->StartPage();
        return Succeed();
    }
    bool EndPage() override {
        if (pdf && pageContext) pdf->EndPage();
        pageContext = nullptr;
        return Succeed();
    }
    bool EndDoc() override {
        if (!pdf) return Fail(PlatformError::InvalidArgument, "no document is open in " + path);
        pageContext = nullptr;
        pdf->Finish();
        pdf.reset();
        // A short write (a full disk) shows only when the buffer goes out.
        const bool written = file->Flush();
        const std::string reason = file->Reason();
        file.reset();
        if (!written) {
            staged.Discard();
            return Fail(PlatformError::System, "cannot write " + path + ": " + reason);
        }
        std::string error;
        if (!staged.Commit(&error)) {
            staged.Discard();
            return Fail(PlatformError::System, error);
        }
        return Succeed();
    }
    int HorizontalSizeMm() override { return paper.width / 10; }
    bool LoadBackground(const std::string& file) override { return Loaded(file, kPdfTargetDpi); }

private:
    std::string path;
    PaperSize paper;
    StagedOutput staged;  // declared first: it goes after the document and the file
    std::optional<DescriptorDevice> file;
    std::optional<PdfDocument> pdf;  // KESTA's own writer: Qt's engine spent 3x the time
    DeviceContext* pageContext = nullptr;
};

class PngTarget final : public PainterTarget {
public:
    PngTarget(std::shared_ptr<void> application, std::string prefix, const PaperSize& paper)
        : PainterTarget(std::move(application)), prefix(std::move(prefix)), paper(paper) {}
    ~PngTarget() override {
        EndPainting();
        DiscardPages();
    }

    bool StartDoc(const char* title) override {
        // The images are written page by page; a folder that cannot take
        // them fails the document at its start, before anything is drawn.
        const std::string folder = FolderOf(prefix);
        if (::access(folder.c_str(), W_OK | X_OK) != 0)
            return Fail(PlatformError::System, SystemError("cannot write into", folder, errno));
        DiscardPages();
        this->title = FromGbk(title);
        pagesFailed = false;
        open = true;
        return Succeed();
    }
    bool StartPage() override {
        if (!open) return Fail(PlatformError::InvalidArgument, "no document is open for " + prefix);
        const int width = Pixels(paper.width);
        const int height = Pixels(paper.length);
        image = QImage(width, height, QImage::Format_RGB32);
        if (image.isNull()) {
            pageError = "no memory for a page image of " + std::to_string(width) + " x " +
                        std::to_string(height) + " pixels";
            pagesFailed = true;
            return Fail(PlatformError::System, pageError);
        }
        const int dotsPerMeter = static_cast<int>(std::lround(kPngTargetDpi / 0.0254));
        image.setDotsPerMeterX(dotsPerMeter);
        image.setDotsPerMeterY(dotsPerMeter);
        image.setText(QStringLiteral("Title"), title);
        image.fill(Qt::white);
        painter.begin(&image);
        OpenPage();
        return Succeed();
    }
    bool EndPage() override {
        if (!painter.isActive())
            return Fail(PlatformError::InvalidArgument, "no page is open for " + prefix);
        ClosePage();
        painter.end();
        // Every page waits beside its place under a name of its own until
        // the whole set is written.
        auto staged = std::make_unique<StagedOutput>();
        const std::string path = PagePath(static_cast<int>(pages.size()) + 1);
        std::string reason;
        bool saved = staged->Create(path, &reason);
        if (saved) {
            DescriptorDevice file(staged->Descriptor());
            // Pages are black on white: in grey and at zlib's faster levels
            // an image is written in a quarter of the time and is half the size.
            saved = image.convertToFormat(QImage::Format_Grayscale8).save(&file, "PNG", 80) &&
                    file.Flush();
            if (!saved) reason = "cannot write " + path + ": " + file.Reason();
            saved = saved && staged->Finish(&reason);
            pages.push_back(std::move(staged));
        }
        image = QImage();
        if (!saved) {
            pageError = reason;
            pagesFailed = true;
            return Fail(PlatformError::System, pageError);
        }
        return Succeed();
    }
    bool EndDoc() override {
        if (!open) return Fail(PlatformError::InvalidArgument, "no document is open for " + prefix);
        if (painter.isActive()) EndPage();
        open = false;
        if (pagesFailed) {
            DiscardPages();
            // The document failed with its last page that failed.
            return Fail(PlatformError::System, pageError);
        }
        // The set goes in place page by page, then the pages of an older,
        // longer report under the same prefix go: what is left is this
        // report's pages and no others.
        std::string error;
        for (const auto& page : pages) {
            if (!page->Commit(&error, false)) {
                DiscardPages();
                return Fail(PlatformError::System, error);
            }
        }
        for (int page = static_cast<int>(pages.size()) + 1; ::unlink(PagePath(page).c_str()) == 0;
             ++page) {
        }
        pages.clear();
        SyncFolderOf(prefix);
        return Succeed();
    }
    int HorizontalSizeMm() override { return paper.width / 10; }
    bool LoadBackground(const std::string& file) override { return Loaded(file, kPngTargetDpi); }

private:
    static int Pixels(int tenthsOfMm) {
        return static_cast<int>(std::lround(std::max(tenthsOfMm, 1) * double{kPngTargetDpi} / 254));
    }
    std::string PagePath(int page) const {
        char number[24];
        std::snprintf(number, sizeof number, "-%04d.png", page);
        return prefix + number;
    }
    // Removes the staged pages not yet in place.
    void DiscardPages() { pages.clear(); }

    std::string prefix;
    PaperSize paper;
    QString title;
    QImage image;
    std::vector<std::unique_ptr<StagedOutput>> pages;  // staged, not yet in place
    bool open = false;
    bool pagesFailed = false;
    std::string pageError;
};

}  // namespace

std::unique_ptr<PrintTarget> OpenPrintTarget(const char* name, const PaperSize& paper,
                                             bool usePaper) {
    if (name == nullptr || *name == 0) {
        SetError(PlatformError::InvalidArgument, "no printer name given");
        return nullptr;
    }
    const bool file = IsFileTargetName(name);
    std::shared_ptr<void> application =
        HoldGuiApplication(file ? ApplicationUse::Drawing : ApplicationUse::Printing);
    if (!application) {
        SetError(PlatformError::Unavailable, "the program runs a Qt application that cannot draw");
        return nullptr;
    }
    if (file) {
        static_assert(sizeof kPdfTargetPrefix == sizeof kPngTargetPrefix);
        const bool pdf = std::strncmp(name, kPdfTargetPrefix, sizeof kPdfTargetPrefix - 1) == 0;
        std::string path = name + sizeof kPdfTargetPrefix - 1;
        if (path.empty()) {
            SetError(PlatformError::InvalidArgument, std::string("no file named after ") + name);
            return nullptr;
        }
        ClearError();
        if (pdf) return std::make_unique<PdfTarget>(std::move(application), std::move(path), paper);
        return std::make_unique<PngTarget>(std::move(application), std::move(path), paper);
    }
    const QPrinterInfo info = QPrinterInfo::printerInfo(FromGbk(name));
    if (info.isNull()) {
        SetError(PlatformError::NotFound, std::string("no printer ") + GbkToUtf8(name));
        return nullptr;
    }
    ClearError();
    return std::make_unique<PrinterTarget>(std::move(application), info, paper, usePaper);
}

}  // namespace kesta::qt
