/*
 * Tests of FrameCompany's fetching, queueing, cancelling and shutdown under concurrent calls. The
 * fixture gives each company a counting reader whose gate can be closed, which holds workers
 * inside a read while the test arranges queues and callers around them. Most scenarios follow that
 * order: close the gate, wait until the expected number of reads is blocked, make further calls,
 * open the gate, then join or Sync before checking results. The memory budget and the read
 * preference are shared by the whole process, so the fixture resets or restores them around each
 * test.
 */
#include "shot/sources/fetchaheadcache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "base/framemembudget.h"
#include "image/bufferfactory.h"
#include "image/imgbuffer.h"
#include "settings/startupvalues.h"
#include "tests/support/countingreader.h"

namespace {

using namespace std::chrono_literals;

FramePrepSettings At(int position) {
    FramePrepSettings s;
    s.position = position;
    return s;
}

FrameCompanyThreading Workers(int n, int reads = 0) {
    FrameCompanyThreading t;
    t.parallel = 1;
    t.framesInFlight = n;
    t.readsInFlight = reads;
    return t;
}

// Polls with no time limit, so a condition that never becomes true hangs the test instead of
// failing an expectation.
template <typename Pred>
void WaitUntil(Pred pred) {
    while (!pred()) std::this_thread::sleep_for(1ms);
}

// The reader belongs to the fixture while each company is local to a test body, so the company is
// destroyed before the reader it points to and before TearDown re-initialises the budget.
struct FrameCompanyTest : ::testing::Test {
    void SetUp() override {
        FrameMemBudget::Init();
        savedRead1f = PrefRead1f.load();
        PrefRead1f.store(0);
    }
    void TearDown() override {
        PrefRead1f.store(savedRead1f);
        FrameMemBudget::Init();
    }
    std::unique_ptr<FrameCompany> Make(int workers, int length = 100) {
        return std::make_unique<FrameCompany>(&reader, length, "shot.png", AlphaSeq(), Workers(workers));
    }
    // Counts requests still waiting in the explicit queue. A request that a worker has taken no
    // longer counts, so tests combine this with reader.Blocked() to see both states.
    int Explicit(FrameCompany& c) {
        int e, r, p;
        c.QueueSizes(e, r, p);
        return e;
    }
    int ReadAheadQueued(FrameCompany& c) {
        int e, r, p;
        c.QueueSizes(e, r, p);
        return r;
    }
    CountingReader reader;
    int savedRead1f = 0;
};

TEST_F(FrameCompanyTest, TwoConcurrentFetchesShareOneRead) {
    auto company = Make(4);
    reader.CloseGate();
    ImgBuffer* got[2] = {nullptr, nullptr};
    std::thread a([&] { got[0] = company->Fetch(At(7)); });
    // Waiting for the blocked read guarantees that the first request is already in progress when
    // the second thread asks for the same frame.
    WaitUntil([&] { return reader.Blocked() == 1; });
    std::thread b([&] { got[1] = company->Fetch(At(7)); });
    WaitUntil([&] { return Explicit(*company) == 0; });
    std::this_thread::sleep_for(20ms);  // b has joined the request in progress
    reader.OpenGate();
    a.join();
    b.join();
    EXPECT_EQ(reader.reads.load(), 1);
    ASSERT_NE(got[0], nullptr);
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(got[0]->RefCount(), 3);  // the store and both callers
    EXPECT_EQ(got[0]->frame, 7);
    EXPECT_EQ(got[0]->GetTag(), 5);
    // The callers give back their two references, taking the count from 3 to 1. The store's
    // reference keeps the image alive, so the pointer can be compared with the next hit.
    got[0]->Release();
    got[1]->Release();
    // Now a hit: no further read.
    ImgBuffer* again = company->Fetch(At(7));
    EXPECT_EQ(again, got[0]);
    again->Release();
    EXPECT_EQ(reader.reads.load(), 1);
    // Different settings at the position are a miss that replaces the entry.
    FramePrepSettings blurred = At(7);
    blurred.blur = 1.0;
    ImgBuffer* other = company->Fetch(blurred);
    EXPECT_NE(other, nullptr);
    EXPECT_EQ(reader.reads.load(), 2);
    EXPECT_EQ(company->CachedCount(), 1);
    other->Release();
}

TEST_F(FrameCompanyTest, ReadAheadIsDroppedWhenItDoesNotFit) {
    // Three workers are needed: two get stuck on frames 90 and 91, and the third stays free to
    // judge the read-ahead requests.
    auto company = Make(3);
    for (int p = 0; p < 90; ++p) company->Store().Insert(At(p), NewGeneric24(64, 32, nullptr));
    // Taken while the store holds only the 90 equal images, so the limit computed below rests on a
    // fixed frame size.
    const int64_t average = company->Store().AverageFrameBytes();
    reader.CloseGate();
    company->Prefetch(At(90));
    company->Prefetch(At(91));
    WaitUntil([&] { return reader.Blocked() == 2; });
    // Shot length 100, 90 cached, 2 in progress: missing 8, clamped to 4, so 6 frames must fit.
    const int64_t filler = FrameMemBudget::FreeBytes() - (6 * average - 1);
    // Leaves one byte too few: if the average were 100 bytes, 599 would be free where 4 + 2 frames
    // need 600.
    FrameMemBudget::AddBytesInUse(filler);
    // Zero only says that the frame was not yet cached or requested. The drop happens later, when
    // the free worker takes the request, hence the wait for an empty queue.
    EXPECT_EQ(company->ReadAhead(At(95)), 0);
    WaitUntil([&] { return ReadAheadQueued(*company) == 0; });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(reader.Blocked(), 2);     // dropped, not read
    FrameMemBudget::AddBytesInUse(-1);  // now exactly 6 frames fit
    EXPECT_EQ(company->ReadAhead(At(96)), 0);
    WaitUntil([&] { return reader.Blocked() == 3; });
    reader.OpenGate();
    company->Sync();
    EXPECT_EQ(company->IsCached(At(95)), 0);
    EXPECT_EQ(company->IsCached(At(96)), 1);
    // Takes back the net charge: filler was added and one byte removed, so filler - 1 remains.
    FrameMemBudget::AddBytesInUse(-(filler - 1));
}

TEST_F(FrameCompanyTest, ReadAheadAnswersByWhereTheFrameIs) {
    auto company = Make(1);
    reader.CloseGate();
    company->Prefetch(At(1));  // taken by the only worker: in progress
    WaitUntil([&] { return reader.Blocked() == 1; });
    company->Prefetch(At(2));  // waits in the explicit queue
    EXPECT_EQ(company->ReadAhead(At(1)), 1);
    EXPECT_EQ(company->ReadAhead(At(2)), 1);
    EXPECT_EQ(company->ReadAhead(At(3)), 0);
    // Repeating a queued read-ahead still answers 0 and leaves one entry in the queue, unlike
    // frames 1 and 2, which were explicitly requested and answer 1.
    EXPECT_EQ(company->ReadAhead(At(3)), 0);
    EXPECT_EQ(ReadAheadQueued(*company), 1);
    reader.OpenGate();
    company->Sync();
    EXPECT_EQ(company->ReadAhead(At(1)), 1);  // cached
}

TEST_F(FrameCompanyTest, IdlePauseReturnsAtOnce) {
    auto company = Make(2);
    // With no read in progress there is nothing to wait for; a Pause that waited anyway would hang
    // here. The later Fetch shows that workers run again after Resume.
    company->Pause();
    company->Resume();
    company->Sync();
    ImgBuffer* image = company->Fetch(At(0));
    ASSERT_NE(image, nullptr);
    image->Release();
}

TEST_F(FrameCompanyTest, CancelPendingKeepsRequestsWithWaiters) {
    auto company = Make(1);
    reader.CloseGate();
    company->Prefetch(At(0));
    WaitUntil([&] { return reader.Blocked() == 1; });
    ImgBuffer* fetched[2] = {nullptr, nullptr};
    company->Prefetch(At(1));
    std::thread f2([&] { fetched[0] = company->Fetch(At(2)); });
    // Frames 1 and 2 are both queued at this point, as frame 0 occupies the only worker. Waiting
    // here fixes the queue order before frame 3 is added.
    WaitUntil([&] { return Explicit(*company) == 2; });
    company->Prefetch(At(3));
    company->ReadAhead(At(4));
    std::thread f5([&] { fetched[1] = company->Fetch(At(5)); });
    WaitUntil([&] { return Explicit(*company) == 4; });
    company->Prefetch(At(6));
    // The explicit queue holds 1, 2, 3, 5 and 6, and read-ahead holds 4. Only 2 and 5 have a
    // thread blocked in Fetch, so they survive; frame 0 is already being read and is unaffected.
    company->CancelPending();
    EXPECT_EQ(Explicit(*company), 2);
    EXPECT_EQ(ReadAheadQueued(*company), 0);
    reader.OpenGate();
    f2.join();
    f5.join();
    ASSERT_NE(fetched[0], nullptr);
    ASSERT_NE(fetched[1], nullptr);
    EXPECT_EQ(fetched[0]->frame, 2);
    EXPECT_EQ(fetched[1]->frame, 5);
    fetched[0]->Release();
    fetched[1]->Release();
    company->Sync();
    EXPECT_EQ(reader.reads.load(), 3);  // 0, 2 and 5
}

TEST_F(FrameCompanyTest, RawReuseReadsOnce) {
    auto company = Make(1);
    company->SetRawFrameReuse(1);
    EXPECT_EQ(company->IsRawFrameReuse(), 1);
    ImgBuffer* first = company->ReadFrame(At(4));
    ImgBuffer* second = company->ReadFrame(At(4));
    EXPECT_EQ(reader.reads.load(), 1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Width(), 64);
    first->Release();
    second->Release();
    FramePrepSettings deeper = At(4);
    deeper.readBits = 1;  // other read options: read again
    ImgBuffer* third = company->ReadFrame(deeper);
    EXPECT_EQ(reader.reads.load(), 2);
    third->Release();
    company->SetRawFrameReuse(0);
    EXPECT_EQ(company->IsRawFrameReuse(), 0);
    // The settings equal those of the previous read, so the third read shows that switching reuse
    // off stops the kept raw frame from being served.
    ImgBuffer* fourth = company->ReadFrame(deeper);
    EXPECT_EQ(reader.reads.load(), 3);
    fourth->Release();
}

TEST_F(FrameCompanyTest, FailedReadGivesABlankTaggedMinusOne) {
    auto company = Make(1);
    int w, h;
    // Asked before any frame has been read, the size is 4 by 4.
    company->FrameSize(w, h);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 4);
    reader.Fail(3);
    // A failed read still yields an image the caller must release. It keeps the requested frame
    // number, so the tag of -1 is what tells it from a real frame.
    ImgBuffer* image = company->Fetch(At(3));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Width(), 1920);
    EXPECT_EQ(image->Height(), 1080);
    EXPECT_EQ(image->GetTag(), -1);
    EXPECT_EQ(image->frame, 3);
    EXPECT_GT(FrameMemBudget::Pressure(), 0.0);
    image->Release();
}

TEST_F(FrameCompanyTest, CallsDuringDestructionReturnZero) {
    auto company = Make(1);
    reader.CloseGate();
    company->Prefetch(At(0));
    WaitUntil([&] { return reader.Blocked() == 1; });
    // reset() clears the unique_ptr before running the destructor, so calls made meanwhile need a
    // raw pointer. It stays usable only while the closed gate holds the destructor back, so every
    // call through it comes before OpenGate.
    FrameCompany* raw = company.get();
    std::thread ending([&] { company.reset(); });
    std::this_thread::sleep_for(100ms);  // the destructor is waiting for the blocked worker
    EXPECT_EQ(raw->Prefetch(At(1)), 0);
    EXPECT_EQ(raw->ReadAhead(At(2)), 0);
    EXPECT_EQ(raw->Fetch(At(3)), nullptr);
    EXPECT_EQ(Explicit(*raw), 0);
    EXPECT_EQ(ReadAheadQueued(*raw), 0);
    reader.OpenGate();
    ending.join();
    EXPECT_EQ(FrameMemBudget::BytesInUse(), 0);
}

// Eight threads make 300 random calls each, 2400 in total, over just 40 positions so that they
// often collide on a frame. Passing means no crash or hang, and no bytes still charged once the
// company is gone.
TEST_F(FrameCompanyTest, RandomCallsFromEightThreads) {
    reader.delay = 200us;
    reader.Fail(13);
    auto company = Make(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Fixed seeds repeat each thread's sequence of calls from run to run, though the
            // interleaving between threads still varies.
            std::mt19937 rng(uint32_t(1234 + t));
            for (int i = 0; i < 300; ++i) {
                const int p = int(rng() % 40);
                switch (rng() % 14) {
                case 0:
                case 1:
                case 2:
                    if (ImgBuffer* image = company->Fetch(At(p))) image->Release();
                    break;
                case 3: company->Prefetch(At(p)); break;
                case 4:
                case 5: company->ReadAhead(At(p)); break;
                case 6: company->IsCached(At(p)); break;
                case 7: company->Sync(); break;
                case 8: company->CancelPending(); break;
                case 9: company->Flush(); break;
                case 10: company->DropFrame(p); break;
                case 11: company->SetMaxFrames(int(rng() % 8)); break;
                case 12: company->SetRawFrameReuse(int(rng() % 2)); break;
                default: {
                    int w, h;
                    company->FrameSize(w, h);
                    company->AverageFrameBytes();
                    company->CachedCount();
                    if (rng() % 4 == 0) FrameMemBudget::AddPressure();
                    break;
                }
                }
            }
        });
    // The threads use company by reference, so all must be joined before it is reset.
    for (std::thread& t : threads) t.join();
    company->Sync();
    company.reset();
    EXPECT_EQ(FrameMemBudget::BytesInUse(), 0);
}

}  // namespace
