#pragma once
// One object exported on the session bus from its introspection XML.
#include <gio/gio.h>

#include "common/error.h"

namespace vl::linux_shell {

// Registers `interface` of `xml` at `path` with `vtable` and `self`; the registration id.
Result<guint> export_bus_object(GDBusConnection* bus, const char* xml, const char* path, const char* interface,
                                const GDBusInterfaceVTable* vtable, void* self);

} // namespace vl::linux_shell
