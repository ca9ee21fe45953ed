/*
 * Defines the pthread lock functions in the program itself, so that calls to them pass through a
 * counting step before going on to the C library. The flag and the count are thread-local, so
 * counting needs no synchronisation of its own. A LockCounter only raises the flag and remembers
 * where the count stood.
 */
#include "support/LockCounter.h"

#include <dlfcn.h>
#include <pthread.h>

#if defined(__SANITIZE_THREAD__)
 #define ZUNORIUM_COUNT_LOCKS 0
#else
 #define ZUNORIUM_COUNT_LOCKS 1
#endif

namespace
{
thread_local bool armed = false;
thread_local std::size_t lockCount = 0;
} // namespace

#if ZUNORIUM_COUNT_LOCKS
namespace
{
using LockFunction = int (*) (pthread_mutex_t*);

// The C library's own functions, looked up before main so that no lock is
// ever taken while the lookup itself runs.
LockFunction realLock = nullptr;
LockFunction realTryLock = nullptr;

[[gnu::constructor]] void findRealLockFunctions()
{
    realLock = reinterpret_cast<LockFunction> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
    realTryLock = reinterpret_cast<LockFunction> (dlsym (RTLD_NEXT, "pthread_mutex_trylock"));
}

int lockThrough (LockFunction function, const char* name, pthread_mutex_t* mutex)
{
    // Counted before the call, so a try-lock that fails counts as well.
    if (armed)
        ++lockCount;

    // A lock taken before the constructor function above has run finds a null pointer and looks
    // the function up here.
    if (function == nullptr)
        function = reinterpret_cast<LockFunction> (dlsym (RTLD_NEXT, name));

    return function (mutex);
}
} // namespace

extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    return lockThrough (realLock, "pthread_mutex_lock", mutex);
}

extern "C" int pthread_mutex_trylock (pthread_mutex_t* mutex)
{
    return lockThrough (realTryLock, "pthread_mutex_trylock", mutex);
}
#endif

namespace zunor::test
{
// Counters may nest: if an outer one has seen 2 locks when an inner one starts, one more lock
// makes the inner read 1 and the outer 3.
LockCounter::LockCounter()
    : startCount (lockCount), previouslyArmed (armed)
{
    armed = true;
}

LockCounter::~LockCounter()
{
    armed = previouslyArmed;
}

std::size_t LockCounter::locks() const noexcept
{
    return lockCount - startCount;
}

bool LockCounter::isAvailable() noexcept
{
    return ZUNORIUM_COUNT_LOCKS != 0;
}
} // namespace zunor::test
