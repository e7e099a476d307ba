// SPDX-License-Identifier: Apache-2.0
// Printer queues against the private cupsd of the cups fixture.
#include "platform/printers.h"

#include "platform/last_error.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cups_test_server.h"
#include "test_support.h"

namespace kesta {
namespace {

using test::JobFiles;
using test::JobTitle;
using test::kPdfQueue;
using test::kRawQueue;
using test::OnFreshThread;
using test::ReadFile;
using test::ScopedEnv;
using test::WaitForNewJob;

// Prints through the real queue API to a private cupsd and checks what the server stored, plus how
// the default printer is chosen and how failures are reported. The printing tests count the job
// files first, then open a queue, run StartDoc, Write and EndDoc, and wait for a file beyond that
// count, so jobs left by earlier tests do not matter. Error texts are read right after the call
// they belong to, because the next platform call on the same thread may replace them.
std::string DefaultPrinter(int size = 256) {
    // One byte more than the size passed on, filled with '#': if the last one changes, the callee
    // wrote beyond its buffer. The returned length must also match the terminated text, so a
    // refusal has to leave an empty string and return 0.
    std::vector<char> out(static_cast<std::size_t>(size) + 1, '#');
    int length = ReadDefaultPrinter(out.data(), size);
    std::string name(out.data());
    EXPECT_EQ(length, static_cast<int>(name.size()));
    EXPECT_EQ(out[static_cast<std::size_t>(size)], '#') << "wrote past the buffer";
    return name;
}

// Every byte value, then a long run that needs many packets.
std::string AwkwardBytes() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) {
        bytes += static_cast<char>(i);
    }
    // The explicit length of 7 keeps the NUL in the middle; without it the string would end after
    // two bytes.
    bytes += std::string("\x1b@\x00\xff\r\n\x0c", 7);
    // A fixed seed gives the same bytes on each run. The unsigned arithmetic wraps by definition,
    // and the top 8 bits are taken because the low bits of such a generator repeat after short
    // periods.
    unsigned state = 12345;
    for (int i = 0; i < 300000; ++i) {
        state = state * 1103515245u + 12345u;
        bytes += static_cast<char>(state >> 24);
    }
    return bytes;
}

// A missing server fails these tests rather than skipping them, since a fatal failure in SetUp
// keeps the body from running. The two variables are cleared because CUPS takes a default
// destination from them, and the developer's own would change the results.
class PrinterQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::UseTestCupsServer()) << "the cups fixture is not running";
    }
    ScopedEnv noLpdest{"LPDEST", nullptr};
    ScopedEnv noPrinter{"PRINTER", nullptr};
};

TEST_F(PrinterQueueTest, RawJobArrivesByteForByteWithItsTitle) {
    // Counted before the queue is opened, so that the wait below cannot take an older job for this
    // one.
    std::size_t before = JobFiles(kRawQueue).size();
    std::string bytes = AwkwardBytes();

    auto queue = OpenPrinterQueue(kRawQueue);
    ASSERT_NE(queue, nullptr) << LastPlatformErrorString();
    ASSERT_TRUE(queue->StartDoc("KESTA")) << LastPlatformErrorString();
    // Uneven pieces, one of them empty.
    std::size_t pieces[] = {1, 0, 255, 4096, 70000};
    // The pieces add up to 74352 of the 300263 bytes; the last Write sends the other 225911. The
    // empty piece must succeed without ending the document.
    std::size_t at = 0;
    for (std::size_t piece : pieces) {
        ASSERT_TRUE(queue->Write(bytes.data() + at, static_cast<int>(piece)))
            << LastPlatformErrorString();
        at += piece;
    }
    ASSERT_TRUE(queue->Write(bytes.data() + at, static_cast<int>(bytes.size() - at)))
        << LastPlatformErrorString();
    ASSERT_TRUE(queue->EndDoc()) << LastPlatformErrorString();

    std::string job = WaitForNewJob(kRawQueue, before);
    ASSERT_FALSE(job.empty()) << "no job arrived";
    std::string got = ReadFile(job);
    ASSERT_EQ(got.size(), bytes.size());
    // Compared as a bool, because EXPECT_EQ would print both 300 KB strings on a mismatch.
    EXPECT_TRUE(got == bytes) << "the job's bytes differ from what was written";
    EXPECT_EQ(JobTitle(job).value_or("(no title)"), "KESTA");
}

TEST_F(PrinterQueueTest, OneQueueCarriesJobsOneAfterAnother) {
    std::size_t before = JobFiles(kRawQueue).size();
    auto queue = OpenPrinterQueue(kRawQueue);
    ASSERT_NE(queue, nullptr) << LastPlatformErrorString();
    // The same queue object is used twice, so EndDoc must leave it ready for another StartDoc.
    for (const char* text : {"first\x0c", "second\x0c"}) {
        ASSERT_TRUE(queue->StartDoc("KESTA")) << LastPlatformErrorString();
        ASSERT_TRUE(queue->Write(text, static_cast<int>(std::string(text).size())));
        ASSERT_TRUE(queue->EndDoc()) << LastPlatformErrorString();
    }
    std::string first = WaitForNewJob(kRawQueue, before);
    // One job further than the first wait: before + 1 already counts the first job, so this
    // returns the one after it.
    std::string second = WaitForNewJob(kRawQueue, before + 1);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(ReadFile(first), "first\x0c");
    EXPECT_EQ(ReadFile(second), "second\x0c");
}

TEST_F(PrinterQueueTest, GbkTitleReachesTheServerAsUtf8) {
    std::size_t before = JobFiles(kRawQueue).size();
    auto queue = OpenPrinterQueue(kRawQueue);
    ASSERT_NE(queue, nullptr) << LastPlatformErrorString();
    // The title goes in as GBK bytes, while the expected title below is UTF-8, so the comparison
    // holds only if it was converted on the way.
    ASSERT_TRUE(queue->StartDoc(test::Gbk("月报表").c_str())) << LastPlatformErrorString();
    ASSERT_TRUE(queue->Write("x", 1));
    ASSERT_TRUE(queue->EndDoc()) << LastPlatformErrorString();
    std::string job = WaitForNewJob(kRawQueue, before);
    ASSERT_FALSE(job.empty());
    EXPECT_EQ(JobTitle(job).value_or("(no title)"), "月报表");
}

TEST_F(PrinterQueueTest, ClosingWithAnOpenDocumentKeepsWhatWasSent) {
    std::size_t before = JobFiles(kRawQueue).size();
    {
        // The inner scope destroys the queue without EndDoc. Its destructor has to finish the
        // document, or the wait below finds no job.
        auto queue = OpenPrinterQueue(kRawQueue);
        ASSERT_NE(queue, nullptr) << LastPlatformErrorString();
        ASSERT_TRUE(queue->StartDoc("KESTA"));
        ASSERT_TRUE(queue->Write("half a report", 13));
    }
    std::string job = WaitForNewJob(kRawQueue, before);
    ASSERT_FALSE(job.empty()) << "the started job was lost";
    EXPECT_EQ(ReadFile(job), "half a report");
}

// cupsd keeps no document without bytes; ending one is still a success, and
// the job does not wait on the server.
TEST_F(PrinterQueueTest, EmptyDocumentEndsWithoutAJobLeftWaiting) {
    // Covers both ways to end an empty document: an explicit EndDoc, and destroying the queue with
    // the document still open.
    for (bool explicitEnd : {true, false}) {
        std::unique_ptr<PrinterQueue> queue = OpenPrinterQueue(kRawQueue);
        ASSERT_NE(queue, nullptr) << LastPlatformErrorString();
        ASSERT_TRUE(queue->StartDoc("KESTA")) << LastPlatformErrorString();
        ASSERT_TRUE(queue->Write("", 0));
        if (explicitEnd) {
            EXPECT_TRUE(queue->EndDoc()) << LastPlatformErrorString();
        }
        queue.reset();
        cups_job_t* jobs = nullptr;
        // The 1 limits the list to this user's jobs, and the active filter leaves out completed
        // ones. A failed request returns -1, so it cannot pass for an empty list.
        int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, kRawQueue, 1, CUPS_WHICHJOBS_ACTIVE);
        cupsFreeJobs(count, jobs);
        EXPECT_EQ(count, 0) << "a job without its document waits on the server";
    }
}

TEST_F(PrinterQueueTest, QueueThatRejectsJobsGivesTheServersReason) {
    // Opening succeeds although the queue takes no jobs; the refusal comes from StartDoc. No
    // document is open after that, so the Write below must fail too.
    auto queue = OpenPrinterQueue(test::kClosedQueue);
    ASSERT_NE(queue, nullptr) << LastPlatformErrorString();
    EXPECT_FALSE(queue->StartDoc("KESTA"));
    EXPECT_NE(std::string(LastPlatformErrorString()).find("not accepting jobs"), std::string::npos)
        << LastPlatformErrorString();
    EXPECT_FALSE(queue->Write("x", 1));
}

TEST_F(PrinterQueueTest, QueuesOnTwoThreadsDoNotMixTheirJobs) {
    std::size_t before = JobFiles(kPdfQueue).size();
    // Each thread opens its own queue and sends 200 chunks of 1000 equal bytes, 200000 in all. The
    // many small writes give the two jobs a chance to overlap, and a byte in the wrong job would
    // show up as a foreign letter.
    auto print = [](char fill) {
        auto queue = OpenPrinterQueue(kPdfQueue);
        if (queue == nullptr || !queue->StartDoc("KESTA")) {
            return false;
        }
        std::string chunk(1000, fill);
        for (int i = 0; i < 200; ++i) {
            if (!queue->Write(chunk.data(), static_cast<int>(chunk.size()))) {
                return false;
            }
        }
        return queue->EndDoc();
    };
    bool okA = false;
    bool okB = false;
    std::thread a([&] { okA = print('A'); });
    std::thread b([&] { okB = print('B'); });
    // The joins also make it valid to read okA and okB, which are plain bools written by the
    // threads.
    a.join();
    b.join();
    ASSERT_TRUE(okA);
    ASSERT_TRUE(okB);

    // The server prints whichever job has all its bytes first: wait for the
    // later number, then the earlier one is there too.
    std::string second = WaitForNewJob(kPdfQueue, before + 1);
    std::string first = WaitForNewJob(kPdfQueue, before);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    std::string got[] = {ReadFile(first), ReadFile(second)};
    // Either job may have the lower number, so the contents are sorted: the one starting with 'A'
    // comes first.
    std::sort(std::begin(got), std::end(got));
    EXPECT_TRUE(got[0] == std::string(200000, 'A'));
    EXPECT_TRUE(got[1] == std::string(200000, 'B'));
}

TEST_F(PrinterQueueTest, MissingDestinationIsRefusedWithAReason) {
    const struct {
        const char* name;
        PlatformError code;
    } cases[] = {{"kesta-no-such-queue", PlatformError::NotFound},
                 {"", PlatformError::InvalidArgument},
                 {nullptr, PlatformError::InvalidArgument}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
        EXPECT_EQ(OpenPrinterQueue(c.name), nullptr);
        EXPECT_EQ(LastPlatformError(), c.code);
        EXPECT_STRNE(LastPlatformErrorString(), "");
    }
    // The queue is closed again at once; this call is here to show that a success resets the code
    // left by the failures above.
    ASSERT_NE(OpenPrinterQueue(kRawQueue), nullptr);
    EXPECT_EQ(LastPlatformError(), PlatformError::None) << "a success clears the error";
    OpenPrinterQueue("kesta-no-such-queue");
    EXPECT_NE(std::string(LastPlatformErrorString()).find("kesta-no-such-queue"), std::string::npos)
        << LastPlatformErrorString();
}

TEST_F(PrinterQueueTest, CallsOutOfOrderFailWithoutAJob) {
    std::size_t before = JobFiles(kRawQueue).size();
    auto queue = OpenPrinterQueue(kRawQueue);
    ASSERT_NE(queue, nullptr) << LastPlatformErrorString();
    // No document is open yet, so both Write and EndDoc must refuse.
    EXPECT_FALSE(queue->Write("x", 1));
    EXPECT_STRNE(LastPlatformErrorString(), "");
    EXPECT_FALSE(queue->EndDoc());

    ASSERT_TRUE(queue->StartDoc("KESTA"));
    EXPECT_FALSE(queue->StartDoc("KESTA")) << "a second document inside the job";
    // A negative size and a null pointer with a size are refused, while null with size 0 is a
    // valid empty write. None of the refusals may harm the open document: the job must hold
    // exactly "ok".
    EXPECT_FALSE(queue->Write("x", -1));
    EXPECT_FALSE(queue->Write(nullptr, 5));
    EXPECT_TRUE(queue->Write(nullptr, 0));
    EXPECT_TRUE(queue->Write("ok", 2));
    ASSERT_TRUE(queue->EndDoc()) << LastPlatformErrorString();
    EXPECT_FALSE(queue->EndDoc());

    std::string job = WaitForNewJob(kRawQueue, before);
    ASSERT_FALSE(job.empty());
    EXPECT_EQ(ReadFile(job), "ok");
}

TEST_F(PrinterQueueTest, DefaultPrinterFollowsTheEnvironmentAndLpoptions) {
    // An empty home directory keeps the user's own lpoptions out of the lookup.
    test::TempDir home;
    ScopedEnv homeEnv("HOME", home.path().c_str());

    // libcups keeps its settings per thread, so these lookups run on fresh threads that see the
    // environment as it is now.
    EXPECT_EQ(OnFreshThread([] { return DefaultPrinter(); }), "") << "the server has no default";
    {
        ScopedEnv lpdest("LPDEST", kPdfQueue);
        EXPECT_EQ(OnFreshThread([] { return DefaultPrinter(); }), kPdfQueue);
        // Refused whole when it does not fit: a cut name prints elsewhere.
        EXPECT_EQ(OnFreshThread([] { return DefaultPrinter(10); }), "kesta-pdf");
        // "kesta-pdf" has 9 characters and needs 10 bytes with its terminator: size 10 just fits,
        // size 9 gives an empty name instead of "kesta-pd".
        EXPECT_EQ(OnFreshThread([] { return DefaultPrinter(9); }), "");
        EXPECT_EQ(OnFreshThread([] { return DefaultPrinter(1); }), "");
    }
    {
        ScopedEnv printer("PRINTER", kRawQueue);
        EXPECT_EQ(OnFreshThread([] { return DefaultPrinter(); }), kRawQueue);
    }
    {
        // Named whether or not it exists: the run asks for it to be ready.
        ScopedEnv lpdest("LPDEST", "kesta-no-such-queue/instance");
        // The part from the slash on is dropped. The next check sets PRINTER as well, and LPDEST
        // still wins.
        EXPECT_EQ(OnFreshThread([] { return DefaultPrinter(); }), "kesta-no-such-queue");
        ScopedEnv printer("PRINTER", kRawQueue);
        EXPECT_EQ(OnFreshThread([] { return DefaultPrinter(); }), "kesta-no-such-queue");
    }
    {
        // A device URI is kept whole; cutting it at its first slash, as for an instance, would
        // leave "socket:".
        ScopedEnv lpdest("LPDEST", "socket://127.0.0.1:9100");
        EXPECT_EQ(OnFreshThread([] { return DefaultPrinter(); }), "socket://127.0.0.1:9100");
    }
    {
        ScopedEnv printer("PRINTER", "lp");  // the historical placeholder names none
        EXPECT_EQ(OnFreshThread([] { return DefaultPrinter(); }), "");
    }
    std::filesystem::create_directories(home / ".cups");
    test::WriteFile(home / ".cups/lpoptions", "Default kesta-raw\n");
    EXPECT_EQ(OnFreshThread([] { return DefaultPrinter(); }), kRawQueue);

    // With size 0 there is no room even for a terminator, so the byte must stay as it is. A null
    // buffer gives 0 whatever its size.
    char untouched = '#';
    EXPECT_EQ(ReadDefaultPrinter(&untouched, 0), 0);
    EXPECT_EQ(untouched, '#');
    EXPECT_EQ(ReadDefaultPrinter(nullptr, 10), 0);
}

TEST_F(PrinterQueueTest, WithoutAServerEverythingFailsAtOnce) {
    std::string closed = test::ClosedLoopbackServer();
    test::ScopedCupsServer noServer(closed);
    ScopedEnv lpdest("LPDEST", kRawQueue);

    EXPECT_EQ(OpenPrinterQueue(kRawQueue), nullptr);
    EXPECT_EQ(LastPlatformError(), PlatformError::Unreachable);
    // Copied into a string, so that later platform calls cannot change the text being checked.
    std::string error = LastPlatformErrorString();
    EXPECT_NE(error.find(closed), std::string::npos) << error;

    // LPDEST names the default printer without a server to ask.
    EXPECT_EQ(DefaultPrinter(), kRawQueue);
}

TEST_F(PrinterQueueTest, LastPlatformErrorBelongsToItsThread) {
    EXPECT_EQ(OpenPrinterQueue("kesta-no-such-queue"), nullptr);
    // A copy, because the pointer's text may change; it is compared again after the other thread's
    // successful open, which must not clear this thread's error.
    std::string mine = LastPlatformErrorString();
    ASSERT_NE(mine, "");
    auto other = OnFreshThread([] {
        std::unique_ptr<PrinterQueue> queue = OpenPrinterQueue(kRawQueue);
        // A failed open returns a text of its own, so it cannot be mistaken for the empty error of
        // a success.
        return std::string(queue != nullptr ? LastPlatformErrorString() : "open failed");
    });
    EXPECT_EQ(other, "");
    EXPECT_EQ(LastPlatformErrorString(), mine);
}

}  // namespace
}  // namespace kesta
