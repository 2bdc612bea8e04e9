/*
 * Serves frame cache tests with reads that can be counted, held, slowed and made to fail. A read
 * is counted first, waits at the gate, sleeps, and only then looks up its frame among the failing
 * ones, so a Fail made while it is blocked still takes effect. One mutex guards the gate, the
 * waiting count and the failing set.
 */
#include "tests/support/countingreader.h"

#include <thread>

#include "image/bufferfactory.h"

ImgBuffer* CountingReader::ReadFrame(int frame, const FrameReadSettings*) {
    ++reads;
    {
        std::unique_lock<std::mutex> hold(gateLock);
        ++waitingAtGate;
        gateOpened.wait(hold, [&] { return gateOpen; });
        --waitingAtGate;
    }
    // Slept without the lock, so concurrent reads overlap.
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    {
        std::lock_guard<std::mutex> hold(gateLock);
        if (failing.count(frame)) return nullptr;
    }
    ImgBuffer* image = NewGeneric24(Width(), Height(), nullptr);
    image->SetTag(5);
    return image;
}

void CountingReader::CloseGate() {
    std::lock_guard<std::mutex> hold(gateLock);
    gateOpen = false;
}

void CountingReader::OpenGate() {
    {
        std::lock_guard<std::mutex> hold(gateLock);
        gateOpen = true;
    }
    gateOpened.notify_all();
}

void CountingReader::Fail(int frame) {
    std::lock_guard<std::mutex> hold(gateLock);
    failing.insert(frame);
}

int CountingReader::Blocked() {
    std::lock_guard<std::mutex> hold(gateLock);
    return waitingAtGate;
}
