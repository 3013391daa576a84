#pragma once
#include "core/command_router.h"

namespace vl {

class App;
class HotkeyRegistry;
class KeyCommands;
class Enhancer;
struct Platform;

// Registers every page command with its body.
void register_commands(CommandRouter& router, Platform& p, Enhancer& enhancer, KeyCommands& keys,
                       HotkeyRegistry& hotkeys);

// The settings page's test box: trims only to decide whether there is text at all.
void enhance_text(Enhancer& enhancer, const std::string& text, const std::string& preset, Reply reply);

} // namespace vl
