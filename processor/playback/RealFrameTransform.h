#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace zunor
{
// Forward and inverse transforms of one real frame size on FFTW. The
// framework's transform plans for any alignment, which keeps FFTW off its
// vector code; these plans work on Buffers, whose storage is aligned for it,
// and take about half the work of a complex transform of the same size: the
// forward one is FFTW's real-input plan, the inverse a complex one of half the
// size on the even and odd samples (FFTW's own real-output plan, as estimated,
// takes twice as long).
//
// The constructor makes the plans; forward() and inverse() neither allocate,
// lock nor free, and one transform may serve any number of buffer pairs.
class RealFrameTransform
{
public:
    using Complex = std::complex<float>;

    // Storage the plans may run on: `count` values, zeroed, on the alignment
    // of FFTW's own allocator.
    template <typename Value>
    class Buffer
    {
    public:
        explicit Buffer (std::size_t size)
            : values (static_cast<Value*> (allocate (size * sizeof (Value)))),
              count (size)
        {
        }

        ~Buffer() { release (values); }

        Buffer (const Buffer&) = delete;
        Buffer& operator= (const Buffer&) = delete;

        Value* data() noexcept { return values; }
        const Value* data() const noexcept { return values; }
        Value& operator[] (std::size_t i) noexcept { return values[i]; }
        const Value& operator[] (std::size_t i) const noexcept { return values[i]; }
        std::size_t size() const noexcept { return count; }

    private:
        Value* values;
        std::size_t count;
    };

    using Frame = Buffer<float>;
    using Bins = Buffer<Complex>;

    explicit RealFrameTransform (int order);
    ~RealFrameTransform();

    RealFrameTransform (const RealFrameTransform&) = delete;
    RealFrameTransform& operator= (const RealFrameTransform&) = delete;

    int size() const noexcept { return frameSize; }
    int binCount() const noexcept { return frameSize / 2 + 1; }

    // The spectrum of `frame` in bins 0 … size/2 of `bins`.
    void forward (const Frame& frame, Bins& bins) const noexcept;

    // The frame whose spectrum `bins` holds (its lower half, the rest being
    // its mirror, so the imaginary parts at 0 and size/2 count as 0), `size`
    // times its level: the inverse is not normalised. The bins are
    // overwritten.
    void inverse (Bins& bins, Frame& frame) const noexcept;

private:
    // Zeroed storage on FFTW's alignment; throws std::bad_alloc.
    static void* allocate (std::size_t bytes);
    static void release (void* storage) noexcept;

    int frameSize;
    void* forwardPlan = nullptr;
    void* halfInversePlan = nullptr;

    // e^(2πik/size) for k = 0 … size/4, cosine and sine in turn.
    std::vector<float> twiddles;
};
} // namespace zunor
