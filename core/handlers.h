#pragma once
// How an event handler's failure is treated: logged under the handler's name, and the
// program carries on. A failure never ends the program.

#include "core/logging.h"

#include <exception>
#include <utility>

namespace tavirel {

template <typename F> void runHandler(const char* name, F&& handler) noexcept
{
    try {
        std::forward<F>(handler)();
    } catch (const std::exception& e) {
        qCWarning(lcApp, "%s failed: %s", name, e.what());
    } catch (...) {
        qCWarning(lcApp, "%s failed", name);
    }
}

} // namespace tavirel
