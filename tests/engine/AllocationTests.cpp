/*
 * Replaces the global new and delete operators with counting versions over malloc, then checks
 * that a warmed-up mixer plays without allocating. The new forms share one helper, and the delete
 * forms can all use free because it accepts memory from both malloc and aligned_alloc. The test
 * counts only around its second loop, after ten uncounted blocks.
 */
#include "TestAudio.h"

#include <engine/TrackMixer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

// Every heap allocation of this program passes through here; while a thread counts, its
// allocations are tallied.
namespace {
// Per thread, so allocations made on other threads during the measured loop are not tallied.
thread_local bool counting = false;
std::atomic<long> allocations{0};

void* countedAlloc(std::size_t size, std::size_t align) {
    if (counting)
        ++allocations;
    // aligned_alloc is given a multiple of the alignment: 100 bytes at 64 become 163 / 64 * 64 =
    // 128. A plain request for zero bytes asks for one, since malloc(0) may return null, which
    // would be thrown as a failure below.
    void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (size + align - 1) / align * align)
                                                : std::malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
} // namespace

void* operator new(std::size_t size) {
    return countedAlloc(size, 0);
}
void* operator new[](std::size_t size) {
    return countedAlloc(size, 0);
}
void* operator new(std::size_t size, std::align_val_t a) {
    return countedAlloc(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return countedAlloc(size, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}

namespace {

TEST(AudioThread, SteadyStateMixingWithTheBalanceAllocatesNothing) {
    testaudio::TempFolder folder;
    TrackMixer mixer;
    testaudio::loadNoiseTracks(mixer, folder, 5 * 44100, 41);
    mixer.prepareToPlay(512, 44100.0);
    mixer.setTrackBalance(1, 1.0f / 7.0f);
    juce::AudioBuffer<float> out(2, 2048);
    for (int b = 0; b < 10; ++b)
        mixer.getNextAudioBlock({&out, 0, 512});

    counting = true;
    for (int b = 0; b < 300; ++b) {
        if (b == 100)
            mixer.setNextReadPosition(12345); // a seek, carried out inside the next block
        if (b == 150)
            mixer.getTrack(2).setLevels(0.5f, 0.2f, true);
        // Blocks 0, 50, 100 and so on are long, so the seek at 100 and the mute at 150 both meet
        // one; 1126 still fits the 2048 samples of the buffer.
        const int n = b % 50 == 0 ? 1126 : 512; // and blocks longer than prepared
        mixer.getNextAudioBlock({&out, 0, n});
    }
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
}

} // namespace
