// Progress overlay: a pill next to the cursor that follows one enhance run.
// The window is transparent; the page sizes, places, shows and hides it.

import { invoke, listen, currentWindow } from '/js/bridge.js';

const STATES = {
  progress: { icon: 'spinner', glyph: '' },
  ok: { icon: 'ok', glyph: '✓' },
  err: { icon: 'err', glyph: '!' },
};

const BODY_PADDING = 16; // 8 px on each side
const MIN_WIDTH = 240;
const MAX_WIDTH = 460;
const MIN_HEIGHT = 48;
const EDGE_MARGIN = 8;
const HIDE_AFTER_DONE_MS = 1500;
const HIDE_AFTER_FAIL_MS = 6000;

const win = currentWindow();
let hideTimer = null;

// Window size (logical px) for a pill whose bounding box is `rect`.
export function pillWindowSize(rect) {
  const width = Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, Math.ceil(rect.width + BODY_PADDING)));
  const height = Math.max(MIN_HEIGHT, Math.ceil(rect.height + BODY_PADDING));
  return { width, height };
}

// Top-left corner for a w × h window near the cursor, kept on its monitor.
export function placeWindow(bounds, w, h) {
  const { x, y, width, height, cursor_x: cx, cursor_y: cy } = bounds;
  let left = cx + 12;
  let top = cy + 20;
  if (left + w > x + width - EDGE_MARGIN) left = x + width - w - EDGE_MARGIN;
  if (top + h > y + height - EDGE_MARGIN) top = cy - h - 12;
  // The top-left margin wins on monitors too small for the window.
  if (left < x + EDGE_MARGIN) left = x + EDGE_MARGIN;
  if (top < y + EDGE_MARGIN) top = y + EDGE_MARGIN;
  return { x: Math.round(left), y: Math.round(top) };
}

// A hidden window gets no animation frames in WebKitGTK, and the overlay is hidden when a
// run starts: whichever comes first, the frame or one frame's time, lets layout proceed
// (measuring forces the layout anyway; a longer wait only delays the pill).
function nextFrame() {
  return new Promise((resolve) => {
    let done = false;
    const finish = () => {
      if (!done) {
        done = true;
        resolve();
      }
    };
    requestAnimationFrame(finish);
    setTimeout(finish, 16);
  });
}

// The pill is capped at the window's width; measure it without that cap, or
// a window once shrunk to the minimum could never grow for a longer text.
function measurePill(pill) {
  const { maxWidth, flexShrink } = pill.style;
  pill.style.maxWidth = 'none';
  pill.style.flexShrink = '0';
  const rect = pill.getBoundingClientRect();
  pill.style.maxWidth = maxWidth;
  pill.style.flexShrink = flexShrink;
  return rect;
}

async function setPill(state, text) {
  const { icon: iconClass, glyph } = STATES[state];
  const icon = document.getElementById('icon');
  icon.className = iconClass;
  icon.textContent = glyph;
  document.getElementById('label').textContent = text;

  await nextFrame();
  const { width, height } = pillWindowSize(measurePill(document.getElementById('pill')));
  try {
    await win.setSize(width, height);
  } catch {
    // Keep the former size; the pill still shows, maybe clipped.
  }
}

function finiteBounds(b) {
  const keys = ['x', 'y', 'width', 'height', 'scale', 'cursor_x', 'cursor_y'];
  if (!b || keys.some((k) => typeof b[k] !== 'number' || !Number.isFinite(b[k]))) {
    throw new Error(`bad cursor bounds: ${JSON.stringify(b)}`);
  }
  if (b.scale <= 0) throw new Error(`bad scale: ${b.scale}`);
  return b;
}

async function placeAndShow() {
  if (hideTimer !== null) {
    clearTimeout(hideTimer);
    hideTimer = null;
  }
  try {
    const bounds = finiteBounds(await invoke('get_cursor_screen_bounds'));
    const outer = await win.outerSize();
    const w = outer.width / bounds.scale;
    const h = outer.height / bounds.scale;
    if (!Number.isFinite(w) || !Number.isFinite(h)) throw new Error(`bad outer size: ${JSON.stringify(outer)}`);
    const { x, y } = placeWindow(bounds, w, h);
    await win.setPosition(x, y);
  } catch (err) {
    console.warn('[progress] position failed:', err);
  }
  try {
    await invoke('show_progress_overlay');
  } catch {
    try {
      await win.show();
    } catch (err) {
      console.warn('[progress] show failed:', err);
    }
  }
}

function scheduleHide(ms) {
  if (hideTimer !== null) clearTimeout(hideTimer);
  const timer = setTimeout(async () => {
    try {
      await invoke('hide_progress_overlay');
    } catch {
      try {
        await win.hide();
      } catch {
        // Nothing left to try; the next run shows the window again anyway.
      }
    }
    if (hideTimer === timer) hideTimer = null;
  }, ms);
  hideTimer = timer;
}

async function update(state, text, hideAfterMs) {
  await setPill(state, text);
  await placeAndShow();
  if (hideAfterMs) scheduleHide(hideAfterMs);
}

// What the engine announces while it waits: Anthropic or the hosted service, or the user's own model.
const STAGE_TEXTS = { calling_api: 'Enhancing with Claude…', calling_model: 'waiting for your model' };

function start() {
  const subscriptions = [
    listen('enhance:started', () => update('progress', 'Reading selection…')),
    listen('enhance:progress', ({ payload }) =>
      update('progress', Object.hasOwn(STAGE_TEXTS, String(payload)) ? STAGE_TEXTS[payload] : 'Working…')),
    listen('enhance:done', () => update('ok', 'Prompt ready · pasted', HIDE_AFTER_DONE_MS)),
    // Not pasted (a command held back, the focus gone, the paste keys failed): a notification
    // says why; the pill must not claim a paste.
    listen('enhance:copied', () => update('ok', 'Prompt ready · on the clipboard', HIDE_AFTER_DONE_MS)),
    listen('enhance:failed', ({ payload }) =>
      update('err', payload == null ? 'Error' : String(payload), HIDE_AFTER_FAIL_MS)),
  ];
  for (const sub of subscriptions) {
    sub.catch((err) => console.warn('[progress] listen failed:', err));
  }
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', start, { once: true });
} else {
  start();
}
