// SPDX-License-Identifier: Apache-2.0
// Prints the binary layout that clients of FormatPrn compile into their
// programs: the sizes and member offsets of the class and of the public
// structures inside it, the vtable slot and type of each virtual function,
// and the structures that the printer calls return.  abi_layout.cmake
// compares it with the layout recorded for the library's SOVERSION.
#include <KESTA.h>
#include <kesta.h>
#include <kesta_error.h>
#include <kesta_printers.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <typeinfo>
#include <utility>

// Offsets in a class with a vtable are what GCC and Clang lay out under the
// Itanium ABI; offsetof reports them.
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

namespace {

// Declared but not defined: it serves as a template argument, for which an incomplete type is
// enough. Being in the unnamed namespace, it gives this program an Access specialization of its
// own that cannot clash with one made for another tag.
struct AbiTag;

// The alignment is printed beside the size because it can change alone, and then moves the
// structure inside whatever holds it. The wording of the line is part of the text that gets
// compared, so editing the format string looks like a layout change.
void Struct(const char* name, std::size_t size, std::size_t align) {
    std::printf("%s size %zu align %zu\n", name, size, align);
}

// The size shows what the offset cannot: a char at offset 0 before an int at offset 4 can become a
// short without moving the int or growing the structure, and just its size goes from 1 to 2.
void Member(const char* owner, const char* name, std::size_t offset, std::size_t size) {
    std::printf("%s.%s offset %zu size %zu\n", owner, name, offset, size);
}

// Under the Itanium ABI a pointer to a virtual member function holds one
// plus the function's byte offset in the vtable.
template <class F>
void Virtual(const char* name, F f) {
    // Keeps the memcpy below inside words: the copy takes sizeof f bytes, which must be exactly
    // the two words of a member pointer, the function part and the adjustment of this.
    static_assert(sizeof f == 2 * sizeof(std::ptrdiff_t));
    std::ptrdiff_t words[2];
    // Copied as bytes because no cast turns a member pointer into an integer. words[1], the
    // adjustment, is not printed.
    std::memcpy(words, &f, sizeof f);
    // With 8-byte pointers a first word of 17 gives (17 - 1) / 8, slot 2. For a function that is
    // not virtual the word is an address and the slot means nothing, so pass virtual ones. The
    // mangled type makes a changed parameter or return type show even when the slot stays.
    std::printf("virtual %s slot %td type %s\n", name,
                (words[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*)), typeid(F).name());
}

}  // namespace

// A macro because offsetof needs the member's name itself, and # turns that same name into the
// printed text, so the two cannot drift apart. A member that is renamed or removed stops the build
// here. Neither operand is evaluated, so no object is needed.
#define KESTA_ABI_MEMBER(T, m) Member(#T, #m, offsetof(T, m), sizeof(T::m))

// FormatPrn's private members can be named inside this specialization but not in main, which is
// why its layout is printed from here and that of the public structures from there.
template <>
struct kesta::Access<AbiTag> {
    // Static, so no report is constructed. The list is kept by hand: a new member shows at first
    // only through the class size or the offsets behind it, and not at all if it fits into
    // padding, until it gets a line here.
    static void Print() {
        Struct("FormatPrn", sizeof(FormatPrn), alignof(FormatPrn));
        KESTA_ABI_MEMBER(FormatPrn, failed);
        KESTA_ABI_MEMBER(FormatPrn, inFooter);
        KESTA_ABI_MEMBER(FormatPrn, firstLineNumber);
        KESTA_ABI_MEMBER(FormatPrn, currentLine);
        KESTA_ABI_MEMBER(FormatPrn, pageSize);
        KESTA_ABI_MEMBER(FormatPrn, headerBegin);
        KESTA_ABI_MEMBER(FormatPrn, detailBegin);
        KESTA_ABI_MEMBER(FormatPrn, footerBegin);
        KESTA_ABI_MEMBER(FormatPrn, pauseBetweenPages);
        KESTA_ABI_MEMBER(FormatPrn, formatFile);
        KESTA_ABI_MEMBER(FormatPrn, pageNumber);
        KESTA_ABI_MEMBER(FormatPrn, directToPrinter);
        KESTA_ABI_MEMBER(FormatPrn, preview);
        KESTA_ABI_MEMBER(FormatPrn, spool);
        KESTA_ABI_MEMBER(FormatPrn, defaultLineHeight);
        KESTA_ABI_MEMBER(FormatPrn, lineHeightTenths);
        KESTA_ABI_MEMBER(FormatPrn, fontFace);
        KESTA_ABI_MEMBER(FormatPrn, fontHeight);
        KESTA_ABI_MEMBER(FormatPrn, fontWidth);
        KESTA_ABI_MEMBER(FormatPrn, inPages);
        KESTA_ABI_MEMBER(FormatPrn, toFile);
        KESTA_ABI_MEMBER(FormatPrn, outFile);
        KESTA_ABI_MEMBER(FormatPrn, current);
        KESTA_ABI_MEMBER(FormatPrn, savedSection);
        KESTA_ABI_MEMBER(FormatPrn, prefix);
        KESTA_ABI_MEMBER(FormatPrn, suffix);
        KESTA_ABI_MEMBER(FormatPrn, recordBuffer);
        KESTA_ABI_MEMBER(FormatPrn, printerName);
        KESTA_ABI_MEMBER(FormatPrn, printerHandle);
        KESTA_ABI_MEMBER(FormatPrn, breakDepth);
        KESTA_ABI_MEMBER(FormatPrn, sectionCache);

        // Slots follow the order of declaration in the class, so swapping two virtual functions
        // changes their numbers though their types stay the same. F is deduced from the argument,
        // so an overloaded name would need a cast to pick one.
        Virtual("Run", &FormatPrn::Run);
        Virtual("PrintHeader", &FormatPrn::PrintHeader);
        Virtual("PrintFooter", &FormatPrn::PrintFooter);
        Virtual("PrintDetail", &FormatPrn::PrintDetail);
        Virtual("GetSectionLines", &FormatPrn::GetSectionLines);
    }
};

int main() {
    kesta::Access<AbiTag>::Print();

    Struct("BoundValue", sizeof(BoundValue), alignof(BoundValue));
    KESTA_ABI_MEMBER(BoundValue, type);
    KESTA_ABI_MEMBER(BoundValue, name);
    KESTA_ABI_MEMBER(BoundValue, value);
    Struct("RuleItem", sizeof(RuleItem), alignof(RuleItem));
    KESTA_ABI_MEMBER(RuleItem, kind);
    KESTA_ABI_MEMBER(RuleItem, column);
    KESTA_ABI_MEMBER(RuleItem, penWidth);
    KESTA_ABI_MEMBER(RuleItem, bottomPenWidth);
    KESTA_ABI_MEMBER(RuleItem, length);
    Struct("FontTextItem", sizeof(FontTextItem), alignof(FontTextItem));
    KESTA_ABI_MEMBER(FontTextItem, text);
    KESTA_ABI_MEMBER(FontTextItem, face);
    KESTA_ABI_MEMBER(FontTextItem, height);
    KESTA_ABI_MEMBER(FontTextItem, width);
    KESTA_ABI_MEMBER(FontTextItem, column);
    KESTA_ABI_MEMBER(FontTextItem, yOffset);
    Struct("SectionState", sizeof(SectionState), alignof(SectionState));
    KESTA_ABI_MEMBER(SectionState, sectionName);
    KESTA_ABI_MEMBER(SectionState, values);
    KESTA_ABI_MEMBER(SectionState, valueCount);
    KESTA_ABI_MEMBER(SectionState, rules);
    KESTA_ABI_MEMBER(SectionState, fontTexts);
    KESTA_ABI_MEMBER(SectionState, lineBuffer);

    // The numbers of the error codes are compiled into the clients that
    // test for them.
    using kesta::ErrorCode;
    // For an enumeration this is the size of its underlying type, which clients use wherever they
    // store or receive a code.
    Struct("ErrorCode", sizeof(ErrorCode), alignof(ErrorCode));
    // The first pair is spelled out to fix the element type; the braces after it convert to that
    // type. Names are printed with their numbers, so a code inserted in the middle shows as a
    // shift of those behind it. A new code appears once it is listed here.
    for (auto [name, code] : {std::pair{"None", ErrorCode::None},
                              {"FormatFile", ErrorCode::FormatFile},
                              {"Setting", ErrorCode::Setting},
                              {"Section", ErrorCode::Section},
                              {"Placeholder", ErrorCode::Placeholder},
                              {"Output", ErrorCode::Output},
                              {"Printer", ErrorCode::Printer},
                              {"Spool", ErrorCode::Spool},
                              {"Drawing", ErrorCode::Drawing},
                              {"Page", ErrorCode::Page},
                              {"Stopped", ErrorCode::Stopped},
                              {"Argument", ErrorCode::Argument},
                              {"Data", ErrorCode::Data}})
        std::printf("ErrorCode::%s %d\n", name, static_cast<int>(code));
    // kesta.h: the C interface's numbers, compiled into its clients.
    for (auto [name, code] : {std::pair{"KESTA_OK", int{KESTA_OK}},
                              {"KESTA_DATA", KESTA_DATA},
                              {"KESTA_OUTPUT_IS_INPUT", KESTA_OUTPUT_IS_INPUT},
                              {"KESTA_NO_DISPLAY", KESTA_NO_DISPLAY},
                              {"KESTA_SYSTEM", KESTA_SYSTEM},
                              {"KESTA_CANCELLED", KESTA_CANCELLED},
                              {"KESTA_MISUSE", KESTA_MISUSE},
                              {"KESTA_NO_MEMORY", KESTA_NO_MEMORY},
                              {"KESTA_TO_FILE", KESTA_TO_FILE},
                              {"KESTA_TO_APPEND", KESTA_TO_APPEND},
                              {"KESTA_TO_PRINTER", KESTA_TO_PRINTER},
                              {"KESTA_TO_PRINT", KESTA_TO_PRINT},
                              {"KESTA_TO_PREVIEW", KESTA_TO_PREVIEW},
                              {"KESTA_TO_PDF", KESTA_TO_PDF},
                              {"KESTA_TO_PNG", KESTA_TO_PNG},
                              {"KESTA_PAGE_BEGUN", KESTA_PAGE_BEGUN},
                              {"KESTA_PAGE_DRAWN", KESTA_PAGE_DRAWN},
                              {"KESTA_FINISHED", KESTA_FINISHED}})
        std::printf("kesta.h %s %d\n", name, code);
    // Returned by value from kesta_printers.h.
    using kesta::PrinterInfo;
    using kesta::PrinterList;
    // A caller reserves room for a returned structure using the size it was compiled with, so a
    // library that returns a larger one would write past that room.
    Struct("PrinterInfo", sizeof(PrinterInfo), alignof(PrinterInfo));
    KESTA_ABI_MEMBER(PrinterInfo, name);
    KESTA_ABI_MEMBER(PrinterInfo, kind);
    KESTA_ABI_MEMBER(PrinterInfo, isDefault);
    KESTA_ABI_MEMBER(PrinterInfo, state);
    // The size of printers is that of the container object, not of the entries it lists.
    Struct("PrinterList", sizeof(PrinterList), alignof(PrinterList));
    KESTA_ABI_MEMBER(PrinterList, printers);
    KESTA_ABI_MEMBER(PrinterList, serverReached);
    KESTA_ABI_MEMBER(PrinterList, error);
    // The status is 0 whatever the layout is: this program reports and does not judge, so a
    // difference is found by comparing its output.
    return 0;
}
