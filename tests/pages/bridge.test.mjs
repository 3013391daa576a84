// The page half of the command bridge, run in a page under the app's CSP.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setupEnv, openPage, eventually } from './harness.mjs';

let env;
before(async () => { env = await setupEnv(); });
after(async () => { await env?.teardown(); });

async function withBridge(opts, fn) {
  // The progress page makes no calls until an event arrives: a quiet host.
  const p = await openPage(env, '/progress.html', opts);
  try {
    await fn(p);
    await p.assertClean();
  } finally {
    await p.close();
  }
}

test('invoke: message shape, results, and errors as bare strings', async () => {
  await withBridge({ responses: { get_hotkey: { value: 'Alt+KeyQ' }, set_hotkey: { error: 'Empty hotkey binding.' } } }, async (p) => {
    const got = await p.page.evaluate(async () => {
      const { invoke } = await import('/js/bridge.js');
      const settle = (promise) => promise.then(
        (value) => ({ value }),
        (error) => ({ error, type: typeof error, isError: error instanceof Error }));
      return [
        await settle(invoke('get_hotkey')),
        await settle(invoke('set_hotkey', { binding: '' })),
        await settle(invoke('set_preset', { name: 'code' })),
        await settle(invoke('hide_progress_overlay')),
      ];
    });
    assert.deepEqual(got, [
      { value: 'Alt+KeyQ' },
      { error: 'Empty hotkey binding.', type: 'string', isError: false },
      { error: 'Command set_preset not found', type: 'string', isError: false },
      { value: null },
    ]);
    const calls = (await p.calls()).map(({ at, ...message }) => message);
    assert.deepEqual(calls, [
      { kind: 'invoke', cmd: 'get_hotkey', args: {} },
      { kind: 'invoke', cmd: 'set_hotkey', args: { binding: '' } },
      { kind: 'invoke', cmd: 'set_preset', args: { name: 'code' } },
      { kind: 'invoke', cmd: 'hide_progress_overlay', args: {} },
    ]);
  });
});

test('invoke: arguments that cannot be serialised reject at once, nothing is posted', async () => {
  await withBridge({}, async (p) => {
    const got = await p.page.evaluate(async () => {
      const { invoke } = await import('/js/bridge.js');
      const cyclic = {};
      cyclic.self = cyclic;
      const results = [];
      for (const args of [{ n: 1n }, cyclic]) {
        results.push(await invoke('set_hotkey', args).then(() => 'resolved', (e) => typeof e));
      }
      return results;
    });
    assert.deepEqual(got, ['string', 'string']);
    assert.deepEqual(await p.calls(), []);
  });
});

test('window operations and platform name', async () => {
  await withBridge({ platform: null, initialSize: { width: 300, height: 50 }, scale: 1.5 }, async (p) => {
    const got = await p.page.evaluate(async () => {
      const { currentWindow, platformName } = await import('/js/bridge.js');
      const win = currentWindow();
      await win.setSize(240, 48);
      await win.setPosition(10, -20);
      const outer = await win.outerSize();
      await win.show();
      await win.hide();
      return { outer, platform: platformName() };
    });
    assert.deepEqual(got, { outer: { width: 360, height: 72 }, platform: null });
    assert.deepEqual((await p.calls()).map(({ at, ...m }) => m), [
      { kind: 'window', op: 'set_size', args: { width: 240, height: 48 } },
      { kind: 'window', op: 'set_position', args: { x: 10, y: -20 } },
      { kind: 'window', op: 'outer_size', args: {} },
      { kind: 'window', op: 'show', args: {} },
      { kind: 'window', op: 'hide', args: {} },
    ]);
  });
});

test('listen: every handler gets { payload }, absent payloads are null, a throwing handler harms no other', async () => {
  await withBridge({ platform: 'linux' }, async (p) => {
    await p.page.evaluate(async () => {
      const { listen, platformName } = await import('/js/bridge.js');
      window.__seen = [platformName()];
      await listen('demo', () => { throw new Error('handler bug'); });
      await listen('demo', (e) => window.__seen.push(['a', e]));
      await listen('demo', async (e) => window.__seen.push(['b', e.payload]));
      window.__listenBad = await listen('demo', 'not a function').then(() => 'resolved', (e) => e);
    });
    await p.dispatch('demo', 'calling_api');
    await p.page.evaluate(() => window.__veltrikDispatch('demo'));
    await p.dispatch('other', 'ignored');
    assert.deepEqual(await p.page.evaluate(() => window.__seen), [
      'linux',
      ['a', { payload: 'calling_api' }], ['b', 'calling_api'],
      ['a', { payload: null }], ['b', null],
    ]);
    assert.equal(await p.page.evaluate(() => window.__listenBad), 'listen: handler must be a function');
    // The failure is logged as a warning, not lost and not thrown at the native side.
    await eventually(() => p.warnings.some((w) => w.includes('[bridge] handler for demo failed')));
  });
});
