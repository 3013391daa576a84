/* Owns the Wayland clipboard with several formats at once, as an application does (wl-copy
 * offers one). Through data control, so it needs no focus:
 *   vl_wlclip MIME=FILE...
 * prints `ready` once the compositor has the selection, serves every request for it, prints
 * `cancelled` and ends when another client takes the clipboard.
 *   vl_wlclip --watch
 * prints `SELECTION <CLOCK_REALTIME ms> <mime,mime,...>` each time the clipboard changes (the
 * bench's timeline of a run's clipboard transfers). */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

#include "wlr-data-control-unstable-v1-client-protocol.h"

/* One clipboard format to offer: mime points into the argv string (load splits that argument in
   place), and data is a heap buffer holding size bytes read from the file. */
struct format {
  const char* mime;
  char* data;
  size_t size;
};

/* Shared by the registry and source callbacks: the first wl_seat and the data control manager
   bound, the loaded formats, and the flag that ends both dispatch loops in main. */
static struct wl_seat* seat;
static struct zwlr_data_control_manager_v1* manager;
static struct format formats[64];
static int n_formats;
static int cancelled;

static void on_global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                      uint32_t version) {
  (void)data;
  (void)version;
  /* Only the first seat the registry names is bound, so the selection is always set on that seat. */
  if (strcmp(interface, wl_seat_interface.name) == 0 && !seat)
    seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
  else if (strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0)
    manager = wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1);
}

static void on_global_remove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}

static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

/* Answers one paste request by writing the first format whose MIME type matches into the reader's
   fd, looping over short writes and retrying on EINTR; any other write failure ends the transfer
   early. The fd is closed in every case, so the reader sees end of data, and a type that matches
   nothing gets zero bytes. */
static void on_send(void* data, struct zwlr_data_control_source_v1* source, const char* mime, int fd) {
  (void)data;
  (void)source;
  for (int i = 0; i < n_formats; i++) {
    if (strcmp(formats[i].mime, mime) != 0) continue;
    size_t off = 0;
    while (off < formats[i].size) {
      ssize_t n = write(fd, formats[i].data + off, formats[i].size - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      off += (size_t)n;
    }
    break;
  }
  close(fd);
}

static void on_cancelled(void* data, struct zwlr_data_control_source_v1* source) {
  (void)data;
  (void)source;
  /* Another client has taken the clipboard; the dispatch loop in main sees this and exits. */
  cancelled = 1;
}

static const struct zwlr_data_control_source_v1_listener source_listener = {on_send, on_cancelled};

/* Watch mode: the offer being introduced collects its MIME types until the selection event. */
static char offered[4096];

/* Appends each MIME type to offered, separated by commas: "text/plain" then "UTF8_STRING" gives
   "text/plain,UTF8_STRING". Once the 4096-byte buffer is full, snprintf cuts the list short. */
static void on_offer(void* data, struct zwlr_data_control_offer_v1* offer, const char* mime) {
  (void)data;
  (void)offer;
  size_t used = strlen(offered);
  snprintf(offered + used, sizeof offered - used, "%s%s", used ? "," : "", mime);
}

static const struct zwlr_data_control_offer_v1_listener offer_listener = {on_offer};

static void on_data_offer(void* data, struct zwlr_data_control_device_v1* device,
                          struct zwlr_data_control_offer_v1* offer) {
  (void)data;
  (void)device;
  /* A data_offer event introduces a new offer before its MIME types arrive, so the list is emptied
     here and then filled by on_offer. */
  offered[0] = '\0';
  zwlr_data_control_offer_v1_add_listener(offer, &offer_listener, NULL);
}

static void on_selection(void* data, struct zwlr_data_control_device_v1* device,
                         struct zwlr_data_control_offer_v1* offer) {
  (void)data;
  (void)device;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  /* A null offer means the clipboard was cleared and is printed as "-". Realtime rather than
     monotonic ms lets the line be matched against other tools' wall-clock times. */
  printf("SELECTION %.3f %s\n", (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6, offer ? offered : "-");
  /* The offer is only listed and never read, so it is destroyed once printed. */
  if (offer) zwlr_data_control_offer_v1_destroy(offer);
}

static void on_finished(void* data, struct zwlr_data_control_device_v1* device) {
  (void)data;
  (void)device;
  /* The device is no longer usable, so watch mode ends. */
  cancelled = 1;
}

static void on_primary(void* data, struct zwlr_data_control_device_v1* device,
                       struct zwlr_data_control_offer_v1* offer) {
  (void)data;
  (void)device;
  /* Primary selection offers are not reported, but they are still destroyed so they do not pile
     up. */
  if (offer) zwlr_data_control_offer_v1_destroy(offer);
}

static const struct zwlr_data_control_device_v1_listener device_listener = {on_data_offer, on_selection, on_finished,
                                                                            on_primary};

/* Parses MIME=PATH and reads the whole file into f; it returns -1 on a missing '=', an unopenable
   file or a failed allocation. f->size starts at zero because formats is static. */
static int load(struct format* f, char* arg) {
  char* eq = strrchr(arg, '='); /* MIME types may hold '=' (charset=utf-8), paths do not */
  if (!eq) return -1;
  *eq = '\0';
  f->mime = arg;
  FILE* in = fopen(eq + 1, "rb");
  if (!in) return -1;
  /* The buffer starts at 64 KiB and doubles whenever a read fills it (65536 to 131072), so the
     next fread always has room. An empty file yields a format of size 0. */
  size_t cap = 1 << 16;
  f->data = malloc(cap);
  size_t n;
  while (f->data && (n = fread(f->data + f->size, 1, cap - f->size, in)) > 0) {
    f->size += n;
    if (f->size == cap) f->data = realloc(f->data, cap *= 2);
  }
  fclose(in);
  return f->data ? 0 : -1;
}

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN); /* a reader that goes away early must not end the owner */
  /* Watch mode applies only when --watch is the sole argument. Otherwise every argument is a
     MIME=FILE format, and at most 64 are loaded. */
  int watch = argc == 2 && strcmp(argv[1], "--watch") == 0;
  for (int i = 1; i < argc && n_formats < 64 && !watch; i++)
    if (load(&formats[n_formats++], argv[i]) < 0) return fprintf(stderr, "wlclip: bad format %s\n", argv[i]), 2;
  struct wl_display* display = wl_display_connect(NULL);
  if (!display) return fprintf(stderr, "wlclip: no Wayland display\n"), 1;
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, NULL);
  /* One round trip delivers the registry's globals, so seat and manager are known by the check on
     the next line. */
  wl_display_roundtrip(display);
  if (!seat || !manager) return fprintf(stderr, "wlclip: no data control\n"), 1;
  struct zwlr_data_control_device_v1* device = zwlr_data_control_manager_v1_get_data_device(manager, seat);
  setvbuf(stdout, NULL, _IOLBF, 0);
  if (watch) {
    /* Only watch mode listens on the device; owner mode uses it just to set the selection. */
    zwlr_data_control_device_v1_add_listener(device, &device_listener, NULL);
    while (!cancelled && wl_display_dispatch(display) >= 0) {
    }
    return 0;
  }
  struct zwlr_data_control_source_v1* source = zwlr_data_control_manager_v1_create_data_source(manager);
  zwlr_data_control_source_v1_add_listener(source, &source_listener, NULL);
  for (int i = 0; i < n_formats; i++) zwlr_data_control_source_v1_offer(source, formats[i].mime);
  zwlr_data_control_device_v1_set_selection(device, source);
  /* The round trip ensures the compositor has processed set_selection before ready is printed, so
     a reader started after ready sees these formats. */
  if (wl_display_roundtrip(display) < 0) return 1;
  printf("ready\n");
  /* Serves paste requests until cancelled is set or dispatch fails. */
  while (!cancelled && wl_display_dispatch(display) >= 0) {
  }
  printf("cancelled\n");
  return 0;
}
