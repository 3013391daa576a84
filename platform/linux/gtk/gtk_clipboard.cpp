#include "platform/linux/gtk/gtk_clipboard.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/main_call.h"
#include "platform/linux/logic/clipboard_formats.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
// Xlib's macro would hide vl::Status.
#undef Status
#endif

namespace vl {
namespace {

// Where a request's answer goes: the waiting worker's hand-over reply or, for a call made on
// the UI thread itself, a value kept for the caller when the answer comes at once.
template <class T> struct Slot {
  std::optional<MainReply<T>> remote;
  std::optional<Result<T>> local;

  void put(Result<T> v) {
    if (remote)
      remote->send(std::move(v));
    else if (!local)
      local.emplace(std::move(v));
  }
};

template <class T> using Reply = std::shared_ptr<Slot<T>>;

// GTK callbacks carry the reply as a heap-held shared pointer.
template <class T> gpointer hold(const Reply<T>& r) { return new Reply<T>(r); }
template <class T> Reply<T> take(gpointer p) {
  auto* h = static_cast<Reply<T>*>(p);
  Reply<T> r = std::move(*h);
  delete h;
  return r;
}

Status to_status(const Result<Done>& r) {
  if (!r) return r.error();
  return {};
}

// The display whose clipboard the one service of the process uses; null: GDK's default.
GdkDisplay* g_display = nullptr;

GtkClipboard* clipboard(GdkAtom selection = GDK_SELECTION_CLIPBOARD) {
  GdkDisplay* d = g_display ? g_display : gdk_display_get_default();
  return d ? gtk_clipboard_get_for_display(d, selection) : nullptr;
}

// What we serve while we own the clipboard: one text in every text form, or exact bytes
// per target. Freed by GTK when the ownership ends.
struct Served {
  std::optional<std::string> text;
  ClipboardContents targets;
};

// The info number of the password-manager hint among a text's targets.
constexpr guint kSecretHintInfo = 0x5ec;
constexpr const char* kSecretHintTarget = kSecretHintMime;
constexpr const char* kMarkerTarget = kMarkerMime;

// Another form of a saved text or image, made when someone asks for it.
void serve_alias(GtkSelectionData* sd, const Served& s, const ClipboardTarget& alias) {
  auto it = std::find_if(s.targets.begin(), s.targets.end(),
                         [&](const ClipboardTarget& x) { return x.name == alias.alias_of && x.alias_of.empty(); });
  if (it == s.targets.end()) return;
  if (alias.name == "TEXT") {
    // A request for "some text": answered in UTF-8, a type every reader knows.
    gtk_selection_data_set(sd, gdk_atom_intern("UTF8_STRING", FALSE), 8,
                           reinterpret_cast<const guchar*>(it->bytes.data()), static_cast<gint>(it->bytes.size()));
    return;
  }
  if (is_text_mime(alias.name)) {
    gtk_selection_data_set_text(sd, it->bytes.data(), static_cast<gint>(it->bytes.size()));
    return;
  }
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  const bool loaded =
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(it->bytes.data()), it->bytes.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr);
  if (GdkPixbuf* pixbuf = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr)
    gtk_selection_data_set_pixbuf(sd, pixbuf);
  g_object_unref(loader);
}

// Every fetch of what this process offers, on any selection.
std::atomic<uint64_t> g_reads_served{0};

void serve(GtkClipboard*, GtkSelectionData* sd, guint info, gpointer data) {
  auto* s = static_cast<Served*>(data);
  ++g_reads_served;
  if (info == kSecretHintInfo) {
    static const char kSecret[] = "secret";
    gtk_selection_data_set(sd, gdk_atom_intern(kSecretHintTarget, FALSE), 8, reinterpret_cast<const guchar*>(kSecret),
                           6);
    return;
  }
  if (s->text) {
    gtk_selection_data_set_text(sd, s->text->data(), static_cast<gint>(s->text->size()));
    return;
  }
  if (info >= s->targets.size()) return;
  const ClipboardTarget* t = &s->targets[info];
  if (!t->alias_of.empty()) return serve_alias(sd, *s, *t);
  // "TEXT" names a request, not a data type, and the bytes saved for it came in whatever
  // type the old owner chose: answer with a text form whose type is known.
  std::string type = t->name;
  if (type == "TEXT") {
    auto named = [&](const char* n) {
      auto it =
          std::find_if(s->targets.begin(), s->targets.end(), [&](const ClipboardTarget& x) { return x.name == n; });
      return it == s->targets.end() ? nullptr : &*it;
    };
    if (const ClipboardTarget* utf8 = named("UTF8_STRING")) {
      t = utf8, type = "UTF8_STRING";
    } else if (const ClipboardTarget* ctext = named("COMPOUND_TEXT")) {
      t = ctext, type = "COMPOUND_TEXT";
    } else {
      type = g_utf8_validate(t->bytes.data(), static_cast<gssize>(t->bytes.size()), nullptr) ? "UTF8_STRING" : "STRING";
    }
  }
  gtk_selection_data_set(sd, gdk_atom_intern(type.c_str(), FALSE), 8, reinterpret_cast<const guchar*>(t->bytes.data()),
                         static_cast<gint>(t->bytes.size()));
}

void release_served(GtkClipboard*, gpointer data) { delete static_cast<Served*>(data); }

// Takes ownership of the clipboard offering `entries`. On the UI thread. `storable`: a
// clipboard manager may keep it after we exit (never the marker).
bool own(GtkClipboard* cb, const std::vector<GtkTargetEntry>& entries, Served* served, bool storable = true) {
  static GtkTargetEntry none{const_cast<gchar*>("none"), 0, 0};
  const GtkTargetEntry* table = entries.empty() ? &none : entries.data();
  if (!gtk_clipboard_set_with_data(cb, table, static_cast<guint>(entries.size()), serve, release_served, served)) {
    delete served;
    return false;
  }
  if (storable) gtk_clipboard_set_can_store(cb, nullptr, 0);
  return true;
}

// Is no client at all the owner now? (Only an X11 display can tell.)
bool owner_is_nobody() {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* d = g_display ? g_display : gdk_display_get_default();
  if (d && GDK_IS_X11_DISPLAY(d)) {
    Display* x = gdk_x11_display_get_xdisplay(d);
    return XGetSelectionOwner(x, gdk_x11_get_xatom_by_name_for_display(d, "CLIPBOARD")) == None;
  }
#endif
  return true;
}

const std::string kTimedOut = "timed out waiting for the clipboard";
const std::string kNotOnUiThread = "the clipboard's owner cannot be waited for on the UI thread";

} // namespace

namespace {

// XFixes tells GTK of every new owner; one that is no window of ours is another program.
using TakeCounter = std::shared_ptr<std::atomic<uint64_t>>;

void count_foreign_take(GtkClipboard*, GdkEvent* event, gpointer data) {
  if (!event || event->owner_change.reason != GDK_OWNER_CHANGE_NEW_OWNER) return;
  GdkWindow* owner = event->owner_change.owner;
  // GDK wraps another client's window as a foreign one; ours (GTK's clipboard window) is not.
  if (owner && gdk_window_get_window_type(owner) != GDK_WINDOW_FOREIGN) return;
  ++**static_cast<TakeCounter*>(data);
}

void drop_counter(gpointer data, GClosure*) { delete static_cast<TakeCounter*>(data); }

} // namespace

GtkClipboardService::GtkClipboardService(MainThread& main_thread, std::chrono::milliseconds timeout,
                                         GdkDisplay* display)
    : main_(main_thread), timeout_(timeout), foreign_takes_(std::make_shared<std::atomic<uint64_t>>(0)) {
  g_display = display;
  if (GtkClipboard* cb = clipboard()) {
    // The counter outlives the handler: GTK's clipboard lives as long as the display.
    g_signal_connect_data(cb, "owner-change", G_CALLBACK(count_foreign_take), new TakeCounter(foreign_takes_),
                          drop_counter, GConnectFlags(0));
  }
}

bool GtkClipboardService::on_ui_thread() const {
  return main_.is_ui_thread() || g_main_context_is_owner(g_main_context_default());
}

// Runs `start(reply)` on the UI thread and waits for the reply, which `start` puts at once
// or from a GTK callback later. Workers wait through the one hand-over helper. The main
// loop is never run from inside a call: on the UI thread only an answer given at once (a
// write, a clear) can be had; a read, which needs the owner's reply, is refused there.
template <class T, class Start> Result<T> GtkClipboardService::call(Start start) { return call<T>(start, timeout_); }

template <class T, class Start> Result<T> GtkClipboardService::call(Start start, std::chrono::milliseconds limit) {
  if (on_ui_thread()) {
    auto slot = std::make_shared<Slot<T>>();
    start(slot);
    if (slot->local) return std::move(*slot->local);
    return Error(clipboard_unknown_error(kNotOnUiThread));
  }
  Result<T> r = call_on_main<T>(
      main_,
      [start](MainReply<T> reply) {
        auto slot = std::make_shared<Slot<T>>();
        slot->remote = std::move(reply);
        start(slot);
      },
      limit);
  if (r) return r;
  const std::string& m = r.error().message();
  if (m == kMainTimedOut || m == kMainDropped) return Error(clipboard_unknown_error(kTimedOut));
  if (m.rfind(kMainPostFailed, 0) == 0) return Error(clipboard_unknown_error(m.substr(std::strlen(kMainPostFailed))));
  return r;
}

namespace {

// The request helpers below run on the UI thread.

void request_text(const Reply<std::string>& r, GdkAtom selection = GDK_SELECTION_CLIPBOARD) {
  GtkClipboard* cb = clipboard(selection);
  if (!cb) return r->put(Error(kClipUnsupported));
  gtk_clipboard_request_text(
      cb,
      [](GtkClipboard*, const gchar* text, gpointer d) {
        auto r = take<std::string>(d);
        if (text)
          r->put(std::string(text));
        else
          r->put(Error(kClipEmpty));
      },
      hold(r));
}

void request_targets(const Reply<std::vector<std::string>>& r) {
  GtkClipboard* cb = clipboard();
  if (!cb) return r->put(Error(kClipUnsupported));
  gtk_clipboard_request_targets(
      cb,
      [](GtkClipboard*, GdkAtom* atoms, gint n, gpointer d) {
        auto r = take<std::vector<std::string>>(d);
        std::vector<std::string> names;
        for (gint i = 0; atoms && i < n; ++i) {
          gchar* name = gdk_atom_name(atoms[i]);
          if (name) names.emplace_back(name);
          g_free(name);
        }
        r->put(std::move(names));
      },
      hold(r));
}

void request_target(const Reply<std::string>& r, const std::string& target) {
  GtkClipboard* cb = clipboard();
  if (!cb) return r->put(Error(kClipUnsupported));
  gtk_clipboard_request_contents(
      cb, gdk_atom_intern(target.c_str(), FALSE),
      [](GtkClipboard*, GtkSelectionData* sd, gpointer d) {
        auto r = take<std::string>(d);
        const gint len = sd ? gtk_selection_data_get_length(sd) : -1;
        if (len < 0) return r->put(Error(kClipEmpty));
        const guchar* data = gtk_selection_data_get_data(sd);
        r->put(data ? std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(len)) : std::string());
      },
      hold(r));
}

// Any image the owner can give, as PNG.
void request_image_as_png(const Reply<ClipboardImage>& r) {
  GtkClipboard* cb = clipboard();
  if (!cb) return r->put(Error(kClipUnsupported));
  gtk_clipboard_request_image(
      cb,
      [](GtkClipboard*, GdkPixbuf* pixbuf, gpointer d) {
        auto r = take<ClipboardImage>(d);
        if (!pixbuf) return r->put(Error(kClipEmpty));
        gchar* buf = nullptr;
        gsize size = 0;
        if (!gdk_pixbuf_save_to_buffer(pixbuf, &buf, &size, "png", nullptr, nullptr))
          return r->put(Error(kClipConversion));
        ClipboardImage img;
        img.width = static_cast<uint32_t>(gdk_pixbuf_get_width(pixbuf));
        img.height = static_cast<uint32_t>(gdk_pixbuf_get_height(pixbuf));
        img.bytes.assign(buf, size);
        g_free(buf);
        r->put(std::move(img));
      },
      hold(r));
}

void offer_bytes(const Reply<Done>& r, ClipboardContents targets, const char* what) {
  GtkClipboard* cb = clipboard();
  if (!cb) return r->put(Error(kClipUnsupported));
  std::vector<GtkTargetEntry> entries;
  for (size_t i = 0; i < targets.size(); ++i)
    entries.push_back({const_cast<gchar*>(targets[i].name.c_str()), 0, static_cast<guint>(i)});
  auto* served = new Served{std::nullopt, std::move(targets)};
  if (!own(cb, entries, served)) return r->put(Error(clipboard_unknown_error(what)));
  r->put(Done{});
}

} // namespace

Result<std::string> GtkClipboardService::read_text() {
  return call<std::string>([](const Reply<std::string>& r) { request_text(r); });
}

Result<ClipboardImage> GtkClipboardService::read_image() {
  auto targets = call<std::vector<std::string>>([](const auto& r) { request_targets(r); });
  if (!targets) return targets.error();
  const auto& t = *targets;
  if (std::find(t.begin(), t.end(), "image/png") != t.end()) {
    auto png = call<std::string>([](const Reply<std::string>& r) { request_target(r, "image/png"); });
    if (png) {
      if (auto size = png_size(*png)) return ClipboardImage{size->first, size->second, std::move(*png)};
    }
  }
  if (std::none_of(t.begin(), t.end(), is_image_mime)) return Error(kClipEmpty);
  return call<ClipboardImage>([](const Reply<ClipboardImage>& r) { request_image_as_png(r); });
}

Result<std::string> GtkClipboardService::read_selection_text() {
  return call<std::string>([](const Reply<std::string>& r) { request_text(r, GDK_SELECTION_PRIMARY); });
}

Status GtkClipboardService::write_text(const std::string& text) {
  return write_text_to(text, GDK_SELECTION_CLIPBOARD, false);
}

Status GtkClipboardService::write_selection_text(const std::string& text) {
  return write_text_to(text, GDK_SELECTION_PRIMARY, false);
}

Status GtkClipboardService::write_secret_text(const std::string& text) {
  return write_text_to(text, GDK_SELECTION_CLIPBOARD, true);
}

uint64_t GtkClipboardService::foreign_takes() { return foreign_takes_->load(); }

uint64_t GtkClipboardService::reads_served() { return g_reads_served.load(); }

Status GtkClipboardService::write_text_to(const std::string& text, GdkAtom selection, bool secret) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return Error(kClipConversion);
  return to_status(call<Done>([text, selection, secret](const Reply<Done>& r) {
    GtkClipboard* cb = clipboard(selection);
    if (!cb) return r->put(Error(kClipUnsupported));
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    auto* served = new Served{text, {}};
    if (secret) {
      // No text target at all: a clipboard manager finds nothing it keeps (CopyQ 6 does not
      // know the hint), and the hint covers those that do.
      gtk_target_list_add(list, gdk_atom_intern(kMarkerTarget, FALSE), 0, 0);
      gtk_target_list_add(list, gdk_atom_intern(kSecretHintTarget, FALSE), 0, kSecretHintInfo);
      served->text.reset();
      served->targets.push_back({kMarkerTarget, text});
    } else {
      gtk_target_list_add_text_targets(list, 0);
    }
    gint n = 0;
    GtkTargetEntry* table = gtk_target_table_new_from_list(list, &n);
    std::vector<GtkTargetEntry> entries(table, table + n);
    const bool ok = own(cb, entries, served, !secret);
    gtk_target_table_free(table, n);
    gtk_target_list_unref(list);
    if (!ok) return r->put(Error(clipboard_unknown_error("Could not place the specified text to the clipboard")));
    r->put(Done{});
  }));
}

Status GtkClipboardService::write_image(const ClipboardImage& image) {
  if (!png_size(image.bytes)) return Error(kClipConversion);
  ClipboardContents png{{"image/png", image.bytes}};
  return to_status(call<Done>(
      [png](const Reply<Done>& r) { offer_bytes(r, png, "Could not place the specified image to the clipboard"); }));
}

Status GtkClipboardService::clear() {
  return to_status(call<Done>([](const Reply<Done>& r) {
    GtkClipboard* cb = clipboard();
    if (!cb) return r->put(Error(kClipUnsupported));
    // Owning it first lets us give it up even when another client held it.
    if (!own(cb, {}, new Served{})) return r->put(Error(clipboard_unknown_error("failed to clear clipboard")));
    gtk_clipboard_clear(cb);
    if (!owner_is_nobody()) return r->put(Error(clipboard_unknown_error("failed to clear clipboard")));
    r->put(Done{});
  }));
}

namespace {

std::chrono::milliseconds left(Clipboard::Deadline deadline) {
  return std::max(std::chrono::milliseconds(1),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
}

// GTK converts whatever text form is offered to UTF-8 itself; the text is read under this name.
const std::string kTextForm = "UTF8_STRING";

} // namespace

Result<ClipboardOffer> GtkClipboardService::formats(Deadline deadline) {
  auto targets = call<std::vector<std::string>>([](const auto& r) { request_targets(r); }, left(deadline));
  if (!targets) return targets.error();
  SortedMimes sorted = sort_mimes(*targets);
  ClipboardOffer offer;
  offer.text_form = sorted.texts.empty() ? std::string() : kTextForm;
  offer.image_form = chosen_image(sorted.images);
  offer.texts = std::move(sorted.texts);
  offer.images = std::move(sorted.images);
  offer.others = std::move(sorted.others);
  return offer;
}

Result<std::string> GtkClipboardService::read(const std::string& format, Deadline deadline) {
  if (format == kTextForm)
    return call<std::string>([](const Reply<std::string>& r) { request_text(r); }, left(deadline));
  return call<std::string>([format](const Reply<std::string>& r) { request_target(r, format); }, left(deadline));
}

Status GtkClipboardService::offer(const ClipboardContents& contents) {
  ClipboardContents kept;
  for (const ClipboardTarget& t : contents)
    if (!is_skipped_mime(t.name)) kept.push_back(t);
  if (kept.empty()) return clear();
  return to_status(call<Done>(
      [kept](const Reply<Done>& r) { offer_bytes(r, kept, "Could not place the specified data to the clipboard"); }));
}

} // namespace vl
