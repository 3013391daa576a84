#pragma once
// Synthetic keystrokes through XTest on GDK's X connection.
#include <memory>
#include <string>

#include "hotkey/ports.h"

namespace vl {

// Create and use on the UI thread: GDK's display connection is not shared with other threads.
class X11KeyInjectorFactory final : public KeyInjectorFactory {
public:
  std::unique_ptr<KeyInjector> create() override;
};

// Presses and releases keys with XTest. A character the current layout cannot type (a
// ru-only layout has no "c") is typed through a spare key code mapped to it for the
// duration of the press. Destroying it releases what it pressed and undoes any mapping.
class X11KeyInjector final : public KeyInjector {
public:
  X11KeyInjector();
  ~X11KeyInjector() override;
  X11KeyInjector(const X11KeyInjector&) = delete;
  X11KeyInjector& operator=(const X11KeyInjector&) = delete;

  Status modifier(ModifierKey key, bool press) override;
  Status character(char32_t ch, bool press) override;
  Status named_key(const std::string& name, bool press) override;

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

} // namespace vl
