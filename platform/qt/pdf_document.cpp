// SPDX-License-Identifier: Apache-2.0
#include "platform/qt/pdf_document.h"

#include <zlib.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QRawFont>
#include <QStringDecoder>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "platform/qt/background_image.h"
#include "platform/qt/qt_device_context.h"

namespace kesta::qt {

namespace {

// As the Qt context: far beyond any page, coordinates are pulled in.
constexpr int kMaxCoordinate = 1 << 24;
constexpr int kMaxPenWidth = 32767;

// Takes 64 bits so that a sum such as y plus the ascent cannot overflow before it is pulled in to
// 16777216 either way.
int Coordinate(std::int64_t v) {
    return static_cast<int>(std::clamp<std::int64_t>(v, -kMaxCoordinate, kMaxCoordinate));
}

// Big-endian, as TrueType tables are. A read past the end gives 0, so a short or missing table
// yields zeros rather than bytes from beyond it.
std::uint16_t Read16(const QByteArray& t, std::size_t at) {
    if (at + 2 > static_cast<std::size_t>(t.size())) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(t.constData()) + at;
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

std::uint32_t Read32(const QByteArray& t, std::size_t at) {
    return std::uint32_t{Read16(t, at)} << 16 | Read16(t, at + 2);
}

void Put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v >> 8 & 0xFF);
    out += static_cast<char>(v & 0xFF);
}

void Put32(std::string& out, std::uint32_t v) {
    Put16(out, v >> 16);
    Put16(out, v & 0xFFFF);
}

void Store32(char* p, std::uint32_t v) {
    p[0] = static_cast<char>(v >> 24 & 0xFF);
    p[1] = static_cast<char>(v >> 16 & 0xFF);
    p[2] = static_cast<char>(v >> 8 & 0xFF);
    p[3] = static_cast<char>(v & 0xFF);
}

void Set16(std::string& t, std::size_t at, std::uint32_t v) {
    if (at + 2 > t.size()) return;
    t[at] = static_cast<char>(v >> 8 & 0xFF);
    t[at + 1] = static_cast<char>(v & 0xFF);
}

// A number as PDF writes it: at most three decimals, no exponent.
void PutNumber(std::string& out, double v) {
    // A value that is no number becomes 0, and the bound of 1e9 keeps the thousandths (1e12) well
    // inside a long long and the text inside its buffer.
    if (!std::isfinite(v)) v = 0;
    v = std::clamp(v, -1e9, 1e9);
    // Rounding comes first, so the sign is that of the rounded value: -0.0004 is written as 0, not
    // -0.
    long long thousandths = std::llround(v * 1000);
    char text[32];
    char* p = text;
    if (thousandths < 0) {
        *p++ = '-';
        thousandths = -thousandths;
    }
    p = std::to_chars(p, text + sizeof text, thousandths / 1000).ptr;
    // Zeros at the end are dropped: 0.24 gives 240 thousandths, a 2, a 4 and no third digit, while
    // 5 thousandths are written 0.005.
    if (int rest = static_cast<int>(thousandths % 1000); rest != 0) {
        *p++ = '.';
        *p++ = static_cast<char>('0' + rest / 100);
        if (rest % 100 != 0) *p++ = static_cast<char>('0' + rest / 10 % 10);
        if (rest % 10 != 0) *p++ = static_cast<char>('0' + rest % 10);
    }
    *p++ = ' ';
    out.append(text, p);
}

void PutInt(std::string& out, long long v) {
    char text[24];
    char* p = std::to_chars(text, text + sizeof text - 1, v).ptr;
    *p++ = ' ';
    out.append(text, p);
}

void PutHex4(std::string& out, unsigned v) {
    static const char digits[] = "0123456789ABCDEF";
    out += digits[v >> 12 & 15];
    out += digits[v >> 8 & 15];
    out += digits[v >> 4 & 15];
    out += digits[v & 15];
}

// Level 1, the fastest. Even empty input deflates to a few bytes, so an empty result always means
// failure, and the callers then store the data as it is.
std::string Deflate(const std::string& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                  1) != Z_OK)
        return {};
    out.resize(size);
    return out;
}

// A PDF text string of any QString: UTF-16BE with its byte-order mark.
std::string TextString(const QString& s) {
    std::string out = "<FEFF";
    for (QChar c : s) PutHex4(out, c.unicode());
    return out + ">";
}

// A TrueType table's checksum: its big-endian words summed, the last
// padded with zeros.
std::uint32_t TableSum(const char* data, std::size_t size) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    // The sum wraps at 32 bits, as the format has it. Five bytes 00 00 00 01 80 count as the words
    // 1 and 0x80000000.
    std::uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 4 <= size; i += 4)
        sum += std::uint32_t{p[i]} << 24 | std::uint32_t{p[i + 1]} << 16 |
               std::uint32_t{p[i + 2]} << 8 | std::uint32_t{p[i + 3]};
    if (i < size) {
        unsigned char last[4] = {};
        std::memcpy(last, p + i, size - i);
        sum += std::uint32_t{last[0]} << 24 | std::uint32_t{last[1]} << 16 |
               std::uint32_t{last[2]} << 8 | std::uint32_t{last[3]};
    }
    return sum;
}

// What was made last, for the process: at most count values and bytes in
// all (the newest kept whatever its size), the least recently used going
// first; shared by the documents of every thread, each value never changed
// once made.  Each is made once and never ended: threads may still draw
// while the process exits.
template <typename Key, typename Value>
class Kept {
public:
    Kept(std::size_t count, std::size_t bytes) : maxCount(count), maxBytes(bytes) {}
    std::shared_ptr<const Value> Find(const Key& key) {
        std::lock_guard<std::mutex> lock(guard);
        auto found = Locate(key);
        if (found == entries.end()) return nullptr;
        // Only the list's links change, so found stays valid. The pointer handed out keeps its
        // value alive even when Add drops the entry later.
        entries.splice(entries.begin(), entries, found);
        return found->value;
    }
    // The value kept for key: value, or the one another thread added meanwhile.
    std::shared_ptr<const Value> Add(Key key, std::shared_ptr<const Value> value,
                                     std::size_t bytes) {
        std::lock_guard<std::mutex> lock(guard);
        // Callers make the value without the lock, so two threads may have made the same one; both
        // leave with the one added first.
        if (auto found = Locate(key); found != entries.end()) return found->value;
        entries.push_front(Entry{std::move(key), value, bytes});
        total += bytes;
        // With one entry left it stays, even above maxBytes; otherwise the least recently used go
        // until both bounds hold.
        while (entries.size() > 1 && (entries.size() > maxCount || total > maxBytes)) {
            total -= entries.back().bytes;
            entries.pop_back();
        }
        return value;
    }

private:
    struct Entry {
        Key key;
        std::shared_ptr<const Value> value;
        std::size_t bytes;
    };
    // To be called with guard held. A plain search: the lists are bounded to a few dozen entries.
    typename std::list<Entry>::iterator Locate(const Key& key) {
        return std::find_if(entries.begin(), entries.end(),
                            [&key](const Entry& e) { return e.key == key; });
    }
    const std::size_t maxCount, maxBytes;
    std::mutex guard;
    std::list<Entry> entries;  // the most recently used first
    std::size_t total = 0;
};

}  // namespace

// What the subsets and widths of a face need of its tables, read once a
// process: a CJK face's glyf alone is megabytes, and every document
// embedding the face would copy it out of FreeType again.
struct FaceTables {
    QByteArray head, hhea, hmtx, maxp, loca, glyf;
    // cvt, fpgm and prep where the face has them, with their checksums: they
    // go into every subset as they are.
    struct Whole {
        // Four characters, the blank of "cvt " included; always a literal, so the pointer stays
        // valid.
        const char* tag;
        QByteArray body;
        std::uint32_t sum;
    };
    std::vector<Whole> hinting;
    std::uint32_t hheaSum = 0;
    std::vector<int> widths;    // advances in thousandths of the em, by glyph
    double units = 1000;        // of the em
    std::uint32_t count = 0;    // glyphs
    std::uint32_t metrics = 0;  // hmtx's advances
    bool longLoca = false;
    bool embeddable = false;  // TrueType outlines
    std::size_t Bytes() const {
        std::size_t n = static_cast<std::size_t>(head.size() + hhea.size() + hmtx.size() +
                                                 maxp.size() + loca.size() + glyf.size()) +
                        widths.size() * sizeof(int);
        for (const Whole& w : hinting) n += static_cast<std::size_t>(w.body.size());
        return n;
    }
};

// One embedded face: the glyphs the document used, and their text.
struct PdfFace {
    int number = 0;  // /F<number>
    QRawFont raw;    // any size of the face; tables are the same
    std::shared_ptr<const FaceTables> tables;
    bool embeddable = false;  // TrueType outlines
    // Marks the keys of glyphs, so that a glyph drawn again costs an index and no search in the
    // map.
    std::vector<bool> used;   // by glyph: in glyphs already
    // Ordered by glyph number; ProgramOf compares the numbers in this order, so documents with the
    // same glyphs of a face can share one program.
    std::map<std::uint32_t, QString> glyphs;
};

namespace {

FaceTables ReadTables(const QRawFont& raw, const QByteArray& head) {
    FaceTables t;
    t.head = head;
    t.hhea = raw.fontTable("hhea");
    t.hmtx = raw.fontTable("hmtx");
    t.maxp = raw.fontTable("maxp");
    t.glyf = raw.fontTable("glyf");
    // A face with PostScript outlines (CFF) has no glyf table; its text is then drawn by
    // PdfPageContext's Outline and nothing of it is embedded.
    t.embeddable = !t.glyf.isEmpty();
    if (t.embeddable) t.loca = raw.fontTable("loca");
    // Field places are those of the TrueType format: units an em at 18 of head, the number of full
    // advances at 34 of hhea, glyphs at 4 of maxp, and at 50 of head 1 for four-byte loca offsets.
    // A head without units counts as 1000.
    t.units = Read16(head, 18) > 0 ? Read16(head, 18) : 1000;
    t.metrics = Read16(t.hhea, 34);
    t.count = Read16(t.maxp, 4);
    t.longLoca = Read16(head, 50) == 1;
    // hmtx stores full entries for the first metrics glyphs only; the rest share the last advance.
    // With 2048 units an advance of 1229 becomes 600 thousandths.
    t.widths.resize(std::max<std::uint32_t>(t.count, 1));
    for (std::uint32_t g = 0; g < t.widths.size() && t.metrics > 0; ++g)
        t.widths[g] = static_cast<int>(
            std::lround(Read16(t.hmtx, 4 * std::min(g, t.metrics - 1)) * 1000.0 / t.units));
    for (const char* tag : {"cvt ", "fpgm", "prep"}) {
        QByteArray body = raw.fontTable(tag);
        if (body.isEmpty()) continue;
        const std::uint32_t sum = TableSum(body.constData(), static_cast<std::size_t>(body.size()));
        t.hinting.push_back({tag, std::move(body), sum});
    }
    t.hheaSum = TableSum(t.hhea.constData(), static_cast<std::size_t>(t.hhea.size()));
    return t;
}

// The tables of raw's face, read on the first use in the process.
std::shared_ptr<const FaceTables> TablesOf(const QRawFont& raw, const QString& name) {
    // A report draws with a face or two; the bounds hold a process that
    // draws with many.
    static auto& kept = *new Kept<QByteArray, FaceTables>(16, std::size_t{64} << 20);
    // Two files may give the same family and style; their head tables (the
    // dates, the checksum) tell them apart.
    const QByteArray head = raw.fontTable("head");
    QByteArray key = name.toUtf8();
    key += '\0';
    key += head;
    if (auto found = kept.Find(key)) return found;
    // Read without the lock. When another thread was faster, Add gives its tables and these are
    // dropped: ProgramOf compares tables by address, so a face should have one set.
    auto made = std::make_shared<const FaceTables>(ReadTables(raw, head));
    return kept.Add(std::move(key), made, made->Bytes());
}

}  // namespace

// A subset's font program as its stream holds it.
struct FontProgram {
    std::size_t length = 0;  // undeflated, the stream's /Length1
    std::string body;
    bool deflated = false;
};

// What a font request comes to, made once a document: Qt's font, its
// metrics and glyphs, and the face it embeds.
struct PdfFontData {
    QFont font;
    TextMetrics metrics;
    QRawFont raw;
    PdfFace* face = nullptr;  // null: drawn as outlines
    double stretch = 1;       // horizontal scale of the glyphs
    double size = 0;          // pixels an em
};

// Objects go to the writer as soon as they are complete; the open page's operators are gathered in
// content first. An object's number is its index in offsets: Reserve hands it out, so others can
// refer to it, and Begin notes where it starts. Pages and images are written as they come, fonts,
// resources, page tree and the offset table in Finish, when the used glyphs are known.
class PdfDocument::Impl {
public:
    Impl(Writer write, const QPageSize& size, int dpi, const QString& title)
        : dpi(dpi), write(std::move(write)), title(title) {
        const QSize points = size.sizePoints();
        widthPt = std::max(points.width(), 1);
        heightPt = std::max(points.height(), 1);
        // Dots a metre, in which Qt keeps an image's resolution: 600 dpi gives 23622.
        const double perMetre = dpi / 0.0254;
        measure = QImage(1, 1, QImage::Format_Mono);
        measure.setDotsPerMeterX(static_cast<int>(std::lround(perMetre)));
        measure.setDotsPerMeterY(static_cast<int>(std::lround(perMetre)));
        // The second line's bytes above 0x7F tell programs that the file is binary.
        Emit("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
        offsets.push_back(0);  // object 0
        // Reserved here and written in Finish: every page names the tree and the resources long
        // before their content is known.
        catalog = Reserve();
        pagesTree = Reserve();
        resources = Reserve();
        info = Reserve();
    }

    DeviceContext* StartPage();
    bool EndPage();
    bool Finish();
    // The name of the image XObject of bg (written with its first use):
    // a JPEG as it is, any other as its pixels deflated.
    std::string ImageOf(const std::shared_ptr<const BackgroundImage>& bg);

    PdfFace& FaceOf(const QRawFont& raw) {
        // The font's size is not in the key, so all sizes of a family and style share one face and
        // one subset. References stay valid, as map nodes do not move; PdfFontData keeps them as
        // pointers.
        const QString key = raw.familyName() + QLatin1Char('\n') + raw.styleName();
        auto found = faces.find(key);
        if (found != faces.end()) return found->second;
        PdfFace& face = faces[key];
        face.number = static_cast<int>(faces.size());
        face.raw = raw;
        face.tables = TablesOf(raw, key);
        face.embeddable = face.tables->embeddable;
        face.used.resize(face.tables->widths.size());
        return face;
    }

    // The context's font before any is selected: the application's, at the
    // document's resolution.
    const PdfFontData& StartFont() {
        if (!start) {
            start = std::make_unique<PdfFontData>();
            // 10 points at 600 dpi are 83 pixels. A font set in pixels gives a point size of -1,
            // which the lower bound turns into 1.
            start->font = QFont();
            start->font.setPixelSize(
                std::max(1, static_cast<int>(std::lround(start->font.pointSizeF() * dpi / 72.0))));
            Prepare(*start);
        }
        return *start;
    }

    // The font of a request, made on its first use in the document.
    const PdfFontData& FontOf(const FontRequest& request, const QFont& startFont) {
        // startFont is not in the key, since each page passes the document's one start font.
        const auto key = std::make_tuple(request.height, request.averageWidth,
                                         static_cast<int>(request.pitch), request.face);
        auto found = fonts.find(key);
        if (found != fonts.end()) return *found->second;
        auto data = std::make_unique<PdfFontData>();
        data->font = QtDeviceContext::FontFor(request, &measure, startFont, gbk);
        Prepare(*data);
        return *fonts.emplace(key, std::move(data)).first->second;
    }
    // Needs data.font set; fills the rest from it. A stretch of 0 is Qt's word for none asked for,
    // 50 gives half width. The face stays null when it has no TrueType outlines, which sends the
    // text to Outline.
    void Prepare(PdfFontData& data) {
        data.metrics = QtDeviceContext::MetricsOf(data.font, &measure);
        data.raw = QRawFont::fromFont(data.font);
        data.stretch = data.font.stretch() > 0 ? data.font.stretch() / 100.0 : 1.0;
        data.size = data.raw.pixelSize();
        data.face = nullptr;
        if (data.raw.isValid()) {
            PdfFace& face = FaceOf(data.raw);
            if (face.embeddable) data.face = &face;
        }
    }

    QImage measure;  // a device of the document's resolution, for Qt's metrics
    int dpi;
    int widthPt = 1, heightPt = 1;
    std::string content;  // the open page's content stream
    // Goes false with the first refused write and stays so; nothing is written after.
    bool ok = true;

private:
    // Every number handed out must be written before Finish lists the offsets, or its entry would
    // point to byte 0.
    int Reserve() {
        offsets.push_back(0);
        return static_cast<int>(offsets.size()) - 1;
    }
    void Emit(const std::string& bytes) {
        if (ok && !write(bytes.data(), bytes.size())) ok = false;
        position += bytes.size();
    }
    void Begin(int object) {
        offsets[static_cast<std::size_t>(object)] = position;
        Emit(std::to_string(object) + " 0 obj\n");
    }
    void Object(int object, const std::string& body) {
        Begin(object);
        Emit(body);
        Emit("\nendobj\n");
    }
    // Falls back to the plain data, without the filter entry, when deflating fails.
    void Stream(int object, const std::string& dict, const std::string& data, bool compress) {
        std::string packed = compress ? Deflate(data) : std::string();
        const bool packedOk = compress && !packed.empty();
        Put(object, dict, packedOk ? packed : data, packedOk);
    }
    // The dictionary must not name a filter of its own when deflated is true, as a second one
    // would be added; the JPEG images name theirs and pass false.
    void Put(int object, const std::string& dict, const std::string& body, bool deflated) {
        Begin(object);
        Emit("<<" + dict + (deflated ? " /Filter /FlateDecode" : "") + " /Length " +
             std::to_string(body.size()) + ">>\nstream\n");
        Emit(body);
        Emit("\nendstream\nendobj\n");
    }
    void WriteFace(const PdfFace& face);
    static std::string Subset(const PdfFace& face);
    static std::shared_ptr<const FontProgram> ProgramOf(const PdfFace& face);

    Writer write;
    QString title;
    std::size_t position = 0;
    std::vector<std::size_t> offsets;
    std::vector<int> pages;
    std::map<QString, PdfFace> faces;
    std::map<std::tuple<int, int, int, std::string>, std::unique_ptr<PdfFontData>> fonts;
    QStringDecoder gbk{"GBK"};
    std::unique_ptr<PdfFontData> start;
    std::vector<std::pair<int, int>> fontObjects;  // number, object
    // The images drawn, each written once; held so that no other takes its address.
    std::vector<std::pair<std::shared_ptr<const BackgroundImage>, int>> images;
    int catalog = 0, pagesTree = 0, resources = 0, info = 0;
    std::unique_ptr<DeviceContext> page;
};

namespace {

class PdfFont : public DcFont {
public:
    // Points to data the document owns, so deleting the font handle while it is selected leaves
    // the context's selected data intact.
    explicit PdfFont(const PdfFontData& data) : data(&data) {}
    const PdfFontData* data;
};

class PdfPen : public DcPen {
public:
    int width = 0;
};

// Turns drawing calls into PDF operators appended to the document's content string, as they come.
// It holds references into Impl, so it must not outlive the document; EndPage destroys it.
class PdfPageContext : public DeviceContext {
public:
    explicit PdfPageContext(PdfDocument::Impl& doc)
        : doc(doc), gbk(QStringDecoder("GBK")), startFont(doc.StartFont()), selected(&startFont) {
        // Device units down from the top left; PDF's are points up from the
        // bottom left.
        std::string& c = doc.content;
        // At 600 dpi on a page 842 points high: 0.12 0 0 -0.12 0 842 cm. Device row 0 lands at 842
        // and row 7016 near 0. Caps and joins are round, and width 0 matches drawnWidth's start.
        PutNumber(c, 72.0 / doc.dpi);
        c += "0 0 ";
        PutNumber(c, -72.0 / doc.dpi);
        c += "0 ";
        PutInt(c, doc.heightPt);
        c += "cm 1 J 1 j 0 w\n";
    }

    std::unique_ptr<DcFont> CreateFont(const FontRequest& request) override {
        return std::make_unique<PdfFont>(doc.FontOf(request, startFont.font));
    }
    DcFont* SelectFont(DcFont* font) override {
        DcFont* previous = selectedFont;
        // Null, or a font of another context, selects the start font. The font selected before is
        // returned, for the caller to put back.
        auto* pdf = dynamic_cast<PdfFont*>(font);
        selected = pdf ? pdf->data : &startFont;
        selectedFont = pdf;
        return previous;
    }
    TextMetrics GetTextMetrics() override { return selected->metrics; }

    void TextOut(int x, int y, const char* text, int length) override {
        if (text == nullptr || length <= 0) return;
        if (std::all_of(text, text + length, [](char c) { return c == ' '; })) return;
        // A half character at the end of an earlier text would otherwise join the first byte of
        // this one.
        gbk.resetState();
        const QString decoded = gbk.decode(QByteArrayView(text, length));
        if (decoded.isEmpty() || !selected->raw.isValid()) return;
        // y is the top of the text; the baseline lies an ascent lower.
        if (!selected->face)
            return Outline(decoded, Coordinate(x),
                           Coordinate(std::int64_t{y} + selected->metrics.ascent));
        QList<quint32> glyphs = selected->raw.glyphIndexesForString(decoded);
        if (glyphs.isEmpty()) return;
        // A character the face lacks comes from another face in Qt's layout.
        if (glyphs.contains(0u))
            return Outline(decoded, Coordinate(x),
                           Coordinate(std::int64_t{y} + selected->metrics.ascent));
        // Qt's advances with kerning, which may differ from the widths in the font; Glyph writes
        // the difference as a move.
        QList<QPointF> advances = selected->raw.advancesForGlyphIndexes(
            glyphs, QRawFont::SeparateAdvances | QRawFont::KernedAdvances);
        const double baseline = Coordinate(std::int64_t{y} + selected->metrics.ascent);
        double pen = Coordinate(x);
        BeginRun(pen, baseline);
        // Each glyph takes the string's characters up to the next glyph;
        // surrogate pairs are one glyph of two.
        int at = 0;
        for (qsizetype i = 0; i < glyphs.size(); ++i) {
            const int units = at < decoded.size() && decoded[at].isHighSurrogate() ? 2 : 1;
            // An index past the string, when the glyphs outnumber the characters, gives the glyph
            // an empty text.
            Glyph(glyphs[i], decoded.constData() + std::min<qsizetype>(at, decoded.size()),
                  static_cast<int>(std::min<qsizetype>(units, decoded.size() - at)), pen);
            at += units;
            pen += advances.value(i).x();  // the stretch is in the advances already
        }
        EndRun();
    }

    void CellTextOut(int x, int y, const char* text, int length, int cellWidth) override {
        if (text == nullptr || length <= 0 || !selected->raw.isValid()) return;
        if (!selected->face) return DeviceContext::CellTextOut(x, y, text, length, cellWidth);
        // Glyphs of neighbouring cells go into one run, each at its own cell's x rather than at
        // the advance of the one before. Characters the face lacks break the run.
        const double baseline = Coordinate(std::int64_t{y} + selected->metrics.ascent);
        bool open = false;
        int i = 0;
        while (i < length) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            // A byte from 0x80 up leads a two-byte GBK character. A lead byte that ends the text
            // still steps by two but passes on one byte, so nothing past length is read.
            const int bytes = c >= 0x80 ? (i + 1 < length ? 2 : 1) : 1;
            const int step = c >= 0x80 ? 2 : 1;
            const int cellX = Coordinate(CellX(x, i, cellWidth));
            // A blank leaves the run open: the next glyph's move crosses the gap.
            if (c == ' ') {
                i += step;
                continue;
            }
            QChar ch[1];
            const int count = QtDeviceContext::CellChar(text, i, length, gbk, ch) ? 1 : 0;
            quint32 glyph = 0;
            int glyphs = 1;
            if (count == 1 && !selected->raw.glyphIndexesForChars(ch, 1, &glyph, &glyphs))
                glyph = 0;
            if (count == 1 && glyphs == 1 && glyph != 0) {
                if (!open) BeginRun(cellX, baseline);
                open = true;
                Glyph(glyph, ch, 1, cellX);
            } else {
                // TextOut writes a text object of its own, and PDF does not allow one inside
                // another, so the run ends first.
                if (open) EndRun();
                open = false;
                TextOut(cellX, y, text + i, bytes);
            }
            i += step;
        }
        if (open) EndRun();
    }

    std::unique_ptr<DcPen> CreateSolidPen(int width) override {
        auto made = std::make_unique<PdfPen>();
        made->width = std::clamp(width, 0, kMaxPenWidth);
        return made;
    }
    DcPen* SelectPen(DcPen* pen) override {
        DcPen* previous = selectedPen;
        auto* pdf = dynamic_cast<PdfPen*>(pen);
        selectedPen = pdf;
        // Without a pen the width is 0, which PDF draws as the thinnest line the device has.
        penWidth = pdf ? pdf->width : 0;
        return previous;
    }
    void MoveTo(int x, int y) override {
        currentX = x;
        currentY = y;
    }
    void LineTo(int x, int y) override {
        std::string& c = doc.content;
        // The width is written just when it differs from the one in force on the page.
        if (penWidth != drawnWidth) {
            PutInt(c, penWidth);
            c += "w ";
            drawnWidth = penWidth;
        }
        PutInt(c, Coordinate(currentX));
        PutInt(c, Coordinate(currentY));
        c += "m ";
        PutInt(c, Coordinate(x));
        PutInt(c, Coordinate(y));
        c += "l S\n";
        currentX = x;
        currentY = y;
    }
    void FillWhite(int x, int y, int width, int height) override {
        if (width <= 0 || height <= 0) return;
        std::string& c = doc.content;
        // Sets the fill to white for the rectangle and back to black after it, as text is filled
        // with the same colour.
        c += "1 g ";
        PutInt(c, Coordinate(x));
        PutInt(c, Coordinate(y));
        PutInt(c, std::min(width, 2 * kMaxCoordinate));
        PutInt(c, std::min(height, 2 * kMaxCoordinate));
        c += "re f 0 g\n";
    }
    bool DrawBackground(const std::string& path, int x, int y, double scale) override {
        const std::shared_ptr<const BackgroundImage> bg = LoadBackground(path, doc.dpi);
        if (!bg) return false;
        const double width = bg->widthMm / 25.4 * doc.dpi * scale;
        const double height = bg->heightMm / 25.4 * doc.dpi * scale;
        // Written with a negation so that a size that is no number also ends here.
        if (!(width >= 1 && height >= 1) || width > 2.0 * kMaxCoordinate ||
            height > 2.0 * kMaxCoordinate)
            return true;  // nothing to see, or past any page
        // On first use this writes the image object to the file in the middle of a page, which is
        // possible because the page's own operators are still held in content.
        const std::string name = doc.ImageOf(bg);
        // The image's unit square onto its place, its first row at the top.
        std::string& c = doc.content;
        // The unit square has its first row at height 1 while device y runs down. With y 100 and
        // height 2000 the matrix takes height v to 2100 - 2000 v: the top to 100, the bottom to
        // 2100. q and Q keep it from what follows.
        c += "q ";
        PutNumber(c, width);
        c += "0 0 ";
        PutNumber(c, -height);
        PutInt(c, Coordinate(x));
        PutNumber(c, Coordinate(y) + height);
        c += "cm /" + name + " Do Q\n";
        return true;
    }
    int InchThousandthsToDevice(int value, Axis) override {
        return ScaleRounded(value, doc.dpi, 1000);
    }
    int TenthMillimetresToDevice(int value, Axis) override {
        return ScaleRounded(value, doc.dpi, 254);
    }
    int HorizontalSizeMm() override {
        return static_cast<int>(std::lround(doc.widthPt * 25.4 / 72));
    }

private:
    // A text object at (x, baseline) in the selected font; its glyphs follow
    // in one array, each moved onto its place from where the one before
    // ends.
    void BeginRun(double x, double baseline) {
        std::string& c = doc.content;
        const double size = selected->size;
        c += "BT /F";
        PutInt(c, selected->face->number);
        c += "1 Tf ";
        // The font is set at size 1 and the matrix carries the real size: 83 pixels at half width
        // give 41.5 0 0 -83. The minus turns the glyphs upright again on a page whose y runs down.
        PutNumber(c, size * selected->stretch);
        c += "0 0 ";
        PutNumber(c, -size);
        PutNumber(c, x);
        PutNumber(c, baseline);
        c += "Tm [";
        runX = x;
    }
    void Glyph(std::uint32_t glyph, const QChar* text, int units, double x) {
        std::string& c = doc.content;
        const double scale = selected->size * selected->stretch;
        if (scale > 0 && std::fabs(x - runX) > 1e-6) {
            // Thousandths of the text space, against the advance.
            c += ' ';
            // A TJ number is subtracted from the pen position, so a move right is negative: 2
            // units at a scale of 80 give -25.
            PutNumber(c, -(x - runX) * 1000 / scale);
        }
        c += '<';
        // The two-byte code is the glyph number itself, as WriteFace names Identity-H and an
        // identity glyph map.
        PutHex4(c, glyph & 0xFFFF);
        c += '>';
        const double width = WidthOf(glyph);
        // Where a viewer's pen stands after the glyph, reckoned with the width WriteFace puts into
        // /W; with any other width the moves would be off.
        runX = x + width * scale / 1000;
        PdfFace& face = *selected->face;
        // The first text a glyph is drawn for stays; copying it from a viewer gives that text
        // wherever the glyph appears.
        if (glyph < face.used.size() && !face.used[glyph]) {
            face.used[glyph] = true;
            face.glyphs.emplace(glyph, QString(text, std::max(units, 0)));
        }
    }
    void EndRun() { doc.content += "] TJ ET\n"; }
    // A face without TrueType outlines to embed is drawn by the outlines of
    // the text as Qt lays it out: it looks the same, but cannot be copied.
    void Outline(const QString& text, double x, double baseline) {
        QPainterPath path;
        path.addText(QPointF(x, baseline), selected->font, text);
        if (path.isEmpty()) return;
        std::string& c = doc.content;
        auto point = [&](const QPainterPath::Element& e) {
            PutNumber(c, e.x);
            PutNumber(c, e.y);
        };
        for (int i = 0; i < path.elementCount(); ++i) {
            const QPainterPath::Element e = path.elementAt(i);
            if (e.isMoveTo()) {
                point(e);
                c += "m ";
            } else if (e.isLineTo()) {
                point(e);
                c += "l ";
            } else if (e.isCurveTo() && i + 2 < path.elementCount()) {
                point(e);
                point(path.elementAt(i + 1));
                point(path.elementAt(i + 2));
                c += "c ";
                i += 2;
            }
        }
        // Qt's winding rule is PDF's f, its odd-even rule f*; the wrong one could fill the holes
        // of letters.
        c += path.fillRule() == Qt::WindingFill ? "f\n" : "f*\n";
    }

    // The advance the font's /W gives the glyph, in thousandths of the em.
    double WidthOf(std::uint32_t glyph) const {
        const std::vector<int>& widths = selected->face->tables->widths;
        return glyph < widths.size() ? widths[glyph] : 0;
    }

    PdfDocument::Impl& doc;
    QStringDecoder gbk;
    const PdfFontData& startFont;
    const PdfFontData* selected;
    DcFont* selectedFont = nullptr;
    DcPen* selectedPen = nullptr;
    int penWidth = 0, drawnWidth = 0;
    int currentX = 0, currentY = 0;
    double runX = 0;
};

}  // namespace

DeviceContext* PdfDocument::Impl::StartPage() {
    content.clear();
    page = std::make_unique<PdfPageContext>(*this);
    return page.get();
}

bool PdfDocument::Impl::EndPage() {
    // Finish calls this whether or not a page is open; with none there is nothing to write.
    if (!page) return ok;
    // The pointer StartPage gave is dead from here on.
    page.reset();
    const int stream = Reserve();
    const int object = Reserve();
    Stream(stream, "", content, true);
    Object(object, "<< /Type /Page /Parent " + std::to_string(pagesTree) + " 0 R /Resources " +
                       std::to_string(resources) + " 0 R /MediaBox [0 0 " +
                       std::to_string(widthPt) + " " + std::to_string(heightPt) + "] /Contents " +
                       std::to_string(stream) + " 0 R >>");
    pages.push_back(object);
    content.clear();
    content.shrink_to_fit();
    return ok;
}

std::string PdfDocument::Impl::ImageOf(const std::shared_ptr<const BackgroundImage>& bg) {
    // Compared by address: LoadBackground gives the same pointer while it keeps the image, so a
    // form drawn on 500 pages in that time is stored once.
    std::size_t at = 0;
    while (at < images.size() && images[at].first != bg) ++at;
    if (at == images.size()) {
        const int object = Reserve();
        images.emplace_back(bg, object);
        const QImage& image = bg->image;
        const bool grey = bg->jpeg.isEmpty() ? image.format() == QImage::Format_Grayscale8
                                             : bg->jpegComponents == 1;
        const std::string dict = " /Type /XObject /Subtype /Image /Width " +
                                 std::to_string(image.width()) + " /Height " +
                                 std::to_string(image.height()) + " /ColorSpace /Device" +
                                 (grey ? "Gray" : "RGB") + " /BitsPerComponent 8";
        if (!bg->jpeg.isEmpty()) {
            Stream(object, dict + " /Filter /DCTDecode",
                   std::string(bg->jpeg.constData(), static_cast<std::size_t>(bg->jpeg.size())),
                   false);
        } else {
            const int channels = grey ? 1 : 3;
            std::string pixels;
            pixels.reserve(static_cast<std::size_t>(image.width()) * image.height() * channels);
            for (int row = 0; row < image.height(); ++row) {
                // Taken row by row, since QImage pads each row to four bytes and a PDF image does
                // not.
                const uchar* line = image.constScanLine(row);
                if (grey) {
                    pixels.append(reinterpret_cast<const char*>(line),
                                  static_cast<std::size_t>(image.width()));
                    continue;
                }
                const auto* px = reinterpret_cast<const QRgb*>(line);
                for (int i = 0; i < image.width(); ++i) {
                    pixels += static_cast<char>(qRed(px[i]));
                    pixels += static_cast<char>(qGreen(px[i]));
                    pixels += static_cast<char>(qBlue(px[i]));
                }
            }
            Stream(object, dict, pixels, true);
        }
    }
    return "Im" + std::to_string(at);
}

namespace {

// The face's hmtx with the metrics of the glyphs a subset leaves out set to
// zero, as their outlines are: viewers take the advances from the font's
// /W, and a CJK face's table of some 50,000 glyphs goes from the largest
// and slowest part of every document's deflated font to a run of zeros.
// The last full entry stays, for its advance is that of every glyph after.
std::string SubsetMetrics(const FaceTables& t, const std::vector<bool>& keep) {
    const std::size_t size = static_cast<std::size_t>(t.hmtx.size());
    std::string out(size, '\0');
    const char* in = t.hmtx.constData();
    auto copy = [&](std::size_t at, std::size_t bytes) {
        if (at + bytes <= size) std::memcpy(&out[at], in + at, bytes);
    };
    const std::size_t metrics = t.metrics;
    // The first metrics glyphs have four bytes each (advance and side bearing), the rest two (side
    // bearing alone): with 3 metrics, glyph 5 lies at 12 + 4 = 16.
    for (std::size_t g = 0; g < keep.size(); ++g) {
        if (!keep[g]) continue;
        if (g < metrics)
            copy(4 * g, 4);
        else
            copy(4 * metrics + 2 * (g - metrics), 2);
    }
    if (metrics > 0) copy(4 * (metrics - 1), 4);
    return out;
}

}  // namespace

// Keeps glyph numbers: every glyph has its place in the new loca, one left out with a length of 0.
// The page's codes are glyph numbers, so renumbering would need a map.
std::string PdfDocument::Impl::Subset(const PdfFace& face) {
    const FaceTables& t = *face.tables;
    const QByteArray &head = t.head, &loca = t.loca, &glyf = t.glyf;
    const std::uint32_t count = t.count;
    auto offsetOf = [&](std::uint32_t g) -> std::uint32_t {
        // Short offsets are stored halved: a stored 100 means byte 200.
        return t.longLoca ? Read32(loca, 4 * g) : 2 * std::uint32_t{Read16(loca, 2 * g)};
    };
    // The glyphs used and the parts of the composite ones.
    std::vector<bool> keep(count);
    // Glyph 0, drawn for missing characters, has to be in every font.
    std::vector<std::uint32_t> todo{0};
    for (const auto& [glyph, text] : face.glyphs) todo.push_back(glyph);
    while (!todo.empty()) {
        const std::uint32_t g = todo.back();
        todo.pop_back();
        // Ends chains of parts that come back to a glyph seen before, and drops part numbers
        // beyond the table.
        if (g >= count || keep[g]) continue;
        keep[g] = true;
        std::uint32_t at = offsetOf(g);
        const std::uint32_t end = offsetOf(g + 1);
        // A blank has no outline, so its range is empty; a range past the table is passed over.
        if (end <= at || end > static_cast<std::uint32_t>(glyf.size())) continue;
        // A negative number of contours marks a composite glyph, whose parts follow the ten-byte
        // header.
        if (static_cast<std::int16_t>(Read16(glyf, at)) >= 0) continue;
        at += 10;
        // The bound of 1024 parts and the check against end stop a damaged glyph from running on.
        for (int parts = 0; parts < 1024 && at + 4 <= end; ++parts) {
            const std::uint16_t flags = Read16(glyf, at);
            const std::uint32_t part = Read16(glyf, at + 2);
            if (part >= count || !keep[part]) todo.push_back(part);
            // Flags and glyph number take four bytes, the two offsets four as words or two as
            // bytes; then come 2, 4 or 8 bytes for one scale, two scales or a full matrix. 0x0020
            // says another part follows.
            at += 4 + ((flags & 0x0001) ? 4 : 2);
            if (flags & 0x0008)
                at += 2;
            else if (flags & 0x0040)
                at += 4;
            else if (flags & 0x0080)
                at += 8;
            if (!(flags & 0x0020)) break;
        }
    }
    std::string newGlyf;
    std::string newLoca(4 * (std::size_t{count} + 1), '\0');
    for (std::uint32_t g = 0; g <= count; ++g) {
        // A glyph left out starts where the next one does and so is empty; the entry after the
        // last glyph marks the end.
        Store32(&newLoca[4 * std::size_t{g}], static_cast<std::uint32_t>(newGlyf.size()));
        if (g == count || !keep[g]) continue;
        const std::uint32_t at = offsetOf(g), end = offsetOf(g + 1);
        if (end > at && end <= static_cast<std::uint32_t>(glyf.size()))
            newGlyf.append(glyf.constData() + at, end - at);
        newGlyf.resize((newGlyf.size() + 3) / 4 * 4, '\0');
    }
    std::string newHead(head.constData(), static_cast<std::size_t>(head.size()));
    Set16(newHead, 8, 0);
    Set16(newHead, 10, 0);  // checkSumAdjustment, unused by viewers
    // newLoca holds four-byte offsets whatever the face had, and head has to say so.
    Set16(newHead, 50, 1);
    // The tables in the order of their tags, each with its checksum; those
    // the subset keeps whole were summed when the face was read.
    struct Table {
        const char* tag;
        // Points into the strings and arrays around it, which have to stay unchanged until the
        // font is put together.
        const char* data;
        std::size_t size;
        std::uint32_t sum;
    };
    auto whole = [](const char* tag, const std::string& body) {
        return Table{tag, body.data(), body.size(), TableSum(body.data(), body.size())};
    };
    auto kept = [](const char* tag, const QByteArray& body, std::uint32_t sum) {
        return Table{tag, body.constData(), static_cast<std::size_t>(body.size()), sum};
    };
    const std::string maxp = t.maxp.toStdString();
    std::vector<Table> tables{whole("head", newHead), whole("loca", newLoca),
                              whole("glyf", newGlyf), whole("maxp", maxp)};
    if (!t.hhea.isEmpty()) tables.push_back(kept("hhea", t.hhea, t.hheaSum));
    const std::string hmtx = SubsetMetrics(t, keep);
    if (!hmtx.empty()) tables.push_back(whole("hmtx", hmtx));
    for (const FaceTables::Whole& w : t.hinting) tables.push_back(kept(w.tag, w.body, w.sum));
    // Readers may search the directory by halving, so the tags have to ascend.
    std::sort(tables.begin(), tables.end(),
              [](const Table& a, const Table& b) { return std::memcmp(a.tag, b.tag, 4) < 0; });
    const auto n = static_cast<std::uint32_t>(tables.size());
    std::uint32_t power = 1, log = 0;
    // The largest power of two up to n, for the search fields of the header: 9 tables give 8 and
    // 3, written as 128, 3 and 144 - 128 = 16.
    while (power * 2 <= n) {
        power *= 2;
        ++log;
    }
    std::size_t total = 12 + 16 * std::size_t{n};
    for (const Table& table : tables) total += (table.size + 3) / 4 * 4;
    std::string font;
    font.reserve(total);
    Put32(font, 0x00010000);
    Put16(font, n);
    Put16(font, power * 16);
    Put16(font, log);
    Put16(font, n * 16 - power * 16);
    // The first body follows the 12-byte header and 16 bytes a table: 156 for 9 tables.
    std::uint32_t offset = 12 + 16 * n;
    for (const Table& table : tables) {
        font.append(table.tag, 4);
        Put32(font, table.sum);
        Put32(font, offset);
        // The size without padding; the offset moves on by the padded one, just as the bodies are
        // laid down below.
        Put32(font, static_cast<std::uint32_t>(table.size));
        offset += static_cast<std::uint32_t>((table.size + 3) / 4 * 4);
    }
    for (const Table& table : tables) {
        font.append(table.data, table.size);
        font.resize((font.size() + 3) / 4 * 4, '\0');
    }
    return font;
}

// Documents of one form drawn one after another mostly use the same glyphs
// of the same face, and the subset and its deflating were most of such a
// document's time; the programs made last are kept for the process, shared
// by the documents of every thread.
std::shared_ptr<const FontProgram> PdfDocument::Impl::ProgramOf(const PdfFace& face) {
    struct Key {
        std::shared_ptr<const FaceTables> tables;  // held: no other face takes its address
        std::vector<std::uint32_t> glyphs;
        bool operator==(const Key& other) const {
            return tables == other.tables && glyphs == other.glyphs;
        }
    };
    static auto& kept = *new Kept<Key, FontProgram>(64, std::size_t{16} << 20);
    Key key{face.tables, {}};
    key.glyphs.reserve(face.glyphs.size());
    for (const auto& [glyph, text] : face.glyphs) key.glyphs.push_back(glyph);
    if (auto found = kept.Find(key)) return found;
    auto made = std::make_shared<FontProgram>();
    std::string program = Subset(face);
    made->length = program.size();
    made->body = Deflate(program);
    made->deflated = !made->body.empty();
    if (!made->deflated) made->body = std::move(program);
    // Read first, since made is moved in the same call.
    const std::size_t bytes = made->body.size();
    return kept.Add(std::move(key), std::move(made), bytes);
}

void PdfDocument::Impl::WriteFace(const PdfFace& face) {
    const QRawFont& raw = face.raw;
    const QByteArray &head = face.tables->head, &hhea = face.tables->hhea,
                     &hmtx = face.tables->hmtx;
    const double units = face.tables->units;
    // These metrics are signed: a descent of -410 in 2048 units becomes -200.
    auto scaled = [units](std::uint16_t v) {
        return std::to_string(std::lround(static_cast<std::int16_t>(v) * 1000.0 / units));
    };
    // A subset's name carries a tag of six capitals, the face's name no
    // blank.
    std::string name;
    // Takes visible ASCII but for the signs listed, so Some Serif and Bold give SomeSerifBold. A
    // name without any such character, one wholly in Chinese say, leaves nothing and becomes Face.
    for (QChar c : raw.familyName() + raw.styleName())
        if (c.unicode() > 0x20 && c.unicode() < 0x7F && c != QLatin1Char('/') &&
            c != QLatin1Char('(') && c != QLatin1Char(')') && c != QLatin1Char('<') &&
            c != QLatin1Char('>') && c != QLatin1Char('[') && c != QLatin1Char(']') &&
            c != QLatin1Char('%') && c != QLatin1Char('#'))
            name += static_cast<char>(c.unicode());
    if (name.empty()) name = "Face";
    std::string tag = "KESTA";
    // The sixth letter comes from the face's number: A for 1, B for 2, and A again for 27.
    tag += static_cast<char>('A' + (face.number - 1) % 26);
    name = tag + "+" + name;

    // The five objects name one another, so all get their numbers before the first is written.
    const int type0 = Reserve();
    const int cid = Reserve(), descriptor = Reserve(), file = Reserve(), unicode = Reserve();
    fontObjects.emplace_back(face.number, type0);

    const std::uint32_t metrics = Read16(hhea, 34);
    std::string widths = "[";
    for (const auto& [glyph, text] : face.glyphs) {
        // The same reckoning as in ReadTables, so that the widths a viewer uses are those Glyph
        // counted with. Glyph 72 with an advance of 600 is written as 72 [600].
        const std::uint32_t index = metrics ? std::min(glyph, metrics - 1) : 0;
        widths += std::to_string(glyph) + " [" +
                  std::to_string(std::lround(Read16(hmtx, 4 * index) * 1000.0 / units)) + "] ";
    }
    widths += "]";
    Object(type0, "<< /Type /Font /Subtype /Type0 /BaseFont /" + name +
                      " /Encoding /Identity-H /DescendantFonts [" + std::to_string(cid) +
                      " 0 R] /ToUnicode " + std::to_string(unicode) + " 0 R >>");
    Object(cid, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + name +
                    " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
                    " /FontDescriptor " +
                    std::to_string(descriptor) + " 0 R /CIDToGIDMap /Identity /DW 1000 /W " +
                    widths + " >>");
    Object(descriptor, "<< /Type /FontDescriptor /FontName /" + name + " /Flags 4 /FontBBox [" +
                           scaled(Read16(head, 36)) + " " + scaled(Read16(head, 38)) + " " +
                           scaled(Read16(head, 40)) + " " + scaled(Read16(head, 42)) +
                           "] /ItalicAngle 0 /Ascent " + scaled(Read16(hhea, 4)) + " /Descent " +
                           scaled(Read16(hhea, 6)) + " /CapHeight " + scaled(Read16(hhea, 4)) +
                           " /StemV 80 /FontFile2 " + std::to_string(file) + " 0 R >>");
    const std::shared_ptr<const FontProgram> program = ProgramOf(face);
    Put(file, " /Length1 " + std::to_string(program->length), program->body, program->deflated);
    // Maps glyph codes back to characters, for searching and copying; it has no bearing on how the
    // page looks.
    std::string map =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    auto entry = face.glyphs.begin();
    while (entry != face.glyphs.end()) {
        std::string block;
        int n = 0;
        // A block may hold at most 100 entries, so 250 glyphs make blocks of 100, 100 and 50.
        for (; entry != face.glyphs.end() && n < 100; ++entry, ++n) {
            block += '<';
            PutHex4(block, entry->first & 0xFFFF);
            block += "> <";
            for (QChar c : entry->second) PutHex4(block, c.unicode());
            block += ">\n";
        }
        map += std::to_string(n) + " beginbfchar\n" + block + "endbfchar\n";
    }
    map += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    Stream(unicode, "", map, true);
}

bool PdfDocument::Impl::Finish() {
    // Closes a page left open, so that it is written and counted before the page tree is.
    EndPage();
    std::string fonts;
    for (const auto& [key, face] : faces) {
        if (face.glyphs.empty() || !face.embeddable) continue;
        const std::size_t before = fontObjects.size();
        WriteFace(face);
        if (fontObjects.size() > before)
            fonts += "/F" + std::to_string(face.number) + " " +
                     std::to_string(fontObjects.back().second) + " 0 R ";
    }
    std::string xobjects;
    for (std::size_t i = 0; i < images.size(); ++i)
        xobjects += "/Im" + std::to_string(i) + " " + std::to_string(images[i].second) + " 0 R ";
    Object(resources, "<< /Font << " + fonts + ">>" +
                          (xobjects.empty() ? std::string() : " /XObject << " + xobjects + ">>") +
                          " /ProcSet [/PDF /Text" + (images.empty() ? "" : " /ImageB /ImageC") +
                          "] >>");
    std::string kids;
    for (int p : pages) kids += std::to_string(p) + " 0 R ";
    Object(pagesTree,
           "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
    Object(catalog, "<< /Type /Catalog /Pages " + std::to_string(pagesTree) + " 0 R >>");
    Object(info, "<< /Title " + TextString(title) + " /Creator (KESTA) /Producer (KESTA) >>");
    // Where the offset table itself will start; taken before it is written.
    const std::size_t xref = position;
    std::string table = "xref\n0 " + std::to_string(offsets.size()) + "\n0000000000 65535 f \n";
    for (std::size_t i = 1; i < offsets.size(); ++i) {
        // An entry has exactly 20 bytes: ten digits, a blank, five digits, a blank, n, a blank and
        // the line end. Readers find entry i by counting.
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offsets[i]);
        table += line;
    }
    table += "trailer\n<< /Size " + std::to_string(offsets.size()) + " /Root " +
             std::to_string(catalog) + " 0 R /Info " + std::to_string(info) +
             " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    Emit(table);
    return ok;
}

PdfDocument::PdfDocument(Writer write, const QPageSize& size, int dpi, const QString& title)
    : impl(std::make_unique<Impl>(std::move(write), size, dpi, title)) {}

// Defined here, where Impl is complete, as the unique_ptr has to destroy it.
PdfDocument::~PdfDocument() = default;

DeviceContext* PdfDocument::StartPage() { return impl->StartPage(); }
bool PdfDocument::EndPage() { return impl->EndPage(); }
bool PdfDocument::Finish() { return impl->Finish(); }

}  // namespace kesta::qt
