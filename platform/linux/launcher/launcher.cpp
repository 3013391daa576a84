// veltrik: the command people and compositor bindings run. A request for the running
// instance (a compositor's `veltrik --enhance` above all) goes straight to it over the
// session bus, without loading GTK and WebKit; anything else becomes the desktop program,
// installed beside this one, in this same process.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include <gio/gio.h>

#include "common/config.h"
#include "common/timeline.h"
#include "core/command_line.h"

namespace {

using vl::LaunchRequest;

// GApplication's object path for an application id.
std::string object_path(const char* app_id) {
  std::string path = std::string("/") + app_id;
  for (char& c : path)
    if (c == '.') c = '/';
  return path;
}

enum class Handed { Yes, NoInstance, Failed };

// The running instance's org.freedesktop.Application, if one holds the id. Never starts
// one through bus activation.
Handed hand_to_instance(LaunchRequest request) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    g_error_free(err);
    return Handed::NoInstance; // the program itself says why it runs without the bus
  }
  const std::string path = object_path(vl::kAppId);
  GVariant* reply =
      g_dbus_connection_call_sync(bus, vl::kAppId, path.c_str(), "org.freedesktop.Application", "ActivateAction",
                                  g_variant_new("(s@av@a{sv})", vl::instance_action(request),
                                                g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0),
                                                g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                                  nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, &err);
  g_object_unref(bus);
  if (reply) {
    g_variant_unref(reply);
    return Handed::Yes;
  }
  const bool absent = g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                      g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
  if (!absent) std::fprintf(stderr, "veltrik: the running Veltrik did not take the request: %s\n", err->message);
  g_error_free(err);
  return absent ? Handed::NoInstance : Handed::Failed;
}

// Where the desktop program lies relative to this file: the installed layout, then the
// build tree's.
std::string program_path() {
  std::vector<char> self(4096);
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n <= 0) return {};
  std::string dir(self.data(), static_cast<size_t>(n));
  dir.erase(dir.rfind('/') + 1);
  for (const char* rel : {VELTRIK_PROGRAM_INSTALLED, VELTRIK_PROGRAM_BUILT}) {
    std::string candidate = dir + rel;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

int run_program(char** argv) {
  const std::string program = program_path();
  if (program.empty()) {
    std::fputs("veltrik: the Veltrik program is missing next to this launcher (" VELTRIK_PROGRAM_INSTALLED ")\n",
               stderr);
    return 1;
  }
  argv[0] = const_cast<char*>(program.c_str());
  execv(program.c_str(), argv);
  std::fprintf(stderr, "veltrik: could not start %s: %s\n", program.c_str(), std::strerror(errno));
  return 1;
}

} // namespace

int main(int argc, char** argv) {
  vl::timeline_mark("launcher: started");
  auto request = vl::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  if (auto code = vl::answer_by_itself(request)) return *code;
  switch (hand_to_instance(*request)) {
  case Handed::Yes: vl::timeline_mark("launcher: request handed over"); return 0;
  case Handed::Failed: return 1;
  case Handed::NoInstance: break;
  }
  if (*request == LaunchRequest::Quit) {
    std::fputs(vl::kNothingToQuit, stderr);
    return 0;
  }
  return run_program(argv);
}
