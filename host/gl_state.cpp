/*
 * Turns the library's saved app state into a sorted name-to-value map, and compares or prints such
 * maps in name order.
 */
#include "host/gl_state.h"

#include <memory>

#include "render/gl/app_state.h"

GlStateSnapshot takeGlStateSnapshot() {
    // Every part, unit and attribute, through the library's own table.
    auto state = std::make_unique<AppState>();
    saveAppState(state.get(), APP_STATE_ALL, APP_STATE_MAX_TEXTURE_UNITS, APP_STATE_MAX_ATTRIBUTES);
    GlStateSnapshot snapshot;
    // The lambda captures nothing, so that it converts to a plain function pointer; the map
    // reaches it through the context argument.
    forEachAppStateEntry(
        *state,
        [](const char* name, const char* value, void* context) {
            (*static_cast<GlStateSnapshot*>(context))[name] = value;
        },
        &snapshot);
    return snapshot;
}

std::string glStateDifferences(const GlStateSnapshot& before, const GlStateSnapshot& after) {
    std::string differences;
    for (const auto& [name, value] : before) {
        auto other = after.find(name);
        const std::string now = other == after.end() ? "(missing)" : other->second;
        if (now != value) differences += name + ": " + value + " -> " + now + "\n";
    }
    // The first pass covered the names both maps hold, so only those new in after are left to
    // report.
    for (const auto& [name, value] : after) {
        if (before.count(name) == 0) differences += name + ": (missing) -> " + value + "\n";
    }
    return differences;
}

std::string formatGlState(const GlStateSnapshot& state) {
    std::string text;
    for (const auto& [name, value] : state) text += name + "=" + value + "\n";
    return text;
}
