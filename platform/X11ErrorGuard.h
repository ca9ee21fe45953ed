#pragma once

#include <functional>

// Runs `action` with X protocol errors of this process ignored. Embedding the
// helper's window can outlive the window itself (the helper died first); the
// framework's default handler would end the whole process, the host included,
// over the then harmless error.
void runIgnoringX11Errors (const std::function<void()>& action);
