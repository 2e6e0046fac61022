#include "Blocks.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace separation::detail {

BlockLayout layoutBlocks(std::size_t frames, double sampleRate, const BlockSettings& s) {
    const auto fail = [](const char* why) { throw std::invalid_argument(std::string("block settings: ") + why); };
    if (!(s.blockSeconds > 0.0 && std::isfinite(s.blockSeconds)))
        fail("the block must last more than nothing");
    if (!(s.contextSeconds >= 0.0 && std::isfinite(s.contextSeconds)) || !(s.fadeSeconds >= 0.0))
        fail("context and cross-fade cannot be negative");
    if (s.fadeSeconds > s.blockSeconds)
        fail("the cross-fade cannot be longer than a block");
    if (s.fadeSeconds > 2.0 * s.contextSeconds)
        fail("the context must reach over half of the cross-fade");
    if (s.threads < 0 || s.blocksInFlight < 1)
        fail("needs at least one block in flight");

    const std::size_t hop = static_cast<std::size_t>(stftSizeFor(sampleRate) / 4);
    const auto roundedUpToHop = [&](double seconds) {
        return static_cast<std::size_t>(std::ceil(seconds * sampleRate / static_cast<double>(hop))) * hop;
    };
    BlockLayout layout;
    layout.frames = frames;
    layout.context = roundedUpToHop(s.contextSeconds);
    layout.fade = static_cast<std::size_t>(std::lround(s.fadeSeconds * sampleRate));
    if (frames == 0)
        return layout;
    const std::size_t block = std::max(hop, roundedUpToHop(s.blockSeconds));
    // As many blocks as the block length asks for, all of about the same length (a short last
    // block would have the least to learn from).
    const std::size_t count = (frames + block - 1) / block;
    const std::size_t core = std::max(hop, (frames + count - 1) / count + hop - 1) / hop * hop;
    for (std::size_t border = 0; border < frames; border += core)
        layout.borders.push_back(border);
    layout.borders.push_back(frames);
    return layout;
}

std::size_t blockMemory(std::size_t frames, std::size_t channels) {
    // Measured as the service's peak with one block at a time, less its resident memory at rest:
    // about 100 bytes per frame of a stereo segment at 48 and 96 kHz, the segment's samples as read
    // and its finished tracks included. The estimate was 120 before the service fixed glibc's mmap
    // threshold; held at that, two 48 kHz blocks did not fit in the default budget and 48 kHz
    // songs ran on one thread. A mono segment is still counted at the older estimate.
    return frames * (60 + 20 * std::max<std::size_t>(1, channels));
}

std::size_t workersFor(const BlockLayout& layout, std::size_t channels, const BlockSettings& settings,
                       unsigned processors) {
    std::size_t workers = settings.threads > 0 ? static_cast<std::size_t>(settings.threads) : std::max(1u, processors);
    workers = std::min({workers, static_cast<std::size_t>(std::max(1, settings.blocksInFlight)),
                        std::max<std::size_t>(1, layout.count())});
    std::size_t longest = 0;
    for (std::size_t i = 0; i < layout.count(); ++i)
        longest = std::max(longest, layout.segmentEnd(i) - layout.segmentBegin(i));
    const std::size_t each = blockMemory(longest, channels);
    if (each > 0)
        workers = std::min(workers, std::max<std::size_t>(1, settings.memoryBudget / each));
    return workers;
}

namespace {

std::size_t halfFade(const BlockLayout& l, std::size_t border) {
    const std::size_t before = l.borders[border] - l.borders[border - 1];
    const std::size_t after = l.borders[border + 1] - l.borders[border];
    return std::min({l.fade, before, after}) / 2;
}

} // namespace

std::size_t BlockLayout::fadeBegin(std::size_t border) const {
    return borders[border] - halfFade(*this, border);
}

std::size_t BlockLayout::fadeEnd(std::size_t border) const {
    return borders[border] + halfFade(*this, border);
}

// ---------------------------------------------------------------------------------------------
// The pool

namespace {

// Subnormal floats (below about 1e-38, some 700 dB under full scale) take a slow path in the
// processor's arithmetic, up to a hundred times slower. A sparse spectrum makes many of them (a
// synthetic tone's empty bins weighed by the filters, decays that run out): the Wiener filter's
// sums spent a third of the separation there. The workers, which do all of the engine's work,
// treat them as zero; every worker does, so the results still do not depend on the thread count.
void flushSubnormalsToZero() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_setcsr(_mm_getcsr() | 0x8040); // flush-to-zero and denormals-are-zero
#elif defined(__aarch64__)
    unsigned long control;
    asm volatile("mrs %0, fpcr" : "=r"(control));
    asm volatile("msr fpcr, %0" : : "r"(control | (1UL << 24)));
#endif
}

struct Pool {
    std::mutex mutex;
    std::condition_variable wake;    // workers: a block to run, or stop
    std::condition_variable changed; // the caller: a block's progress or end
    std::deque<std::size_t> queue;
    std::map<std::size_t, BlockResult> done;
    std::exception_ptr error;
    bool stopping = false;
    std::atomic<bool> cancel{false};
    std::vector<std::thread> threads;

    ~Pool() {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
        }
        cancel = true;
        wake.notify_all();
        for (auto& thread : threads)
            thread.join();
    }
};

} // namespace

void runBlocks(const BlockLayout& layout, std::size_t channels, const BlockSettings& settings, Span span,
               const std::function<BlockResult(std::size_t, Span)>& work,
               const std::function<void(std::size_t, BlockResult&)>& finish) {
    const std::size_t count = layout.count();
    if (count == 0)
        return;
    const auto inFlight = static_cast<std::size_t>(settings.blocksInFlight);
    const std::size_t threads = workersFor(layout, channels, settings, std::thread::hardware_concurrency());

    // Every block's share of the whole is its segment's share of all segments' length.
    std::vector<double> weight(count);
    double total = 0.0;
    for (std::size_t i = 0; i < count; ++i)
        total += weight[i] = static_cast<double>(layout.segmentEnd(i) - layout.segmentBegin(i));
    std::unique_ptr<std::atomic<double>[]> fraction(new std::atomic<double>[count]);
    for (std::size_t i = 0; i < count; ++i)
        fraction[i] = 0.0;

    Pool pool;
    const auto runOne = [&](std::size_t i) {
        const Progress report = [&, i](double f) {
            fraction[i].store(f, std::memory_order_relaxed);
            pool.changed.notify_one();
            return !pool.cancel.load(std::memory_order_relaxed);
        };
        ProgressState state{&report};
        BlockResult result = work(i, Span(state, 0.0, 1.0));
        fraction[i].store(1.0, std::memory_order_relaxed);
        return result;
    };
    for (std::size_t t = 0; t < threads; ++t)
        pool.threads.emplace_back([&pool, runOne] {
            flushSubnormalsToZero();
            std::unique_lock lock(pool.mutex);
            for (;;) {
                pool.wake.wait(lock, [&] { return pool.stopping || !pool.queue.empty(); });
                if (pool.stopping)
                    return;
                const std::size_t i = pool.queue.front();
                pool.queue.pop_front();
                lock.unlock();
                BlockResult result;
                std::exception_ptr error;
                try {
                    result = runOne(i);
                } catch (...) {
                    error = std::current_exception();
                }
                lock.lock();
                if (error) {
                    if (!pool.error)
                        pool.error = error;
                    pool.cancel = true;
                } else {
                    pool.done.emplace(i, std::move(result));
                }
                pool.changed.notify_one();
            }
        });

    std::size_t next = 0, handedOn = 0;
    double reported = 0.0;
    std::unique_lock lock(pool.mutex);
    while (handedOn < count) {
        bool queued = false;
        for (; next < count && next - handedOn < inFlight; ++next, queued = true)
            pool.queue.push_back(next);
        if (queued)
            pool.wake.notify_all();
        pool.changed.wait_for(lock, std::chrono::milliseconds(100));
        if (pool.error)
            std::rethrow_exception(pool.error); // the pool stops and joins on the way out
        auto ready = pool.done.find(handedOn);
        lock.unlock();
        double sum = 0.0;
        for (std::size_t i = 0; i < count; ++i)
            sum += weight[i] * fraction[i].load(std::memory_order_relaxed);
        if (sum / total > reported) {
            reported = sum / total;
            span(reported); // throws Cancelled when the caller asks to stop
        }
        while (ready != pool.done.end()) {
            finish(handedOn, ready->second);
            lock.lock();
            pool.done.erase(ready);
            ready = pool.done.find(++handedOn);
            lock.unlock();
        }
        lock.lock();
    }
}

// ---------------------------------------------------------------------------------------------
// Joining the results

void Stitcher::add(std::size_t i, const Audio& segment) {
    const BlockLayout& l = layout_;
    const std::size_t begin = l.segmentBegin(i);
    const std::size_t last = l.count() - 1;
    const std::size_t fadeInBegin = i > 0 ? l.fadeBegin(i) : 0;
    const std::size_t fadeInEnd = i > 0 ? l.fadeEnd(i) : 0;
    const std::size_t fadeOutBegin = i < last ? l.fadeBegin(i + 1) : l.frames;
    const std::size_t fadeOutEnd = i < last ? l.fadeEnd(i + 1) : l.frames;

    Audio out;
    out.sampleRate = segment.sampleRate;
    out.channels.resize(segment.channelCount());
    const double fade = static_cast<double>(fadeInEnd - fadeInBegin);
    for (std::size_t c = 0; c < out.channels.size(); ++c) {
        const std::vector<float>& in = segment.channels[c];
        std::vector<float>& channel = out.channels[c];
        channel.assign(in.begin() + static_cast<std::ptrdiff_t>(fadeInBegin - begin),
                       in.begin() + static_cast<std::ptrdiff_t>(fadeOutBegin - begin));
        // Raised-cosine weights: the two blocks' weights sum to one at every sample.
        for (std::size_t n = 0; n < fadeInEnd - fadeInBegin; ++n) {
            const double s = std::sin(0.5 * M_PI * (static_cast<double>(n) + 0.5) / fade);
            const double w = s * s;
            channel[n] = static_cast<float>((1.0 - w) * tail_.channels[c][n] + w * channel[n]);
        }
    }
    if (!out.channels.empty() && !out.channels.front().empty())
        sink_.write(out);
    tail_.sampleRate = segment.sampleRate;
    tail_.channels.resize(segment.channelCount());
    for (std::size_t c = 0; c < tail_.channels.size(); ++c)
        tail_.channels[c].assign(segment.channels[c].begin() + static_cast<std::ptrdiff_t>(fadeOutBegin - begin),
                                 segment.channels[c].begin() + static_cast<std::ptrdiff_t>(fadeOutEnd - begin));
}

namespace {

bool agree(float a, float b) {
    if (a <= 0.0f || b <= 0.0f)
        return a <= 0.0f && b <= 0.0f;
    return std::abs(std::log2(a / b)) < 50.0 / 1200.0;
}

} // namespace

void PitchStitcher::add(std::size_t i, const PitchTrack& segment) {
    const std::size_t offset = layout_.segmentBegin(i) / hop_;
    if (i > 0) {
        // Hand over where the two blocks see the same thing (both silent, or the same note within
        // 50 cents) nearest the border, so the switch makes no jump of its own.
        const std::size_t border = layout_.borders[i] / hop_;
        const std::size_t reach = (layout_.fadeEnd(i) - layout_.fadeBegin(i)) / 2 / hop_;
        const std::size_t previousEnd = previousOffset_ + previous_.frequencies.size();
        const std::size_t currentEnd = offset + segment.frequencies.size();
        std::size_t at = border;
        for (std::size_t d = 0; d <= reach; ++d) {
            const auto fits = [&](std::size_t k) {
                return k >= offset && k < previousEnd && k < currentEnd && k >= previousOffset_ &&
                       agree(previous_.frequencies[k - previousOffset_], segment.frequencies[k - offset]);
            };
            if (fits(border + d)) {
                at = border + d;
                break;
            }
            if (d <= border && fits(border - d)) {
                at = border - d;
                break;
            }
        }
        at = std::clamp(at, std::max(offset, track_.frequencies.size()), std::max(offset, previousEnd));
        for (std::size_t k = track_.frequencies.size(); k < at && k < previousEnd; ++k) {
            track_.frequencies.push_back(previous_.frequencies[k - previousOffset_]);
            track_.confidences.push_back(previous_.confidences[k - previousOffset_]);
        }
    }
    track_.hopSeconds = segment.hopSeconds;
    previous_ = segment;
    previousOffset_ = offset;
    if (i + 1 == layout_.count())
        for (std::size_t k = track_.frequencies.size(); k < offset + segment.frequencies.size(); ++k) {
            track_.frequencies.push_back(segment.frequencies[k - offset]);
            track_.confidences.push_back(segment.confidences[k - offset]);
        }
}

} // namespace separation::detail
