/* The test's keyboard on a wlroots seat: one zwp_virtual_keyboard_v1 for the tool's whole
 * life, with a full xkbcommon keymap (a keyboard made per chord loses its first key, and a
 * per-character keymap makes GTK ignore Ctrl+C). Commands, one a line on stdin:
 *   key CHORD        press and release, e.g. `key ctrl+alt+p`, `key Return`
 *   down KEY...      press keys and keep them down, e.g. `down ctrl alt`
 *   up KEY...        release keys
 *   type TEXT        type the characters of TEXT (shift added where the keymap needs it)
 *   click X Y [N]    move the pointer to X,Y of the output and click the left button N times
 *   stamp            print the monotonic clock in ms (the bench's press time)
 * Each command is answered `ok` once the compositor has taken its events (a round trip),
 * or `error MESSAGE`. Key names are xkb keysym names, plus ctrl, alt, shift and super.
 * Layout: VL_KBD_LAYOUT (default us). */
#define _GNU_SOURCE
#include <linux/input-event-codes.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

enum { KEY_RELEASED = 0, KEY_PRESSED = 1, MAX_HELD = 32 };

struct kbd {
  struct wl_display* display;
  struct wl_seat* seat;
  struct zwp_virtual_keyboard_manager_v1* manager;
  struct zwp_virtual_keyboard_v1* keyboard;
  struct zwlr_virtual_pointer_manager_v1* pointer_manager;
  struct zwlr_virtual_pointer_v1* pointer;
  struct xkb_keymap* keymap;
  struct xkb_state* state;
  xkb_keycode_t held[MAX_HELD];
  int n_held;
};

static void on_global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                      uint32_t version) {
  struct kbd* k = data;
  (void)version;
  if (strcmp(interface, wl_seat_interface.name) == 0 && !k->seat)
    k->seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
  else if (strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
    k->manager = wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
  else if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
    k->pointer_manager = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
}

static void on_global_remove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}

static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

static uint32_t now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint32_t)(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

static double now_ms_exact(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}

static int upload_keymap(struct kbd* k) {
  char* text = xkb_keymap_get_as_string(k->keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  if (!text) return -1;
  size_t size = strlen(text) + 1;
  int fd = memfd_create("vl-keymap", MFD_CLOEXEC);
  if (fd < 0 || write(fd, text, size) != (ssize_t)size) {
    free(text);
    return -1;
  }
  free(text);
  zwp_virtual_keyboard_v1_keymap(k->keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, (uint32_t)size);
  close(fd);
  return 0;
}

/* Sends one key and the seat's modifier state after it, as a physical keyboard does. */
static void send_key(struct kbd* k, xkb_keycode_t code, bool down) {
  zwp_virtual_keyboard_v1_key(k->keyboard, now_ms(), code - 8, down ? KEY_PRESSED : KEY_RELEASED);
  xkb_state_update_key(k->state, code, down ? XKB_KEY_DOWN : XKB_KEY_UP);
  zwp_virtual_keyboard_v1_modifiers(k->keyboard, xkb_state_serialize_mods(k->state, XKB_STATE_MODS_DEPRESSED),
                                    xkb_state_serialize_mods(k->state, XKB_STATE_MODS_LATCHED),
                                    xkb_state_serialize_mods(k->state, XKB_STATE_MODS_LOCKED),
                                    xkb_state_serialize_layout(k->state, XKB_STATE_LAYOUT_EFFECTIVE));
  if (down && k->n_held < MAX_HELD) {
    k->held[k->n_held++] = code;
  } else if (!down) {
    for (int i = 0; i < k->n_held; i++)
      if (k->held[i] == code) k->held[i] = k->held[--k->n_held];
  }
}

/* The keycode producing `sym` in the first layout; *level says whether shift is needed. */
static xkb_keycode_t find_keysym(struct kbd* k, xkb_keysym_t sym, int* level) {
  xkb_keycode_t min = xkb_keymap_min_keycode(k->keymap), max = xkb_keymap_max_keycode(k->keymap);
  for (int lv = 0; lv < 2; lv++) {
    for (xkb_keycode_t c = min; c <= max; c++) {
      const xkb_keysym_t* syms;
      if (xkb_keymap_key_get_syms_by_level(k->keymap, c, 0, (xkb_level_index_t)lv, &syms) == 1 && syms[0] == sym) {
        *level = lv;
        return c;
      }
    }
  }
  return XKB_KEYCODE_INVALID;
}

static xkb_keysym_t name_to_keysym(const char* name) {
  static const char* const aliases[][2] = {
      {"ctrl", "Control_L"}, {"control", "Control_L"}, {"alt", "Alt_L"},
      {"shift", "Shift_L"},  {"super", "Super_L"},     {"enter", "Return"},
  };
  for (size_t i = 0; i < sizeof aliases / sizeof aliases[0]; i++)
    if (strcasecmp(name, aliases[i][0]) == 0) return xkb_keysym_from_name(aliases[i][1], XKB_KEYSYM_NO_FLAGS);
  xkb_keysym_t sym = xkb_keysym_from_name(name, XKB_KEYSYM_NO_FLAGS);
  return sym != XKB_KEY_NoSymbol ? sym : xkb_keysym_from_name(name, XKB_KEYSYM_CASE_INSENSITIVE);
}

static xkb_keycode_t name_to_keycode(struct kbd* k, const char* name) {
  int level;
  xkb_keysym_t sym = name_to_keysym(name);
  return sym == XKB_KEY_NoSymbol ? XKB_KEYCODE_INVALID : find_keysym(k, sym, &level);
}

static const char* cmd_keys(struct kbd* k, char* args, bool down) {
  for (char* name = strtok(args, " +"); name; name = strtok(NULL, " +")) {
    xkb_keycode_t code = name_to_keycode(k, name);
    if (code == XKB_KEYCODE_INVALID) return "unknown key";
    send_key(k, code, down);
  }
  return NULL;
}

static const char* cmd_chord(struct kbd* k, char* chord) {
  xkb_keycode_t codes[MAX_HELD];
  int n = 0;
  for (char* name = strtok(chord, "+ "); name && n < MAX_HELD; name = strtok(NULL, "+ ")) {
    codes[n] = name_to_keycode(k, name);
    if (codes[n] == XKB_KEYCODE_INVALID) return "unknown key";
    n++;
  }
  for (int i = 0; i < n; i++) send_key(k, codes[i], true);
  for (int i = n - 1; i >= 0; i--) send_key(k, codes[i], false);
  return NULL;
}

static const char* cmd_type(struct kbd* k, const char* text) {
  xkb_keycode_t shift = name_to_keycode(k, "shift");
  for (const char* p = text; *p; p++) {
    int level;
    xkb_keysym_t sym = xkb_utf32_to_keysym((uint32_t)(unsigned char)*p);
    xkb_keycode_t code = find_keysym(k, sym, &level);
    if (code == XKB_KEYCODE_INVALID || ((unsigned char)*p & 0x80)) return "character not in the keymap";
    if (level) send_key(k, shift, true);
    send_key(k, code, true);
    send_key(k, code, false);
    if (level) send_key(k, shift, false);
  }
  return NULL;
}

/* Output size of the test session (sway-session.sh); a click lands at X,Y of it. */
enum { OUTPUT_W = 1920, OUTPUT_H = 1080 };

static const char* cmd_click(struct kbd* k, const char* args) {
  unsigned x, y, n = 1;
  if (!k->pointer) return "no virtual pointer";
  if (sscanf(args, "%u %u %u", &x, &y, &n) < 2) return "usage: click X Y [N]";
  zwlr_virtual_pointer_v1_motion_absolute(k->pointer, now_ms(), x, y, OUTPUT_W, OUTPUT_H);
  zwlr_virtual_pointer_v1_frame(k->pointer);
  for (unsigned i = 0; i < n; i++) {
    zwlr_virtual_pointer_v1_button(k->pointer, now_ms(), BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
    zwlr_virtual_pointer_v1_frame(k->pointer);
    zwlr_virtual_pointer_v1_button(k->pointer, now_ms(), BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(k->pointer);
  }
  return NULL;
}

static const char* run_command(struct kbd* k, char* line) {
  char* args = strchr(line, ' ');
  if (args)
    *args++ = '\0';
  else
    args = line + strlen(line);
  if (strcmp(line, "key") == 0) return cmd_chord(k, args);
  if (strcmp(line, "down") == 0) return cmd_keys(k, args, true);
  if (strcmp(line, "up") == 0) return cmd_keys(k, args, false);
  if (strcmp(line, "type") == 0) return cmd_type(k, args);
  if (strcmp(line, "click") == 0) return cmd_click(k, args);
  if (strcmp(line, "stamp") == 0) {
    printf("stamp %.3f\n", now_ms_exact());
    return NULL;
  }
  return "unknown command";
}

static int setup(struct kbd* k) {
  k->display = wl_display_connect(NULL);
  if (!k->display) return fprintf(stderr, "vkbd: no Wayland display\n"), -1;
  struct wl_registry* registry = wl_display_get_registry(k->display);
  wl_registry_add_listener(registry, &registry_listener, k);
  wl_display_roundtrip(k->display);
  if (!k->seat || !k->manager) return fprintf(stderr, "vkbd: no seat or no virtual keyboard manager\n"), -1;

  struct xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  const char* layout = getenv("VL_KBD_LAYOUT");
  struct xkb_rule_names names = {.rules = "evdev", .model = "pc105", .layout = layout ? layout : "us"};
  k->keymap = ctx ? xkb_keymap_new_from_names(ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : NULL;
  if (!k->keymap) return fprintf(stderr, "vkbd: no keymap\n"), -1;
  k->state = xkb_state_new(k->keymap);
  k->keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(k->manager, k->seat);
  if (upload_keymap(k) < 0) return fprintf(stderr, "vkbd: keymap upload failed\n"), -1;
  if (k->pointer_manager)
    k->pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(k->pointer_manager, k->seat);
  return wl_display_roundtrip(k->display) < 0 ? -1 : 0;
}

int main(void) {
  struct kbd k = {0};
  if (setup(&k) < 0) return 1;
  setvbuf(stdout, NULL, _IOLBF, 0);
  printf("ready\n");
  char line[4096];
  while (fgets(line, sizeof line, stdin)) {
    line[strcspn(line, "\r\n")] = '\0';
    const char* err = run_command(&k, line);
    if (wl_display_roundtrip(k.display) < 0) {
      printf("error compositor connection lost\n");
      return 1;
    }
    if (err)
      printf("error %s\n", err);
    else
      printf("ok\n");
  }
  /* Nothing stays pressed on the seat after the tool has gone. */
  while (k.n_held > 0) send_key(&k, k.held[k.n_held - 1], false);
  wl_display_roundtrip(k.display);
  zwp_virtual_keyboard_v1_destroy(k.keyboard);
  wl_display_disconnect(k.display);
  return 0;
}
