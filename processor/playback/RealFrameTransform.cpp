#include "processor/playback/RealFrameTransform.h"

#include <fftw3.h>

#include <cassert>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>

namespace zunor
{
namespace
{
// FFTW's planner keeps global state. The framework plans under a lock of its
// own that these plans cannot take, so the planner is made to serialise
// itself, once, before any thread of ours can plan.
bool makePlannerThreadSafe() noexcept
{
    static const bool made = []
    {
        fftwf_make_planner_thread_safe();
        return true;
    }();

    return made;
}

[[maybe_unused]] const bool plannerMadeSafeAtLoad = makePlannerThreadSafe();

fftwf_plan asPlan (void* plan) noexcept { return static_cast<fftwf_plan> (plan); }
} // namespace

void* RealFrameTransform::allocate (std::size_t bytes)
{
    auto* storage = fftwf_malloc (bytes);

    if (storage == nullptr)
        throw std::bad_alloc();

    std::memset (storage, 0, bytes);
    return storage;
}

void RealFrameTransform::release (void* storage) noexcept
{
    fftwf_free (storage);
}

RealFrameTransform::RealFrameTransform (int order)
    : frameSize (1 << order),
      twiddles ((std::size_t) (frameSize / 2 + 2))
{
    makePlannerThreadSafe();

    for (int k = 0; k <= frameSize / 4; ++k)
    {
        const auto angle = 2.0 * std::numbers::pi * k / frameSize;
        twiddles[(std::size_t) (2 * k)] = static_cast<float> (std::cos (angle));
        twiddles[(std::size_t) (2 * k + 1)] = static_cast<float> (std::sin (angle));
    }

    // Planning by estimate only: the same plan for every transform of the
    // size, so two readers of the same stream give the same bits.
    Frame frame ((std::size_t) frameSize);
    Bins bins ((std::size_t) binCount());
    auto* complexBins = reinterpret_cast<fftwf_complex*> (bins.data());
    forwardPlan = fftwf_plan_dft_r2c_1d (frameSize, frame.data(), complexBins, FFTW_ESTIMATE);
    halfInversePlan = fftwf_plan_dft_1d (frameSize / 2, complexBins, reinterpret_cast<fftwf_complex*> (frame.data()),
                                         FFTW_BACKWARD, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);

    if (forwardPlan == nullptr || halfInversePlan == nullptr)
    {
        fftwf_destroy_plan (asPlan (forwardPlan));
        fftwf_destroy_plan (asPlan (halfInversePlan));
        throw std::bad_alloc();
    }
}

RealFrameTransform::~RealFrameTransform()
{
    fftwf_destroy_plan (asPlan (forwardPlan));
    fftwf_destroy_plan (asPlan (halfInversePlan));
}

void RealFrameTransform::forward (const Frame& frame, Bins& bins) const noexcept
{
    assert ((int) frame.size() >= frameSize && (int) bins.size() >= binCount());

    // FFTW leaves a real-input forward transform's input alone.
    fftwf_execute_dft_r2c (asPlan (forwardPlan), const_cast<float*> (frame.data()),
                           reinterpret_cast<fftwf_complex*> (bins.data()));
}

void RealFrameTransform::inverse (Bins& bins, Frame& frame) const noexcept
{
    assert ((int) frame.size() >= frameSize && (int) bins.size() >= binCount());

    // The frame's even and odd samples as the parts of a complex frame of
    // half the size, whose spectrum Z[k] is
    //   (X[k] + X*[M − k]) + i (X[k] − X*[M − k]) e^(2πik/N),  M = N/2,
    // which for bins k and M − k takes the same two of X: each pair is
    // written in place. Its inverse, N/2 complex samples, is the real frame.
    const auto half = frameSize / 2;
    auto* x = reinterpret_cast<float*> (bins.data());
    const auto* t = twiddles.data();

    const auto first = x[0];
    const auto last = x[2 * half];
    x[0] = first + last;
    x[1] = first - last;

    for (int k = 1; k < half / 2; ++k)
    {
        const auto j = half - k;
        const auto sumReal = x[2 * k] + x[2 * j];
        const auto sumImag = x[2 * k + 1] - x[2 * j + 1];
        const auto differenceReal = x[2 * k] - x[2 * j];
        const auto differenceImag = x[2 * k + 1] + x[2 * j + 1];
        const auto turnedReal = differenceReal * t[2 * k] - differenceImag * t[2 * k + 1];
        const auto turnedImag = differenceReal * t[2 * k + 1] + differenceImag * t[2 * k];
        x[2 * k] = sumReal - turnedImag;
        x[2 * k + 1] = sumImag + turnedReal;
        x[2 * j] = sumReal + turnedImag;
        x[2 * j + 1] = turnedReal - sumImag;
    }

    // The middle bin pairs with itself, turned by exactly a quarter.
    x[half] = 2.0f * x[half];
    x[half + 1] = -2.0f * x[half + 1];

    fftwf_execute_dft (asPlan (halfInversePlan), reinterpret_cast<fftwf_complex*> (bins.data()),
                       reinterpret_cast<fftwf_complex*> (frame.data()));
}
} // namespace zunor
