// SPDX-License-Identifier: Apache-2.0
#include "platform/qt/background_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

#include <poppler-qt6.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <tuple>

#include "platform/background_file.h"
#include "platform/last_error.h"
#include "platform/qt/host.h"

namespace kesta::qt {

namespace {

// A scanned form is worth no more than this; a PDF's page drawn finer
// only costs memory.
constexpr int kPdfDpiMax = 300;
// What a background file may be: an A3 scan at 600 dpi in colour is 70 MB.
constexpr qint64 kFileMax = qint64{256} << 20;
// The most pixels a side, for a PDF page after scaling as for a scan: an A3 sheet at 600 dpi is
// about 7016 by 9921 and passes.
constexpr int kPixelsMax = 12000;

bool Failed(const std::string& path, const std::string& why) {
    return SetError(PlatformError::InvalidArgument,
                    "cannot draw the background " + path + ": " + why);
}

// The number of components of a baseline, extended or progressive JPEG's
// frame; 0 when none is found (or a lossless or arithmetic one, which PDF
// readers do not all take).
int JpegComponents(const QByteArray& data) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
    const std::size_t n = static_cast<std::size_t>(data.size());
    // Steps over the two-byte start marker, then from segment to segment; four bytes must be left
    // for a marker and its length.
    std::size_t i = 2;
    while (i + 4 <= n) {
        if (p[i] != 0xff) return 0;
        const unsigned marker = p[i + 1];
        if (marker == 0xff) {
            ++i;
            continue;
        }
        // The big-endian length counts its own two bytes but not the marker's, hence the step of 2
        // + length below; even a length of 0 moves on, so the loop ends.
        const std::size_t length = (std::size_t{p[i + 2]} << 8) | p[i + 3];
        // In a frame header the component count follows the length (2), precision (1), height (2)
        // and width (2), so it lies nine bytes after the marker's start and needs a length of at
        // least 8.
        if (marker == 0xc0 || marker == 0xc1 || marker == 0xc2)
            return i + 9 < n && length >= 8 ? p[i + 9] : 0;
        // 0xc4, 0xc8 and 0xcc lie among the frame markers but are none. Scan data (0xda) or the
        // end (0xd9) before a frame means there is none to find.
        if ((marker >= 0xc3 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 &&
             marker != 0xcc) ||
            marker == 0xda || marker == 0xd9)
            return 0;
        i += 2 + length;
    }
    return 0;
}

// Transparent parts on white, in the two formats the targets take.
QImage Flattened(const QImage& image) {
    if (image.format() == QImage::Format_Grayscale8 || image.format() == QImage::Format_RGB32)
        return image;
    if (image.isGrayscale() && !image.hasAlphaChannel())
        return image.convertToFormat(QImage::Format_Grayscale8);
    QImage out(image.size(), QImage::Format_RGB32);
    out.fill(Qt::white);
    // The painter is a temporary that ends with this statement, so out is no longer being painted
    // when it is returned.
    QPainter(&out).drawImage(0, 0, image);
    return out;
}

std::shared_ptr<BackgroundImage> Read(const std::string& path, int dpi) {
    BackgroundKind kind;
    std::string error;
    if (!CheckBackgroundFile(path, &kind, &error)) {
        SetError(PlatformError::NotFound, error);
        return nullptr;
    }
    QByteArray data;
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            Failed(path, std::strerror(errno));
            if (fd >= 0) ::close(fd);
            return nullptr;
        }
        if (st.st_size > kFileMax) {
            ::close(fd);
            Failed(path, "larger than 256 MB");
            return nullptr;
        }
        data.resize(static_cast<qsizetype>(st.st_size));
        qsizetype done = 0;
        // A read may return fewer bytes than asked for, or be interrupted by a signal; 0 means the
        // file ended before the size fstat gave.
        while (done < data.size()) {
            const ssize_t n =
                ::read(fd, data.data() + done, static_cast<size_t>(data.size() - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += n;
        }
        const int why = errno;
        ::close(fd);
        if (done != data.size()) {
            Failed(path,
                   done < data.size() && why != 0 ? std::strerror(why) : "it changed while read");
            return nullptr;
        }
    }
    auto out = std::make_shared<BackgroundImage>();
    if (kind == BackgroundKind::Pdf) {
        std::unique_ptr<Poppler::Document> doc = Poppler::Document::loadFromData(data);
        if (!doc) {
            Failed(path, "not a PDF that can be read");
            return nullptr;
        }
        if (doc->isLocked()) {
            Failed(path, "the PDF is locked with a password");
            return nullptr;
        }
        if (doc->numPages() != 1) {
            Failed(path, "the PDF has " + std::to_string(doc->numPages()) +
                             " pages; a background is one page");
            return nullptr;
        }
        std::unique_ptr<Poppler::Page> page = doc->page(0);
        const QSizeF points = page ? page->pageSizeF() : QSizeF();
        // Pixels a point: at 300 dpi 4.17, so an A4 page of 595 by 842 points becomes about 2479
        // by 3508 pixels. The size is checked before anything is drawn.
        const double scale = std::min(dpi, kPdfDpiMax) / 72.0;
        if (!page || points.width() <= 0 || points.height() <= 0 ||
            points.width() * scale > kPixelsMax || points.height() * scale > kPixelsMax) {
            Failed(path, "its page has no size that can be drawn");
            return nullptr;
        }
        doc->setRenderHint(Poppler::Document::Antialiasing);
        doc->setRenderHint(Poppler::Document::TextAntialiasing);
        const double at = std::min(dpi, kPdfDpiMax);
        const QImage drawn = page->renderToImage(at, at);
        if (drawn.isNull()) {
            Failed(path, "its page cannot be drawn");
            return nullptr;
        }
        out->image = Flattened(drawn);
        out->widthMm = points.width() * 25.4 / 72;
        out->heightMm = points.height() * 25.4 / 72;
        return out;
    }
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, kind == BackgroundKind::Png ? "png" : "jpeg");
    // The size comes from the header, before the pixels are decoded. When the header gives none,
    // the read below decides.
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > kPixelsMax || size.height() > kPixelsMax)) {
        Failed(path, "larger than 12000 pixels a side");
        return nullptr;
    }
    const QImage image = reader.read();
    if (image.isNull()) {
        Failed(path, reader.errorString().toStdString());
        return nullptr;
    }
    out->image = Flattened(image);
    // A file without its resolution counts as a scan at 96 dpi, as Qt reads it.
    const double xPerMm = image.dotsPerMeterX() > 0 ? image.dotsPerMeterX() / 1000.0 : 96 / 25.4;
    const double yPerMm = image.dotsPerMeterY() > 0 ? image.dotsPerMeterY() / 1000.0 : 96 / 25.4;
    // A 300 dpi scan holds 11811 dots a metre, 11.811 a millimetre, so 2480 pixels come to 210 mm.
    out->widthMm = image.width() / xPerMm;
    out->heightMm = image.height() / yPerMm;
    if (kind == BackgroundKind::Jpeg) {
        // The file's own bytes are kept only when their component count matches the decoded
        // pixels: a four-component (CMYK) JPEG, say, is left to be stored as pixels.
        const int components = JpegComponents(data);
        if ((components == 1 && out->image.format() == QImage::Format_Grayscale8) ||
            (components == 3 && out->image.format() == QImage::Format_RGB32)) {
            out->jpeg = data;
            out->jpegComponents = components;
        }
    }
    return out;
}

// One kept image with the file's identity, size and time stamp from just before it was read; a
// difference in one of them makes LoadBackground read again.
struct Entry {
    std::string path;
    int dpi;
    dev_t device;
    ino_t inode;
    off_t size;
    struct timespec modified;
    std::shared_ptr<const BackgroundImage> image;
};

}  // namespace

// A 600 dpi printer gets 300, a 203 dpi one 203, and anything below 36 gets 36.
int BackgroundDpiFor(int deviceDpi) { return std::clamp(deviceDpi, 36, kPdfDpiMax); }

std::shared_ptr<const BackgroundImage> LoadBackground(const std::string& path, int dpi) {
    // Every page of a report draws the same form: it is read once.  A few
    // are kept, for the targets of one process at their resolutions.
    static std::mutex lock;
    static std::list<Entry> kept;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        SetError(PlatformError::NotFound,
                 "cannot open the background " + path + ": " + std::strerror(errno));
        return nullptr;
    }
    // Only a PDF's pixels depend on the resolution, so PNG and JPEG files are kept under dpi 0 and
    // shared by targets of all resolutions. A failed check counts as no PDF and leaves the error
    // to Read.
    const bool pdf = [&] {
        BackgroundKind kind;
        std::string ignored;
        return CheckBackgroundFile(path, &kind, &ignored) && kind == BackgroundKind::Pdf;
    }();
    const int at = pdf ? BackgroundDpiFor(dpi) : 0;
    {
        std::lock_guard<std::mutex> hold(lock);
        for (auto it = kept.begin(); it != kept.end(); ++it) {
            if (it->path == path && it->dpi == at && it->device == st.st_dev &&
                it->inode == st.st_ino && it->size == st.st_size &&
                it->modified.tv_sec == st.st_mtim.tv_sec &&
                it->modified.tv_nsec == st.st_mtim.tv_nsec) {
                // Moves the entry to the front, so that the back is the least recently used.
                kept.splice(kept.begin(), kept, it);
                return kept.front().image;
            }
        }
    }
    // Read outside the lock, so a slow decode holds up no other thread. The stamp was taken before
    // it: a file that changes in between shows a different one at the next call.
    std::shared_ptr<const BackgroundImage> image = Read(path, at);
    if (!image) return nullptr;
    std::lock_guard<std::mutex> hold(lock);
    kept.push_front(Entry{path, at, st.st_dev, st.st_ino, st.st_size, st.st_mtim, image});
    if (kept.size() > 3) kept.pop_back();
    return image;
}

}  // namespace kesta::qt
