#pragma once
// A reader for the frame cache's tests and benchmarks: 64 x 32 colour frames tagged 5, a
// count of reads, an optional fixed delay, positions that fail (null), and a gate that holds
// every read until it is opened.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "image/imgbuffer.h"
#include "shot/sources/reader.h"

struct CountingReader : Reader {
    int Open(const char*) override { return 1; }
    int Width() override { return 64; }
    int Height() override { return 32; }
    double FrameRate() override { return 24.0; }
    double Aspect() override { return 2.0; }
    int FrameCount() override { return 100; }
    char KindLetter() override { return 'i'; }
    int CanReadConcurrently() override { return 1; }
    ImgBuffer* ReadFrame(int frame, const FrameReadSettings*) override;

    void CloseGate();
    void OpenGate();
    void Fail(int frame);
    // Reads blocked at the closed gate.
    int Blocked();

    std::atomic<int> reads{0};
    std::chrono::microseconds delay{0};
    std::mutex gateLock;
    std::condition_variable gateOpened;
    bool gateOpen = true;
    int waitingAtGate = 0;
    std::set<int> failing;
};
