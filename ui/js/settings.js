// Settings page: API key, preset, hotkey recorder, test box, and toasts for
// hotkey-driven runs while the window is open.

import { invoke, listen, platformName } from '/js/bridge.js';
import { showToast } from '/js/toast.js';

const VERSION = '0.1.0';
const KEY_PREFIX = 'sk-ant-';
const KEY_FORM = /^sk-ant-[A-Za-z0-9_-]{20,}$/;
const CONSOLE_HOST = 'console.anthropic.com';
const DEFAULT_LABEL = 'Ctrl+Alt+P';
const DEFAULT_BINDING = 'CommandOrControl+Alt+KeyP';
const STORE_LABEL = 'vl.hotkey';
const STORE_BINDING = 'vl.hotkey.binding';
const RECORD_GUARD_MS = 250;

function byId(id) {
  const el = document.getElementById(id);
  if (!el) throw new Error(`#${id} missing`);
  return el;
}

function asText(err) {
  if (typeof err === 'string') return err;
  if (err == null) return 'Error';
  if (typeof err.message === 'string') return err.message;
  return String(err);
}

// Status codes count only as whole numbers: "8401 chars" is not a 401.
function hasCode(text, code) {
  return new RegExp(`(^|[^0-9])${code}([^0-9]|$)`).test(text);
}

export function mapError(err) {
  const text = asText(err);
  // The secret guard's refusal names a line: line 401 is no HTTP status.
  if (text.startsWith('Not sent: ')) return text;
  if (hasCode(text, '401') || text.includes('invalid_api_key') || text.includes('rejected the key')) {
    return `Anthropic rejected the key. Double-check at ${CONSOLE_HOST}.`;
  }
  if (text.includes("Doesn't look like") || text.includes('Rate-limited')) return text;
  if (text.includes('DEPLOYMENT_NOT_FOUND') || hasCode(text, '404')) {
    return 'Backend proxy unavailable. Use BYOK — paste your Anthropic key in Settings.';
  }
  if (text.includes('accessibility_not_granted') || text.includes('Accessibility permission')) {
    return 'Accessibility permission required. Quick Start → Open Settings → enable Veltrik.';
  }
  if (text.includes('timeout') || text.includes('timed out')) {
    return 'Anthropic не ответил за 30с. Проверьте интернет.';
  }
  return text;
}

export function bindingToLabel(binding) {
  return String(binding)
    .split('+')
    .map((part) => part.trim())
    .map((part) => {
      if (part === 'CommandOrControl' || part === 'CmdOrCtrl') return 'Ctrl';
      if (part === 'Super' || part === 'Meta' || part === 'Command' || part === 'Cmd') return 'Meta';
      if (part.startsWith('Key')) return part.slice(3);
      if (part.startsWith('Digit')) return part.slice(5);
      return part;
    })
    .join('+');
}

const CODE_LABELS = {
  Space: 'Space',
  Enter: 'Enter',
  Tab: 'Tab',
  Escape: 'Esc',
  Backquote: '`',
  Minus: '-',
  Equal: '=',
  BracketLeft: '[',
  BracketRight: ']',
  Backslash: '\\',
  Semicolon: ';',
  Quote: "'",
  Comma: ',',
  Period: '.',
  Slash: '/',
};

export function codeToLabel(code) {
  if (code.startsWith('Key')) return code.slice(3);
  if (code.startsWith('Digit') || code.startsWith('Arrow')) return code.slice(5);
  if (Object.hasOwn(CODE_LABELS, code)) return CODE_LABELS[code];
  return code;
}

// Key names as the compositors' configurations spell them (xkb keysym names).
const CODE_KEYSYMS = {
  Space: 'space', Enter: 'Return', Tab: 'Tab', Escape: 'Escape', Backquote: 'grave', Minus: 'minus',
  Equal: 'equal', BracketLeft: 'bracketleft', BracketRight: 'bracketright', Backslash: 'backslash',
  Semicolon: 'semicolon', Quote: 'apostrophe', Comma: 'comma', Period: 'period', Slash: 'slash',
  ArrowUp: 'Up', ArrowDown: 'Down', ArrowLeft: 'Left', ArrowRight: 'Right', Insert: 'Insert',
  Delete: 'Delete', Home: 'Home', End: 'End', PageUp: 'Prior', PageDown: 'Next',
};

// The sway (and i3-style) configuration line that runs a hotkey run for `binding`
// ("CommandOrControl+Alt+KeyP" -> "bindsym Ctrl+Alt+p exec veltrik --enhance").
export function swayBindingLine(binding) {
  const parts = String(binding).split('+').map((p) => p.trim()).filter(Boolean);
  const code = parts.pop() || '';
  const mods = parts.map((m) => {
    if (m === 'CommandOrControl' || m === 'CmdOrCtrl' || m === 'Control' || m === 'Ctrl') return 'Ctrl';
    if (m === 'Super' || m === 'Meta' || m === 'Command' || m === 'Cmd') return 'Mod4';
    return m;
  });
  let key = code;
  if (code.startsWith('Key')) key = code.slice(3).toLowerCase();
  else if (code.startsWith('Digit')) key = code.slice(5);
  else if (Object.hasOwn(CODE_KEYSYMS, code)) key = CODE_KEYSYMS[code];
  return `bindsym ${[...mods, key].join('+')} exec veltrik --enhance`;
}

// Whether a platform report names a way to type keys ("keys=virtual-keyboard"). Reports
// without the field come from a session where none is known.
export function hasKeyPath(info) {
  return /\bkeys=(?!none\b)\S+/.test(String(info));
}

// How runs start in this session, from the platform report: "global-shortcuts" (the desktop
// portal reports presses), "desktop-binding" (`veltrik --enhance` bound in the desktop's
// settings) or "compositor" (a line in a wlroots compositor's configuration).
export function triggerPath(info) {
  const m = /\btrigger=(\S+)/.exec(String(info));
  return m ? m[1] : 'compositor';
}

// Local storage can be unavailable; the hotkey memory is only a convenience.
function storeGet(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function storeSet(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch (err) {
    console.warn('[store] write failed:', err);
  }
}

// ---- API key ---------------------------------------------------------------

// Names the store that took the key, as `debug_key_state` reports it: the keyring, or the
// private file when no keyring is available.
export function savedKeyText(summary) {
  const text = typeof summary === 'string' ? summary : '';
  if (text.startsWith('keyring: HIT')) return 'API key verified & saved to the Secret Service keyring';
  if (text.includes('file: HIT')) return 'API key verified & saved to anthropic.key in the settings folder';
  return 'API key verified & saved';
}

// Each look at the key or save of it takes a number; an answer that arrives after a newer one
// started (the start-up look answered after a save the user made meanwhile) is dropped.
let keyStatusTurn = 0;

async function refreshAnthropic() {
  const status = byId('anthropic-status');
  const input = document.getElementById('anthropic-key');
  const turn = ++keyStatusTurn;
  let preview;
  try {
    preview = await invoke('anthropic_key_preview');
  } catch (err) {
    console.warn('[key] refreshAnthropic error:', err);
    if (turn === keyStatusTurn) status.textContent = asText(err);
    return '';
  }
  let summary = '';
  try {
    summary = await invoke('debug_key_state');
  } catch {
    summary = '';
  }
  console.log('[key] preview:', preview, '| state:', summary);
  if (turn !== keyStatusTurn) return summary;

  if (typeof preview === 'string' && preview !== '') {
    status.textContent = `Key saved. Calls go directly to Anthropic.\nDebug: ${summary ?? ''}`;
    if (input && !input.dataset.userTyping) {
      input.type = 'text';
      input.value = preview;
      input.dataset.maskShown = 'true';
    }
  } else {
    status.textContent =
      `No key stored — enhancements go through the hosted Veltrik service.\nDebug: ${summary ?? ''}`;
    if (input) {
      input.type = 'password';
      input.value = '';
      delete input.dataset.maskShown;
    }
  }
  return summary;
}

function wireKeyInput() {
  const input = byId('anthropic-key');
  const save = byId('anthropic-save');

  const startTyping = () => {
    if (input.dataset.maskShown) {
      input.type = 'password';
      input.value = '';
      delete input.dataset.maskShown;
    }
    input.dataset.userTyping = 'true';
  };
  input.addEventListener('focus', startTyping);
  input.addEventListener('input', startTyping);
  input.addEventListener('blur', () => {
    delete input.dataset.userTyping;
    if (input.value === '') refreshAnthropic();
  });
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      save.click();
    }
  });
  save.addEventListener('click', saveKey);
}

async function saveKey() {
  const input = byId('anthropic-key');
  const save = byId('anthropic-save');
  const status = byId('anthropic-status');
  const key = input.value.trim();

  if (key === '') {
    status.textContent = 'Paste your Anthropic API key first.';
    showToast('Enter an API key first', 'error', { duration: 3000 });
    return;
  }
  if (!KEY_FORM.test(key)) {
    status.textContent = `Doesn't look like an Anthropic key (${KEY_PREFIX}…).`;
    showToast(`Key format invalid — expected \`${KEY_PREFIX}…\``, 'error', { duration: 5000 });
    return;
  }

  const caption = save.textContent;
  keyStatusTurn += 1;
  save.disabled = true;
  save.textContent = 'Verifying…';
  status.textContent = 'Pinging Anthropic to verify the key…';
  try {
    await invoke('set_anthropic_key', { key });
  } catch (err) {
    const msg = mapError(err);
    status.textContent = msg;
    save.textContent = caption;
    save.disabled = false;
    showToast(msg, 'error', { duration: 6000 });
    return;
  }
  delete input.dataset.userTyping;
  const summary = await refreshAnthropic();
  save.textContent = 'Saved ✓';
  showToast(savedKeyText(summary), 'success', { duration: 3500 });
  setTimeout(() => {
    save.textContent = caption;
    save.disabled = false;
  }, 2000);
}

// ---- Test box --------------------------------------------------------------

async function runTest() {
  const input = byId('test-input');
  const run = byId('test-run');
  const copy = byId('test-copy');
  const output = byId('test-output');
  // Sent as typed: the guard's "line N" counts leading blank lines too.
  const text = input.value;
  if (text.trim() === '') {
    showToast('Type or paste some text first.', 'error', { duration: 3000 });
    return;
  }
  const preset = byId('preset').value || 'default';

  const caption = run.textContent;
  run.disabled = true;
  run.textContent = 'Enhancing…';
  output.hidden = false;
  output.textContent = 'Calling Claude…';
  copy.hidden = true;
  try {
    const result = await invoke('enhance_text', { text, preset });
    output.textContent = String(result ?? '');
    copy.hidden = false;
    showToast('✓ Enhanced successfully', 'success', { duration: 2500 });
  } catch (err) {
    const msg = mapError(err);
    output.textContent = `Error: ${msg}`;
    showToast(msg, 'error', { duration: 6000 });
  }
  run.textContent = caption;
  run.disabled = false;
}

async function copyResult() {
  try {
    await navigator.clipboard.writeText(byId('test-output').textContent);
    showToast('Copied to clipboard', 'success', { duration: 2000 });
  } catch {
    showToast("Couldn't access clipboard", 'error', { duration: 3000 });
  }
}

// ---- Accessibility ---------------------------------------------------------

async function checkAccessibility() {
  const mark = document.getElementById('ax-status');
  if (!mark) return;
  let granted;
  try {
    granted = await invoke('check_accessibility_granted');
  } catch {
    mark.textContent = '—';
    mark.className = 'ax-status';
    mark.removeAttribute('title');
    return;
  }
  if (granted) {
    mark.textContent = '✓';
    mark.className = 'ax-status ax-status--ok';
    mark.title = 'Accessibility permission granted';
  } else {
    mark.textContent = '✗';
    mark.className = 'ax-status ax-status--err';
    mark.title = 'Accessibility permission NOT granted — hotkey will not work';
    showToast('Accessibility permission not granted — hotkey will not work until you enable it.', 'error', {
      id: 'ax-warning',
      duration: 8000,
    });
  }
}

async function openAccessibility() {
  try {
    await invoke('open_accessibility_settings');
    showToast('Find "Veltrik" in the list and enable it. Then Quit and reopen the app.', 'info', {
      duration: 8000,
    });
  } catch (err) {
    showToast(`Couldn't open settings: ${mapError(err)}`, 'error', { duration: 5000 });
  }
}

// ---- Start-up steps ----------------------------------------------------------

function wireButtons() {
  byId('test-run').addEventListener('click', runTest);
  byId('test-copy').addEventListener('click', copyResult);
  wireKeyInput();
  byId('open-accessibility').addEventListener('click', openAccessibility);
}

async function showPlatformBadge() {
  const badge = byId('platform-badge');
  const name = platformName();
  badge.textContent = name ? `${name} · v${VERSION}` : '';
}

async function listenEnhanceEvents() {
  await Promise.all([
    listen('enhance:started', () => {
      showToast('Enhancing…', 'info', { id: 'enhance' });
    }),
    listen('enhance:done', () => {
      showToast('Enhanced & pasted', 'success', { duration: 3000, replaceId: 'enhance' });
    }),
    listen('enhance:copied', () => {
      showToast('Enhanced, not pasted: the prompt is on the clipboard', 'info', { duration: 5000, replaceId: 'enhance' });
    }),
    listen('enhance:failed', (event) => {
      showToast(mapError(event.payload), 'error', { duration: 5000, replaceId: 'enhance' });
    }),
  ]);
}

// Set by checkWayland: the hotkey section then says how runs start in this session.
let waylandSession = false;
let trigger = 'compositor';
let advice = { notice: '', binding: '', tray: '', shortcuts: '' };

async function checkWayland() {
  if (!navigator.userAgent.toLowerCase().includes('linux')) return;
  const banner = byId('wayland-banner');
  try {
    const info = await invoke('platform_info');
    if (typeof info === 'string' && info.toLowerCase().includes('wayland')) {
      trigger = triggerPath(info);
      try {
        advice = { ...advice, ...(await invoke('platform_advice')) };
      } catch {
        // An older core: the fixed sentences alone.
      }
      waylandSession = true;
      // Only a session without any way to type keys keeps the run from working.
      if (!hasKeyPath(info)) {
        byId('wayland-banner-detail').textContent = advice.notice || '';
        banner.classList.add('visible');
      }
      if (advice.tray) {
        byId('tray-hint').textContent = advice.tray;
        byId('tray-hint').hidden = false;
      }
      if (trigger === 'global-shortcuts') await listenForTrigger();
      showCompositorLine(storeGet(STORE_BINDING) || DEFAULT_BINDING);
    }
  } catch {
    // Without a platform report we cannot rule Wayland out, so warn.
    banner.classList.add('visible');
  }
}

// The desktop owns the binding through its portal: show what it assigned, as it says it.
let assignedTrigger = '';

async function listenForTrigger() {
  try {
    assignedTrigger = String((await invoke('get_hotkey_trigger')) || '');
  } catch {
    assignedTrigger = '';
  }
  await listen('hotkey:trigger', (event) => {
    assignedTrigger = String(event.payload || '');
    showCompositorLine(storeGet(STORE_BINDING) || DEFAULT_BINDING);
  });
}

const OWN_PRESET_NOTE = 'Your own presets need your own Anthropic key or model: the hosted service runs only the built-in ones.';
let ownPresetTurn = 0;

// The user's presets/<name>.md files, listed after the built-in options; asked again whenever
// the list is about to be used, so a file added meanwhile shows up.
async function refreshOwnPresets() {
  const select = byId('preset');
  const turn = ++ownPresetTurn;
  let listed;
  try {
    listed = await invoke('list_user_presets');
  } catch {
    return;
  }
  if (turn !== ownPresetTurn || !listed || !Array.isArray(listed.presets)) return;
  const usable = listed.usable !== false;
  let group = select.querySelector('optgroup[data-own]');
  const chosen = select.value;
  if (group) group.remove();
  const names = listed.presets.filter((n) => typeof n === 'string' && n !== '');
  if (names.length > 0) {
    group = document.createElement('optgroup');
    group.label = 'Your presets';
    group.dataset.own = '';
    for (const name of names) {
      const option = document.createElement('option');
      option.value = name;
      option.textContent = name;
      option.dataset.desc = usable ? `Your own preset: presets/${name}.md` : OWN_PRESET_NOTE;
      option.disabled = !usable;
      group.append(option);
    }
    select.append(group);
  }
  const still = [...select.options].find((o) => o.value === chosen && !o.disabled);
  select.value = still ? chosen : 'default';
  byId('preset-own-note').hidden = names.length === 0 || usable;
  byId('preset-desc').textContent = select.selectedOptions[0]?.dataset.desc ?? '';
}

async function setupPreset() {
  const select = byId('preset');
  const desc = byId('preset-desc');
  const showDesc = () => {
    desc.textContent = select.selectedOptions[0]?.dataset.desc ?? '';
  };
  select.addEventListener('change', () => {
    showDesc();
    invoke('set_preset', { name: select.value }).catch(() => {});
  });
  select.addEventListener('focus', () => refreshOwnPresets());
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') refreshOwnPresets();
  });
  const current = invoke('get_current_preset');
  const own = refreshOwnPresets();
  try {
    const name = await current;
    if ([...select.options].some((o) => o.value === name)) select.value = name;
  } catch {
    // The core may not keep a preset for the page; the first option stays.
  }
  showDesc();
  await own;
}

// ---- Hotkey recorder -----------------------------------------------------------

const MODIFIER_CODES = new Set([
  'ControlLeft', 'ControlRight', 'AltLeft', 'AltRight', 'ShiftLeft', 'ShiftRight',
  'MetaLeft', 'MetaRight', 'OSLeft', 'OSRight',
]);
const MODIFIER_KEYS = new Set(['Control', 'Alt', 'Shift', 'Meta']);
// Ctrl/Cmd + any single letter collides with some app or system shortcut.
const RESERVED_LETTERS = new Set('abcdefghijklmnopqrstuvwxyz');

const recorder = { recording: false, startedAt: 0, starting: false };

// No client can grab keys under Wayland: the desktop's portal reports presses, or the
// compositor or desktop runs `veltrik --enhance` for a binding the user adds there.
function showCompositorLine(binding) {
  if (!waylandSession) return;
  const note = byId('hotkey-desktop');
  if (trigger === 'compositor') {
    byId('hotkey-compositor-line').textContent = swayBindingLine(binding);
    byId('hotkey-compositor').hidden = false;
    return;
  }
  byId('hotkey-compositor').hidden = true;
  if (trigger === 'global-shortcuts') {
    const where = advice.shortcuts || "the desktop's shortcut settings";
    note.textContent = assignedTrigger
      ? `The desktop starts a run on ${assignedTrigger}. To change it there, use ${where}.`
      : `The desktop has not assigned a shortcut yet. Set it in ${where}.`;
  } else {
    note.textContent = advice.binding || "Bind `veltrik --enhance` in your desktop's keyboard shortcut settings.";
  }
  note.hidden = false;
}

function copyCompositorLine() {
  const text = byId('hotkey-compositor-line').textContent;
  const area = document.createElement('textarea');
  area.value = text;
  document.body.appendChild(area);
  area.select();
  const copied = document.execCommand('copy');
  area.remove();
  showToast(copied ? 'Copied' : 'Copy failed — select the line instead', copied ? 'success' : 'error', {
    duration: 2000,
  });
}

async function setupHotkeyRecorder() {
  const input = byId('hotkey-input');
  const clear = byId('hotkey-clear');
  const warning = byId('hotkey-warning');
  const status = byId('hotkey-status');

  const stopRecording = () => {
    recorder.recording = false;
    input.classList.remove('recording');
  };

  const applyBinding = async (label, binding) => {
    try {
      await invoke('set_hotkey', { binding });
      warning.hidden = true;
      status.textContent = `Active: ${label}`;
      showCompositorLine(binding);
      showToast(`Hotkey set to ${label}`, 'success', { duration: 2500 });
    } catch (err) {
      const msg = mapError(err);
      warning.hidden = false;
      status.textContent = msg;
      showToast(`Failed to register: ${msg}`, 'error', { duration: 5000 });
    }
  };

  const onKeyDown = (e) => {
    if (!recorder.recording) return;
    if (performance.now() - recorder.startedAt < RECORD_GUARD_MS) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    if (e.repeat) return;
    if (MODIFIER_CODES.has(e.code) || MODIFIER_KEYS.has(e.key)) return;

    const held = [e.ctrlKey, e.altKey, e.shiftKey, e.metaKey].filter(Boolean).length;
    if (held === 0) {
      status.textContent = 'Need at least one modifier (Ctrl/Alt/Shift/Cmd). Try again.';
      return;
    }
    if (held === 1 && (e.metaKey || e.ctrlKey) && e.code.startsWith('Key')) {
      const letter = e.code.slice(3).toLowerCase();
      if (RESERVED_LETTERS.has(letter)) {
        const mod = e.metaKey ? 'Cmd' : 'Ctrl';
        status.textContent = `${mod}+${letter.toUpperCase()} conflicts with a system shortcut. ` +
          'Add another modifier (e.g. +Shift) or pick a different key.';
        return;
      }
    }

    const labelParts = [];
    const bindingParts = [];
    if (e.ctrlKey) { labelParts.push('Ctrl'); bindingParts.push('CommandOrControl'); }
    if (e.altKey) { labelParts.push('Alt'); bindingParts.push('Alt'); }
    if (e.shiftKey) { labelParts.push('Shift'); bindingParts.push('Shift'); }
    if (e.metaKey) { labelParts.push('Meta'); bindingParts.push('Super'); }
    labelParts.push(codeToLabel(e.code));
    bindingParts.push(e.code);
    const label = labelParts.join('+');
    const binding = bindingParts.join('+');

    stopRecording();
    input.value = label;
    status.textContent = '';
    storeSet(STORE_LABEL, label);
    storeSet(STORE_BINDING, binding);
    applyBinding(label, binding);
  };
  // Capture phase on the window: the recorder sees keys before anything else.
  window.addEventListener('keydown', onKeyDown, true);
  byId('hotkey-compositor-copy').addEventListener('click', copyCompositorLine);

  input.addEventListener('click', async () => {
    if (recorder.recording || recorder.starting) return;
    recorder.starting = true;
    try {
      await invoke('unregister_hotkey_for_recording');
    } catch (err) {
      console.warn('[hotkey] unregister failed:', err);
    }
    recorder.starting = false;
    // Focus left while the core was answering: do not swallow keys elsewhere.
    if (document.activeElement !== input) {
      invoke('restore_hotkey_after_recording').catch(() => {});
      return;
    }
    recorder.recording = true;
    recorder.startedAt = performance.now();
    input.value = 'Press shortcut…';
    input.classList.add('recording');
    status.textContent = 'Press any key combination (e.g. Ctrl+Alt+P, Cmd+Shift+E)…';
  });

  input.addEventListener('blur', () => {
    if (!recorder.recording) return;
    stopRecording();
    input.value = storeGet(STORE_LABEL) || DEFAULT_LABEL;
    status.textContent = '';
    invoke('restore_hotkey_after_recording').catch(() => {});
  });

  clear.addEventListener('click', async () => {
    input.value = DEFAULT_LABEL;
    storeSet(STORE_LABEL, DEFAULT_LABEL);
    storeSet(STORE_BINDING, DEFAULT_BINDING);
    warning.hidden = true;
    try {
      await invoke('set_hotkey', { binding: DEFAULT_BINDING });
      status.textContent = `Active: ${DEFAULT_LABEL}`;
      showCompositorLine(DEFAULT_BINDING);
      showToast('Hotkey reset to default', 'info', { duration: 2500 });
    } catch (err) {
      status.textContent = mapError(err);
    }
  });

  try {
    const binding = await invoke('get_hotkey');
    if (typeof binding !== 'string' || binding === '') throw new Error('no binding');
    input.value = bindingToLabel(binding);
    storeSet(STORE_BINDING, binding);
    showCompositorLine(binding);
  } catch {
    const label = storeGet(STORE_LABEL);
    if (label) input.value = label;
  }
}

async function start() {
  wireButtons();
  const results = await Promise.allSettled([refreshAnthropic(), showPlatformBadge(), listenEnhanceEvents()]);
  const later = [checkWayland, setupPreset, setupHotkeyRecorder, checkAccessibility];
  for (const step of later) {
    step().catch((err) => console.warn(`[init] ${step.name} failed:`, err));
  }
  results.forEach((result, i) => {
    if (result.status === 'rejected') console.warn(`Init step ${i} failed:`, result.reason);
  });
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', start, { once: true });
} else {
  start();
}
