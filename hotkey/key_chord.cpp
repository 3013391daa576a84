#include "hotkey/key_chord.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <utility>

#include "common/main_call.h"
#include "common/text.h"
#include "common/timeline.h"

namespace vl {
namespace {

struct StepNames {
  std::string mod_press, key_press, key_release, mod_release;
};

StepNames step_names(Chord chord, const KeyChord& keys) {
  const std::string which = chord == Chord::Copy ? "copy" : "paste";
  std::string key = keys.key;
  if (key.size() == 1) key[0] = char(std::toupper(static_cast<unsigned char>(key[0])));
  return {"mod press (" + which + ")", key + " press", key + " release", "mod release (" + which + ")"};
}

Status send_key(KeyInjector& keys, const std::string& key, bool press) {
  size_t len = 0;
  const char32_t ch = key.empty() ? 0 : utf8_decode(key, 0, len);
  if (len == key.size() && ch) return keys.character(ch, press);
  return keys.named_key(key, press);
}

// Whatever the user still holds of the hotkey (Control, Alt…), on either side, would
// change the chord.
constexpr ModifierKey kReleasedFirst[] = {ModifierKey::Shift,    ModifierKey::ShiftR, ModifierKey::Control,
                                          ModifierKey::ControlR, ModifierKey::Alt,    ModifierKey::AltR,
                                          ModifierKey::Super,    ModifierKey::SuperR, ModifierKey::Level3};

Status perform_chord(KeyInjector& keys, const KeyChord& chord, const StepNames& n) {
  for (ModifierKey k : kReleasedFirst) (void)keys.modifier(k, false);
  for (ModifierKey m : chord.mods)
    if (Status st = keys.modifier(m, true); !st) return st.error().wrap(n.mod_press);
  if (Status st = send_key(keys, chord.key, true); !st) return st.error().wrap(n.key_press);
  if (Status st = send_key(keys, chord.key, false); !st) return st.error().wrap(n.key_release);
  for (auto it = chord.mods.rbegin(); it != chord.mods.rend(); ++it)
    if (Status st = keys.modifier(*it, false); !st) return st.error().wrap(n.mod_release);
  if (Status st = keys.flush(); !st) return st.error().wrap(n.mod_release);
  return {};
}

// One chord on the UI thread, from its first look at the modifiers to its reply.
struct ChordJob {
  MainThread& main;
  KeyInjectorFactory& injectors;
  KeyChord keys;
  StepNames names;
  ChordOptions options;
  MainReply<Done> reply;
};

void type_now(const ChordJob& job) {
  if (job.options.precheck) {
    if (Status st = job.options.precheck(); !st) return job.reply.send(st.error());
  }
  Status result;
  {
    std::unique_ptr<KeyInjector> injector = job.injectors.create();
    if (!injector)
      result = Error("keystroke injector unavailable").wrap(job.names.mod_press);
    else
      result = perform_chord(*injector, job.keys, job.names);
    // Dropping the injector releases what a failed step left pressed.
  }
  timeline_mark("UI thread: chord keys sent");
  if (!result) return job.reply.send(result.error());
  job.reply.send(Done{});
}

// Keys the user still holds on a real keyboard cannot be lifted by synthetic events: a held Alt
// would turn Control+C into Control+Alt+C. Poll on the loop's timer, never blocking it.
void when_modifiers_free(std::shared_ptr<ChordJob> job, int polls_left) {
  if (job->options.held && polls_left > 0 && job->options.held->any_down()) {
    Status queued =
        job->main.post_after(kModifierPoll, [job, polls_left] { when_modifiers_free(job, polls_left - 1); });
    if (queued) return;
  }
  type_now(*job);
}

} // namespace

Status send_key_chord(MainThread& main, KeyInjectorFactory& injectors, Chord chord, const KeyChord& keys,
                      const ChordOptions& options, std::chrono::milliseconds timeout) {
  auto task = [&main, &injectors, keys, names = step_names(chord, keys), options](MainReply<Done> reply) {
    when_modifiers_free(std::make_shared<ChordJob>(ChordJob{main, injectors, keys, names, options, reply}),
                        kModifierPolls);
  };
  Result<Done> r = call_on_main<Done>(main, std::move(task), timeout);
  if (!r) return r.error();
  return {};
}

Status send_key_chord(MainThread& main, KeyInjectorFactory& injectors, Chord chord, std::chrono::milliseconds timeout) {
  const AppChords& standard = ChordTable::standard();
  return send_key_chord(main, injectors, chord, chord == Chord::Copy ? *standard.copy : standard.paste, {}, timeout);
}

} // namespace vl
