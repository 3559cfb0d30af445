// An engine command written as JSON, the way `run` and `play` read them:
// {NAME: {FIELDS}}, e.g. {"SetInput": {"name": "behavior::held", "value": true}}.
#pragma once

#include <expected>
#include <string>

#include "base/json.hpp"
#include "engine/commands.hpp"

namespace tool {

// The engine's own commands only; calls on the engine's owner (MarkUsable,
// SetSeed, ...) are refused with the reason.
std::expected<engine::Command, std::string> engine_command(const json::Value& command);

}  // namespace tool
