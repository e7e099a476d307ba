// SPDX-License-Identifier: Apache-2.0
// Direct-mode throughput: the inventory report straight to an AppSocket
// printer (a loopback listener that reads and discards) next to the same
// report through a CUPS raw queue (the cups fixture's capture queue, when
// CUPS_SERVER points at it; bench/compare.sh starts one).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "inventory.h"

namespace {

using namespace kesta;

// A printer on port 9100 that takes everything and closes after each job.
class Sink {
public:
    Sink() {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener, 4);
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
        thread = std::thread([this] { Loop(); });
    }
    ~Sink() {
        stop = true;
        thread.join();
        close(listener);
    }
    std::string Name() const { return "socket://127.0.0.1:" + std::to_string(port); }
    std::atomic<long long> bytes{0};

private:
    void Loop() {
        static char buffer[1 << 16];
        while (!stop) {
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            int c = accept(listener, nullptr, nullptr);
            for (long n; (n = read(c, buffer, sizeof buffer)) > 0;) bytes += n;
            close(c);
        }
    }
    int listener = -1;
    int port = 0;
    std::atomic<bool> stop{false};
    std::thread thread;
};

std::string DirectFormat() {
    std::string f = bench::InventoryFormat(0, false);
    const std::string section = "[PRINTER_COMMANDS]\r\n";
    f.insert(f.find(section) + section.size(),
             "PRINTER_START=27,64\r\nPRINTER_END=27,64\r\nSET_PAGE_SIZE=27,67\r\n");
    return f;
}

void RunReports(benchmark::State& state, const std::string& printer) {
    std::string format =
        std::string(P_tmpdir) + "/kesta_direct_bench." + std::to_string(getpid()) + ".fmt";
    bench::WriteText(format, DirectFormat());
    long details = state.range(0);
    for (auto _ : state) {
        bench::Inventory report(format.c_str(), bench::Inventory::Printer{printer.c_str()},
                                details);
        if (!report.Run()) {
            state.SkipWithError(("the run on " + printer + " failed").c_str());
            break;
        }
    }
    std::remove(format.c_str());
    state.SetItemsProcessed(state.iterations() * details);
}

void BM_DirectToSocket(benchmark::State& state) {
    Sink sink;
    RunReports(state, sink.Name());
    state.SetBytesProcessed(sink.bytes);
}
BENCHMARK(BM_DirectToSocket)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_DirectToCupsRawQueue(benchmark::State& state) {
    if (std::getenv("CUPS_SERVER") == nullptr) {
        state.SkipWithError("no CUPS_SERVER (bench/compare.sh starts a cupsd)");
        return;
    }
    RunReports(state, "kesta-raw");
    // The same report: as many bytes as the socket took.
    state.counters["details/s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * state.range(0)), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DirectToCupsRawQueue)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
