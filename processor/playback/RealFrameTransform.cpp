#include "processor/playback/RealFrameTransform.h"

#include <fftw3.h>

#include <cassert>
#include <cstring>
#include <new>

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

template <typename Value>
RealFrameTransform::Buffer<Value>::Buffer (std::size_t size)
    : values (static_cast<Value*> (fftwf_malloc (size * sizeof (Value)))),
      count (size)
{
    if (values == nullptr)
        throw std::bad_alloc();

    std::memset (static_cast<void*> (values), 0, size * sizeof (Value));
}

template <typename Value>
RealFrameTransform::Buffer<Value>::~Buffer()
{
    fftwf_free (values);
}

template class RealFrameTransform::Buffer<float>;
template class RealFrameTransform::Buffer<RealFrameTransform::Complex>;

RealFrameTransform::RealFrameTransform (int order)
    : frameSize (1 << order)
{
    makePlannerThreadSafe();

    // Planning by estimate only: the same plan for every transform of the
    // size, so two readers of the same stream give the same bits.
    Frame frame ((std::size_t) frameSize);
    Bins bins ((std::size_t) binCount());
    auto* complexBins = reinterpret_cast<fftwf_complex*> (bins.data());
    forwardPlan = fftwf_plan_dft_r2c_1d (frameSize, frame.data(), complexBins, FFTW_ESTIMATE);
    inversePlan = fftwf_plan_dft_c2r_1d (frameSize, complexBins, frame.data(), FFTW_ESTIMATE | FFTW_DESTROY_INPUT);

    if (forwardPlan == nullptr || inversePlan == nullptr)
    {
        fftwf_destroy_plan (asPlan (forwardPlan));
        fftwf_destroy_plan (asPlan (inversePlan));
        throw std::bad_alloc();
    }
}

RealFrameTransform::~RealFrameTransform()
{
    fftwf_destroy_plan (asPlan (forwardPlan));
    fftwf_destroy_plan (asPlan (inversePlan));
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
    fftwf_execute_dft_c2r (asPlan (inversePlan), reinterpret_cast<fftwf_complex*> (bins.data()), frame.data());
}
} // namespace zunor
