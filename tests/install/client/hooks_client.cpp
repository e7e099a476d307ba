// A client with hooks of its own: its prompter sees KESTA's questions and
// messages, its fatal handler runs before a fatal error ends the process.
// Texts are printed as hex bytes (they are GBK).
#include <KESTA.h>
#include <kesta_hooks.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void PrintHex(const char* text) {
    for (const char* p = text; *p != 0; ++p) std::printf("%02x", static_cast<unsigned char>(*p));
}

const char* ButtonsName(kesta::Buttons b) {
    switch (b) {
    case kesta::Buttons::Ok: return "ok";
    case kesta::Buttons::YesNo: return "yesno";
    case kesta::Buttons::RetryCancel: return "retrycancel";
    }
    return "?";
}

class Dialogs : public kesta::Prompter {
public:
    kesta::Answer answer = kesta::Answer::Yes;
    kesta::Answer Ask(const kesta::Message& m) override {
        std::printf("ask %s ", ButtonsName(m.buttons));
        PrintHex(m.caption);
        std::printf("\n");
        std::fflush(stdout);
        return m.buttons == kesta::Buttons::Ok ? kesta::Answer::Ok : answer;
    }
};

void SaveWork(const char* gbkMessage) {
    std::printf("fatal handler ");
    PrintHex(gbkMessage);
    std::printf("\n");
    std::fflush(stdout);
}

// Appends to its file (mode 1); with bindSecond unset the second line's
// placeholder has no value, which is fatal.
class Report : public FormatPrn {
public:
    Report(const char* format, const char* out, bool bindSecond)
        : FormatPrn(format, out, 1), bindSecond(bindSecond) {}

protected:
    int PrintHeader(int) override { return 1; }
    int PrintFooter(int, int) override { return 1; }
    int PrintDetail() override {
        KST_Begin("Line");
        KST_Int("N") = 7;
        if (!KST_Commit()) return 0;
        KST_Begin("Line");
        if (bindSecond) KST_Int("N") = 8;
        return KST_Commit();
    }

private:
    bool bindSecond;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    static Dialogs dialogs;
    kesta::SetPrompter(&dialogs);
    kesta::SetFatalHandler(&SaveWork);
    const char* format = argv[2];
    const char* out = argv[3];
    if (std::strcmp(argv[1], "question") == 0) {
        // The file is missing: KESTA asks whether to make it; Yes makes it.
        Report yes(format, out, true);
        if (!yes.Run()) return 1;
        // No: the report cannot be made, and KESTA says so.
        dialogs.answer = kesta::Answer::No;
        std::string other = std::string(out) + ".no";
        Report no(format, other.c_str(), true);
        std::printf("run %d\n", no.Run());
        return 0;
    }
    if (std::strcmp(argv[1], "fatal") == 0) {
        Report fatal(format, out, false);
        fatal.Run();
        std::printf("fatal returned\n");
        return 0;
    }
    return 2;
}
