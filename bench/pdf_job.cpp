// SPDX-License-Identifier: Apache-2.0
// One small PDF job run many times in one process, as kesta serve's worker
// threads run them: the cost of a job without the process's start.
//
//   kesta_pdf_job FORMAT DATA OUT_FOLDER [JOBS [THREADS]]
//
// JOBS (100) runs of FORMAT with DATA to OUT_FOLDER/job-T.pdf, on THREADS (1)
// threads at once; prints jobs/s.  Under callgrind, the instructions of
// JOBS=101 less those of JOBS=1, over 100, are one job's.  The program holds
// an application of its own for the whole run, as the service's drawers
// share one: a job's cost is then its own, not the application's start.
#include <QGuiApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "runner/job.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s FORMAT DATA OUT_FOLDER [JOBS [THREADS]]\n", argv[0]);
        return 2;
    }
    int qtArgc = 3;
    char name[] = "kesta_pdf_job", option[] = "-platform", offscreen[] = "offscreen";
    char* qtArgv[] = {name, option, offscreen, nullptr};
    QGuiApplication application(qtArgc, qtArgv);
    const int jobs = argc > 4 ? std::atoi(argv[4]) : 100;
    const int threads = argc > 5 ? std::max(1, std::atoi(argv[5])) : 1;
    std::atomic<int> next{0}, failed{0};
    auto work = [&](int thread) {
        kesta::runner::Job job;
        job.format = argv[1];
        job.data = argv[2];
        job.output = kesta::runner::Output::Pdf;
        job.target = std::string(argv[3]) + "/job-" + std::to_string(thread) + ".pdf";
        while (next.fetch_add(1) < jobs) {
            const kesta::runner::JobResult r = kesta::runner::RunJob(job);
            if (!r.ok()) {
                std::fprintf(stderr, "%s\n", r.error.message.c_str());
                failed.fetch_add(1);
            }
        }
    };
    const auto begun = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(work, t);
    work(0);
    for (auto& t : pool) t.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    std::printf("%d jobs on %d threads: %.0f jobs/s\n", jobs, threads, jobs / seconds);
    return failed.load() == 0 ? 0 : 1;
}
