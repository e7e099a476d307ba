// A client outside the tree, built against the installed library.
#include <KESTA.h>

#include <cstdio>

class Client : public FormatPrn {
public:
    Client(char* format, char* out) : FormatPrn(format, out, 0) {}

protected:
    int PrintHeader(int) override { return 1; }
    int PrintFooter(int, int) override { return 1; }
    int PrintDetail() override {
        KST_Begin("Line");
        KST_Int("N") = 7;
        return KST_Commit();
    }
};

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    Client client(argv[1], argv[2]);
    return client.Run() ? 0 : 1;
}
