// Progress overlay: pill states, window sizing, placement and hide timers.

import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setupEnv, openPage, until, eventually } from './harness.mjs';

let env;
before(async () => { env = await setupEnv(); });
after(async () => { await env?.teardown(); });

const BOUNDS = { x: 0, y: 0, width: 1920, height: 1080, scale: 1, cursor_x: 400, cursor_y: 300 };

async function withProgress(opts, fn) {
  const p = await openPage(env, '/progress.html', { viewport: { width: 420, height: 56 }, ...opts });
  try {
    await fn(p);
    await p.assertClean();
  } finally {
    await p.close();
  }
}

const pill = (page) => page.evaluate(() => ({
  icon: document.getElementById('icon').className,
  glyph: document.getElementById('icon').textContent,
  label: document.getElementById('label').textContent,
}));

// Dispatches an event and waits until its handler has shown the window.
async function fire(p, name, payload, { clock = false } = {}) {
  const shown = (await p.callsOf('show_progress_overlay')).length;
  await p.dispatch(name, payload);
  if (clock) await p.page.clock.runFor(20); // lets the frame callback run
  await p.waitForCall('show_progress_overlay', shown + 1);
}

describe('pure geometry', () => {
  test('window size from the pill box', async () => {
    const cases = [
      [{ width: 120, height: 30 }, { width: 240, height: 48 }],
      [{ width: 224, height: 32 }, { width: 240, height: 48 }],
      [{ width: 224.1, height: 32.1 }, { width: 241, height: 49 }],
      [{ width: 300.2, height: 36.9 }, { width: 317, height: 53 }],
      [{ width: 444, height: 70 }, { width: 460, height: 86 }],
      [{ width: 900, height: 200 }, { width: 460, height: 216 }],
    ];
    await withProgress({}, async (p) => {
      const got = await p.page.evaluate(async (list) => {
        const { pillWindowSize } = await import('/js/progress.js');
        return list.map((r) => pillWindowSize(r));
      }, cases.map(([rect]) => rect));
      assert.deepEqual(got, cases.map(([, size]) => size));
    });
  });

  test('placement next to the cursor, kept on the monitor', async () => {
    const mon = { x: 0, y: 0, width: 1920, height: 1080 };
    const cases = [
      ['below right of the cursor', { ...mon, cursor_x: 400, cursor_y: 300 }, 240, 53, { x: 412, y: 320 }],
      ['rounded', { ...mon, cursor_x: 400.4, cursor_y: 300.6 }, 240, 53, { x: 412, y: 321 }],
      ['right edge: 8 px inside', { ...mon, cursor_x: 1850, cursor_y: 300 }, 240, 53, { x: 1672, y: 320 }],
      ['exactly fits at the right edge', { ...mon, cursor_x: 1660, cursor_y: 300 }, 240, 53, { x: 1672, y: 320 }],
      ['bottom edge: flips above, 12 px over the cursor', { ...mon, cursor_x: 400, cursor_y: 1040 }, 240, 53, { x: 412, y: 975 }],
      ['bottom-right corner', { ...mon, cursor_x: 1915, cursor_y: 1075 }, 300, 60, { x: 1612, y: 1003 }],
      ['second monitor left of the first', { x: -1280, y: 0, width: 1280, height: 1024, cursor_x: -100, cursor_y: 500 },
        240, 53, { x: -248, y: 520 }],
      ['monitor smaller than the window: top-left clamps win', { x: 100, y: 50, width: 200, height: 40, cursor_x: 150, cursor_y: 70 },
        240, 53, { x: 108, y: 58 }],
      ['flip above the top of the monitor: clamped to 8 px inside', { ...mon, height: 100, cursor_x: 10, cursor_y: 50 },
        240, 60, { x: 22, y: 8 }],
    ];
    await withProgress({}, async (p) => {
      const got = await p.page.evaluate(async (list) => {
        const { placeWindow } = await import('/js/progress.js');
        return list.map(([b, w, h]) => placeWindow(b, w, h));
      }, cases.map(([, b, w, h]) => [b, w, h]));
      for (const [i, [name, , , , want]] of cases.entries()) assert.deepEqual(got[i], want, name);
    });
  });
});

describe('events', () => {
  test('initial content and title', async () => {
    await withProgress({}, async (p) => {
      assert.equal(await p.page.title(), 'Veltrik');
      assert.deepEqual(await pill(p.page), { icon: 'spinner', glyph: '', label: 'Analyzing prompt…' });
      assert.deepEqual(await p.calls(), []);
    });
  });

  test('started: resize, then place, then show', async () => {
    await withProgress({}, async (p) => {
      await fire(p, 'enhance:started', null);
      assert.deepEqual(await pill(p.page), { icon: 'spinner', glyph: '', label: 'Reading selection…' });
      assert.deepEqual(await p.names(), [
        'window:set_size', 'get_cursor_screen_bounds', 'window:outer_size', 'window:set_position', 'show_progress_overlay',
      ]);
      const calls = await p.calls();
      const box = await p.page.locator('#pill').boundingBox();
      assert.deepEqual(calls[0].args, { width: 240, height: Math.max(48, Math.ceil(box.height + 16)) });
      assert.deepEqual(calls[3].args, { x: 412, y: 320 });
    });
  });

  test('pill states and texts', async () => {
    const cases = [
      ['enhance:progress', 'calling_api', { icon: 'spinner', glyph: '', label: 'Enhancing with Claude…' }],
      ['enhance:progress', 'calling_model', { icon: 'spinner', glyph: '', label: 'waiting for your model' }],
      ['enhance:progress', 'retrying', { icon: 'spinner', glyph: '', label: 'Working…' }],
      ['enhance:progress', null, { icon: 'spinner', glyph: '', label: 'Working…' }],
      ['enhance:done', null, { icon: 'ok', glyph: '✓', label: 'Prompt ready · pasted' }],
      ['enhance:copied', 'sudo make install', { icon: 'ok', glyph: '✓', label: 'Prompt ready · on the clipboard' }],
      ['enhance:failed', 'Anthropic returned HTTP 401 Unauthorized: {}',
        { icon: 'err', glyph: '!', label: 'Anthropic returned HTTP 401 Unauthorized: {}' }],
      ['enhance:failed', '<i>not markup</i>', { icon: 'err', glyph: '!', label: '<i>not markup</i>' }],
      ['enhance:failed', null, { icon: 'err', glyph: '!', label: 'Error' }],
      ['enhance:failed', undefined, { icon: 'err', glyph: '!', label: 'Error' }],
    ];
    await withProgress({}, async (p) => {
      for (const [name, payload, want] of cases) {
        await fire(p, name, payload);
        assert.deepEqual(await pill(p.page), want, `${name} ${payload}`);
      }
      assert.equal(await p.page.locator('#label i').count(), 0);
    });
  });

  test('scale: the outer size is physical, the position logical', async () => {
    const bounds = { x: 0, y: 0, width: 1280, height: 720, scale: 2, cursor_x: 1270, cursor_y: 700 };
    await withProgress({ scale: 2, responses: { get_cursor_screen_bounds: { value: bounds } } }, async (p) => {
      await fire(p, 'enhance:started', null);
      const calls = await p.calls();
      const size = calls.find((c) => c.op === 'set_size').args;
      const pos = calls.find((c) => c.op === 'set_position').args;
      assert.deepEqual(pos, { x: 1280 - size.width - 8, y: 700 - size.height - 12 });
    });
  });

  test('a long failure wraps inside 360 px, and the window grows again after a short label', async () => {
    const message = 'Anthropic returned HTTP 529 Overloaded: {"type":"error","error":{"type":"overloaded_error",' +
      '"message":"Overloaded"}} — please try again in a minute';
    await withProgress({ resizeViewport: true }, async (p) => {
      await fire(p, 'enhance:started', null);
      assert.equal((await p.page.viewportSize()).width, 240);

      await fire(p, 'enhance:failed', message);
      const size = (await p.callsOf('window:set_size')).at(-1).args;
      assert.ok(size.width > 240 && size.width <= 460, `width ${size.width}`);
      const label = await p.page.locator('#label').boundingBox();
      const box = await p.page.locator('#pill').boundingBox();
      assert.ok(label.width <= 360 && label.width > 300, `label width ${label.width}`);
      assert.ok(label.height > 30, 'the message wraps');
      assert.equal(size.width, Math.ceil(box.width + 16));
      assert.equal(size.height, Math.ceil(box.height + 16));
      // The pill sits at the window's top right, inside the 8 px padding.
      assert.equal(Math.round(box.x + box.width), size.width - 8);
      assert.equal(Math.round(box.y), 8);

      // Back to a short text: back to the minimum width.
      await fire(p, 'enhance:started', null);
      assert.equal((await p.callsOf('window:set_size')).at(-1).args.width, 240);
      const short = await p.page.locator('#pill').boundingBox();
      assert.equal(Math.round(short.x + short.width), 240 - 8);
    });
  });

  test('a single unbreakable word is broken instead of overflowing', async () => {
    await withProgress({ resizeViewport: true }, async (p) => {
      await fire(p, 'enhance:failed', 'x'.repeat(300));
      const size = (await p.callsOf('window:set_size')).at(-1).args;
      const box = await p.page.locator('#pill').boundingBox();
      assert.ok(size.width <= 460);
      assert.ok(box.x >= 8 && box.x + box.width <= size.width - 8 + 0.5);
    });
  });

  test('placement failure: a warning, no move, the window is still shown', async () => {
    await withProgress({ responses: { get_cursor_screen_bounds: { error: 'no monitors' } } }, async (p) => {
      await fire(p, 'enhance:started', null);
      assert.equal((await p.callsOf('window:set_position')).length, 0);
      await eventually(() => p.warnings.some((w) => w.startsWith('[progress] position failed:') && w.includes('no monitors')));
    });
  });

  test('when the show and hide commands fail, the page uses its own window', async () => {
    await withProgress({
      clock: true,
      responses: { show_progress_overlay: { error: 'nope' }, hide_progress_overlay: { error: 'nope' } },
    }, async (p) => {
      await p.dispatch('enhance:done', null);
      await p.page.clock.runFor(20);
      await p.waitForCall('window:show');
      await p.page.clock.runFor(1500);
      await p.waitForCall('window:hide');
      assert.deepEqual((await p.names()).slice(-4),
        ['show_progress_overlay', 'window:show', 'hide_progress_overlay', 'window:hide']);
    });
  });

  test('sizing failure is ignored', async () => {
    await withProgress({ responses: { 'window:set_size': { error: 'gone' } } }, async (p) => {
      await fire(p, 'enhance:progress', 'calling_api');
      assert.equal((await p.callsOf('window:set_position')).length, 1);
    });
  });
});

describe('hide timers', () => {
  const hides = async (p) => (await p.callsOf('hide_progress_overlay')).length;
  // Runs the page clock up to `ms` after the latest show of the window.
  const runUntilAfterShow = async (p, ms) => {
    const shownAt = (await p.callsOf('show_progress_overlay')).at(-1).at;
    const now = await p.page.evaluate(() => Date.now());
    await p.page.clock.runFor(shownAt + ms - now);
  };

  test('done and copied hide after 1500 ms, failed after 6000 ms', async () => {
    for (const [name, ms] of [['enhance:done', 1500], ['enhance:copied', 1500], ['enhance:failed', 6000]]) {
      await withProgress({ clock: true }, async (p) => {
        await fire(p, name, 'boom', { clock: true });
        await runUntilAfterShow(p, ms - 1);
        assert.equal(await hides(p), 0, name);
        await p.page.clock.runFor(1);
        await p.waitForCall('hide_progress_overlay');
        await p.page.clock.runFor(20_000);
        assert.equal(await hides(p), 1);
      });
    }
  });

  test('a new run within the delay cancels the hide', async () => {
    await withProgress({ clock: true }, async (p) => {
      await fire(p, 'enhance:done', null, { clock: true });
      await p.page.clock.runFor(1000);
      await fire(p, 'enhance:started', null, { clock: true });
      await p.page.clock.runFor(30_000);
      assert.equal(await hides(p), 0);
      assert.equal((await pill(p.page)).label, 'Reading selection…');
    });
  });

  test('two failures in a row: one hide, 6000 ms after the second', async () => {
    await withProgress({ clock: true }, async (p) => {
      await fire(p, 'enhance:failed', 'first', { clock: true });
      await p.page.clock.runFor(3000);
      await fire(p, 'enhance:failed', 'second', { clock: true });
      await runUntilAfterShow(p, 5999);
      assert.equal(await hides(p), 0);
      await p.page.clock.runFor(1);
      await p.waitForCall('hide_progress_overlay');
      await p.page.clock.runFor(20_000);
      assert.equal(await hides(p), 1);
    });
  });

  test('progress alone never hides (a test run from settings, or a run without a final event)', async () => {
    await withProgress({ clock: true }, async (p) => {
      await fire(p, 'enhance:progress', 'calling_api', { clock: true });
      await p.page.clock.runFor(60_000);
      assert.equal(await hides(p), 0);
      assert.equal((await pill(p.page)).label, 'Enhancing with Claude…');
    });
  });
});

describe('look', () => {
  test('transparent page; solid dark background when the native side marks it opaque', async () => {
    await withProgress({}, async (p) => {
      const bg = () => p.page.evaluate(() => [getComputedStyle(document.documentElement).backgroundColor,
        getComputedStyle(document.body).backgroundColor]);
      assert.deepEqual(await bg(), ['rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)']);
      await p.page.evaluate(() => document.documentElement.classList.add('opaque'));
      assert.deepEqual(await bg(), ['rgb(18, 18, 22)', 'rgb(18, 18, 22)']);
    });
  });

  test('icons are 11 px and do not shrink next to a long label', async () => {
    await withProgress({ resizeViewport: true }, async (p) => {
      for (const [name, payload] of [['enhance:started', null], ['enhance:done', null], ['enhance:failed', 'y '.repeat(200)]]) {
        await fire(p, name, payload);
        const icon = await p.page.locator('#icon').evaluate((el) => [el.offsetWidth, el.offsetHeight]);
        assert.deepEqual(icon, [11, 11], name);
      }
    });
  });
});
