/*
 * Implements the Clipboard port over a Wayland data control protocol. It prefers the ext variant
 * over wlr, and both share one template through a macro-built traits struct. Protocol objects live
 * on the Connection's thread: event handlers update offers and sources there, and the public
 * methods cross over with c_.run, copying out what they need. Reads ask the current offer to write
 * into a pipe and read that pipe on the caller's thread within a deadline. Writes build a source
 * whose bytes a detached thread writes per request, and writes and clear wait on c_.sync before
 * returning.
 */
#include "platform/linux/wayland/data_control_clipboard.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <optional>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <wayland-client.h>

#include "common/text.h"
#include "ext-data-control-v1-client-protocol.h"
#include "platform/linux/logic/clipboard_formats.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace vl::wayland {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Bounds each pipe read and each detached write; read_image shares one such deadline between its
// two receives.
constexpr milliseconds kTransferLimit{2000};

// The two protocols are the same messages under two names.
#define VL_DATA_CONTROL(NAME, P, INTERFACE, PRIMARY_SINCE)                                                             \
  struct NAME {                                                                                                        \
    using Manager = P##_manager_v1;                                                                                    \
    using Device = P##_device_v1;                                                                                      \
    using Source = P##_source_v1;                                                                                      \
    using Offer = P##_offer_v1;                                                                                        \
    using DeviceListener = P##_device_v1_listener;                                                                     \
    using SourceListener = P##_source_v1_listener;                                                                     \
    using OfferListener = P##_offer_v1_listener;                                                                       \
    static constexpr const wl_interface* manager_interface = &INTERFACE;                                               \
    static constexpr uint32_t primary_since = PRIMARY_SINCE;                                                           \
    static Device* device(Manager* m, wl_seat* s) { return P##_manager_v1_get_data_device(m, s); }                     \
    static Source* source(Manager* m) { return P##_manager_v1_create_data_source(m); }                                 \
    static void offer_mime(Source* s, const char* mime) { P##_source_v1_offer(s, mime); }                              \
    static void destroy(Source* s) { P##_source_v1_destroy(s); }                                                       \
    static void destroy(Offer* o) { P##_offer_v1_destroy(o); }                                                         \
    static void receive(Offer* o, const char* mime, int fd) { P##_offer_v1_receive(o, mime, fd); }                     \
    static void set(Device* d, Source* s, bool primary) {                                                              \
      primary ? P##_device_v1_set_primary_selection(d, s) : P##_device_v1_set_selection(d, s);                         \
    }                                                                                                                  \
    static int listen(Device* d, const DeviceListener* l, void* data) {                                                \
      return P##_device_v1_add_listener(d, l, data);                                                                   \
    }                                                                                                                  \
    static int listen(Source* s, const SourceListener* l, void* data) {                                                \
      return P##_source_v1_add_listener(s, l, data);                                                                   \
    }                                                                                                                  \
    static int listen(Offer* o, const OfferListener* l, void* data) { return P##_offer_v1_add_listener(o, l, data); }  \
  };

// The primary selection exists in ext from its first version and in wlr from version 2.
VL_DATA_CONTROL(ExtProtocol, ext_data_control, ext_data_control_manager_v1_interface, 1)
VL_DATA_CONTROL(WlrProtocol, zwlr_data_control, zwlr_data_control_manager_v1_interface, 2)
#undef VL_DATA_CONTROL

// Bytes written to a reader's pipe off the connection's thread: a reader that stops reading
// holds up nobody but this writer, for at most the transfer limit.
void write_detached(int fd, std::shared_ptr<const std::string> bytes) {
  // Each request gets its own thread; the shared bytes stay alive while it writes, even after the
  // source is replaced.
  std::thread([fd, bytes] {
    const auto deadline = Clock::now() + kTransferLimit;
    size_t at = 0;
    // Non-blocking writes with 100 ms polls let the deadline be checked even when the reader never
    // drains the pipe; unsent bytes are abandoned and the fd is closed.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    while (at < bytes->size() && Clock::now() < deadline) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = write(fd, bytes->data() + at, bytes->size() - at);
      // EAGAIN and EINTR retry; any other write error gives up.
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
      if (n > 0) at += static_cast<size_t>(n);
    }
    close(fd);
  }).detach();
}

// Reads a pipe to its end, or fails when the owner stays silent past `deadline`.
Result<std::string> read_pipe(int fd, Clock::time_point deadline) {
  // Example: with 1500 ms left, poll waits up to 1500 ms. A silent owner makes left reach 0 on a
  // later pass, which closes the fd and returns the timeout error.
  std::string out;
  char buf[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      close(fd);
      return Error(clipboard_unknown_error("timed out waiting for the clipboard"));
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // A read of 0 is end of file, meaning the owner closed its end, and the bytes gathered so far
    // are the result. Any other read error also ends with what was read.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

// One image form made from another, when a reader asks for it.
std::optional<std::string> convert_image(const std::string& bytes, const std::string& mime) {
  // The GdkPixbuf format name is the part after the slash: image/png saves as png, and image/x-bmp
  // is mapped to bmp.
  const std::string type = mime.substr(mime.find('/') + 1);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  std::optional<std::string> out;
  // A failed load or save yields nullopt; the loader is released either way.
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    gchar* buf = nullptr;
    gsize size = 0;
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf &&
        gdk_pixbuf_save_to_buffer(pixbuf, &buf, &size, type == "x-bmp" ? "bmp" : type.c_str(), nullptr, nullptr)) {
      out.emplace(buf, size);
      g_free(buf);
    }
  }
  g_object_unref(loader);
  return out;
}

template <class P> class DataControlClipboard final : public Clipboard {
public:
  DataControlClipboard(Connection& c, typename P::Manager* manager) : c_(c), manager_(manager) {
    device_ = P::device(manager_, c_.seat());
    P::listen(device_, &kDeviceListener, this);
    // The primary selection is used only when the manager's advertised version supports it.
    primary_ = c_.version_of(P::manager_interface->name) >= P::primary_since;
    c_.roundtrip(); // the current selection, before any call
    // The round trip's initial selection event counted as a foreign take, because no source of
    // ours existed yet, so the counter is reset.
    foreign_takes_ = 0;
  }

  Result<std::string> read_text() override { return read_text_of(false); }
  Result<std::string> read_selection_text() override {
    if (!primary_) return Error(kClipUnsupported);
    return read_text_of(true);
  }

  // PNG is taken as is when it is offered and its size parses. Otherwise the chosen image form is
  // fetched and converted to PNG.
  Result<ClipboardImage> read_image() override {
    const auto deadline = Clock::now() + kTransferLimit;
    const std::vector<std::string> mimes = offered(false);
    if (std::find(mimes.begin(), mimes.end(), "image/png") != mimes.end()) {
      auto png = receive(false, "image/png", deadline);
      if (!png) return png.error();
      if (auto size = png_size(*png)) return ClipboardImage{size->first, size->second, std::move(*png)};
    }
    const std::string other = chosen_image(mimes);
    if (other.empty()) return Error(kClipEmpty);
    auto bytes = receive(false, other, deadline);
    if (!bytes) return bytes.error();
    auto png = convert_image(*bytes, "image/png");
    auto size = png ? png_size(*png) : std::nullopt;
    // A failed conversion and an unreadable PNG size both report a conversion error.
    if (!size) return Error(kClipConversion);
    return ClipboardImage{size->first, size->second, std::move(*png)};
  }

  Status write_text(const std::string& text) override { return offer_text(text, false); }
  Status write_selection_text(const std::string& text) override {
    if (!primary_) return Error(kClipUnsupported);
    return offer_text(text, true);
  }
  // Offered only as the marker form plus a hint form, not under the plain text types.
  Status write_secret_text(const std::string& text) override {
    return offer_on({{kMarkerMime, text}, {kSecretHintMime, "secret"}}, false);
  }
  Status write_image(const ClipboardImage& image) override {
    // Only PNG bytes whose size parses are offered.
    if (!png_size(image.bytes)) return Error(kClipConversion);
    return offer_on({{"image/png", image.bytes}}, false);
  }
  // Drops our own source and empties the selection; the sync waits until the compositor has
  // handled that.
  Status clear() override {
    c_.run([this] {
      drop_source(false);
      if (device_) P::set(device_, nullptr, false);
    });
    c_.sync();
    return {};
  }

  // The deadline is unused because the offered forms are already held locally; text_form is empty
  // when no text form is offered.
  Result<ClipboardOffer> formats(Deadline) override {
    SortedMimes sorted = sort_mimes(offered(false));
    ClipboardOffer offer;
    offer.text_form = sorted.texts.empty() ? std::string() : preferred_text(sorted.texts);
    offer.image_form = chosen_image(sorted.images);
    offer.texts = std::move(sorted.texts);
    offer.images = std::move(sorted.images);
    offer.others = std::move(sorted.others);
    return offer;
  }
  Result<std::string> read(const std::string& format, Deadline deadline) override {
    return receive(false, format, deadline);
  }
  Status offer(const ClipboardContents& contents) override { return offer_on(contents, false); }

  uint64_t foreign_takes() override { return foreign_takes_.load(); }
  uint64_t reads_served() override { return reads_served_.load(); }

private:
  // An offer and the MIME types it announced, gathered as the events arrive.
  struct OfferState {
    typename P::Offer* offer = nullptr;
    std::vector<std::string> mimes;
  };
  // A source we own. served maps each offered MIME type to its bytes, and owner lets the static
  // callbacks reach the clipboard.
  struct SourceState {
    DataControlClipboard* owner = nullptr;
    typename P::Source* source = nullptr;
    bool primary = false;
    std::map<std::string, std::shared_ptr<const std::string>> served;
  };

  // Events, on the connection's thread.
  static void on_data_offer(void* data, typename P::Device*, typename P::Offer* offer) {
    // Offers are parked in pending_ until a selection event claims one.
    auto* self = static_cast<DataControlClipboard*>(data);
    auto state = std::make_unique<OfferState>();
    state->offer = offer;
    P::listen(offer, &kOfferListener, state.get());
    self->pending_[offer] = std::move(state);
  }
  static void on_offer_mime(void* data, typename P::Offer*, const char* mime) {
    static_cast<OfferState*>(data)->mimes.emplace_back(mime);
  }
  void take_selection(typename P::Offer* offer, bool primary) {
    // The previous offer for that selection is destroyed before it is replaced; a null offer
    // leaves the selection empty.
    std::unique_ptr<OfferState>& slot = primary ? primary_offer_ : clipboard_offer_;
    if (slot) P::destroy(slot->offer);
    slot.reset();
    if (!offer) return;
    auto it = pending_.find(offer);
    // An offer never announced through data_offer is ignored.
    if (it == pending_.end()) return;
    slot = std::move(it->second);
    pending_.erase(it);
    // Ours stays live until the compositor cancels it; any other new owner is someone else.
    if (!primary && !clipboard_source_) ++foreign_takes_;
  }
  static void on_selection(void* data, typename P::Device*, typename P::Offer* offer) {
    static_cast<DataControlClipboard*>(data)->take_selection(offer, false);
  }
  static void on_primary(void* data, typename P::Device*, typename P::Offer* offer) {
    static_cast<DataControlClipboard*>(data)->take_selection(offer, true);
  }
  static void on_finished(void* data, typename P::Device*) {
    auto* self = static_cast<DataControlClipboard*>(data);
    // After the device is finished, offer_on fails and clear no longer sets a selection on it.
    self->device_ = nullptr;
  }
  static void on_send(void* data, typename P::Source*, const char* mime, int32_t fd) {
    auto* s = static_cast<SourceState*>(data);
    // Counts every request, even one for a type we do not serve.
    ++s->owner->reads_served_;
    auto it = s->served.find(mime);
    if (it == s->served.end()) {
      // A type we do not hold gets an immediately closed pipe, which the reader sees as empty
      // data.
      close(fd);
      return;
    }
    write_detached(fd, it->second);
  }
  static void on_cancelled(void* data, typename P::Source*) {
    auto* s = static_cast<SourceState*>(data);
    s->owner->forget(s);
  }

  void forget(SourceState* s) {
    // The source is destroyed in every case; the slot is reset only when it still holds this
    // state.
    std::unique_ptr<SourceState>& slot = s->primary ? primary_source_ : clipboard_source_;
    P::destroy(s->source);
    if (slot.get() == s) slot.reset();
  }

  void drop_source(bool primary) {
    std::unique_ptr<SourceState>& slot = primary ? primary_source_ : clipboard_source_;
    if (!slot) return;
    P::destroy(slot->source);
    slot.reset();
  }

  // Copied on the connection's thread, where the offers are kept; empty when there is no current
  // offer.
  std::vector<std::string> offered(bool primary) {
    std::vector<std::string> mimes;
    c_.run([&] {
      const auto& slot = primary ? primary_offer_ : clipboard_offer_;
      if (slot) mimes = slot->mimes;
    });
    return mimes;
  }

  Result<std::string> receive(bool primary, const std::string& mime, Clock::time_point deadline) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return Error(clipboard_unknown_error("no pipe for the clipboard"));
    bool sent = false;
    c_.run([&] {
      const auto& slot = primary ? primary_offer_ : clipboard_offer_;
      if (!slot) return;
      // The write end goes to the owner through the compositor.
      P::receive(slot->offer, mime.c_str(), fds[1]);
      sent = true;
    });
    // Our copy of the write end must be closed, or read_pipe would never see end of file.
    close(fds[1]);
    if (!sent) {
      close(fds[0]);
      return Error(kClipEmpty);
    }
    // Bounded by whichever comes first: the caller's deadline or a fresh transfer limit.
    return read_pipe(fds[0], std::min(deadline, Clock::now() + kTransferLimit));
  }

  Result<std::string> read_text_of(bool primary) {
    const SortedMimes sorted = sort_mimes(offered(primary));
    if (sorted.texts.empty()) return Error(kClipEmpty);
    return receive(primary, preferred_text(sorted.texts), Clock::now() + kTransferLimit);
  }

  Status offer_text(const std::string& text, bool primary) {
    // Invalid UTF-8 is rejected before anything is offered.
    if (!utf8_valid(text)) return Error(kClipConversion);
    ClipboardContents forms;
    // Every text type in kTextMimes serves the same bytes.
    for (const char* mime : kTextMimes) forms.push_back({mime, text});
    return offer_on(std::move(forms), primary);
  }

  // Puts `contents` on the clipboard as one new source; aliases are served as their
  // original's bytes, converted for another image type.
  Status offer_on(ClipboardContents contents, bool primary) {
    auto state = std::make_unique<SourceState>();
    state->owner = this;
    state->primary = primary;
    for (const ClipboardTarget& t : contents) {
      // An original form serves its own bytes.
      if (t.alias_of.empty()) {
        state->served[t.name] = std::make_shared<const std::string>(t.bytes);
        continue;
      }
      auto of = std::find_if(contents.begin(), contents.end(),
                             [&](const ClipboardTarget& x) { return x.name == t.alias_of && x.alias_of.empty(); });
      // An alias whose original is missing, or is itself an alias, is not served, nor is an image
      // alias whose conversion fails. Example: image/bmp aliasing image/png serves the PNG
      // converted to bmp.
      if (of == contents.end()) continue;
      if (is_image_mime(t.name)) {
        if (auto converted = convert_image(of->bytes, t.name))
          state->served[t.name] = std::make_shared<const std::string>(std::move(*converted));
      } else {
        state->served[t.name] = std::make_shared<const std::string>(of->bytes);
      }
    }
    bool ok = false;
    c_.run([&] {
      // A finished device leaves ok false, which becomes an error below.
      if (!device_) return;
      state->source = P::source(manager_);
      // The listener is attached before the source is set, so no send or cancel event reaches a
      // source that has no listener.
      P::listen(state->source, &kSourceListener, state.get());
      for (const ClipboardTarget& t : contents)
        if (state->served.count(t.name)) P::offer_mime(state->source, t.name.c_str());
      // The old source for that selection is destroyed here, on the connection's thread, just
      // before the new one takes its slot.
      drop_source(primary);
      (primary ? primary_source_ : clipboard_source_) = std::move(state);
      // The slot holds the new source before the selection is set, so take_selection sees
      // clipboard_source_ and does not count our own selection as foreign.
      P::set(device_, (primary ? primary_source_ : clipboard_source_)->source, primary);
      ok = true;
    });
    if (!ok) return Error(clipboard_unknown_error("the compositor ended the clipboard device"));
    // As with X11 ownership, a read right after sees what was written.
    c_.sync();
    return {};
  }

  // Field order follows the protocol listener structs: data offer, selection, finished, primary
  // selection.
  static inline const typename P::DeviceListener kDeviceListener{on_data_offer, on_selection, on_finished, on_primary};
  static inline const typename P::SourceListener kSourceListener{on_send, on_cancelled};
  static inline const typename P::OfferListener kOfferListener{on_offer_mime};

  Connection& c_;
  typename P::Manager* manager_;
  typename P::Device* device_ = nullptr;
  bool primary_ = false;
  // Touched on the connection's thread only.
  std::map<typename P::Offer*, std::unique_ptr<OfferState>> pending_;
  std::unique_ptr<OfferState> clipboard_offer_, primary_offer_;
  std::unique_ptr<SourceState> clipboard_source_, primary_source_;
  // Atomic because the connection's thread increments these while callers read them.
  std::atomic<uint64_t> foreign_takes_{0};
  std::atomic<uint64_t> reads_served_{0};
};

} // namespace

std::unique_ptr<Clipboard> make_data_control_clipboard(Connection& connection) {
  // Tries ext first at version 1, then wlr at version 2, each matching its primary_since. Returns
  // null when neither is advertised.
  if (auto* m = static_cast<ext_data_control_manager_v1*>(connection.bind(&ext_data_control_manager_v1_interface, 1)))
    return std::make_unique<DataControlClipboard<ExtProtocol>>(connection, m);
  if (auto* m = static_cast<zwlr_data_control_manager_v1*>(connection.bind(&zwlr_data_control_manager_v1_interface, 2)))
    return std::make_unique<DataControlClipboard<WlrProtocol>>(connection, m);
  return nullptr;
}

} // namespace vl::wayland
