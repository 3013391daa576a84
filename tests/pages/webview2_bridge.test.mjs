// bridge.js over WebView2: the page host's document-start script (post_shim.js) gives it
// window.__veltrikPost on a stand-in of window.chrome.webview that answers as the host does
// (replies { id, ok, json | error }, events { event, payload }), asynchronously.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import { setupEnv, until } from './harness.mjs';

const SHIM = await fs.readFile(new URL('../../platform/windows/webview2/post_shim.js', import.meta.url), 'utf8');

let env;
before(async () => { env = await setupEnv(); });
after(async () => { await env?.teardown(); });

// Runs in the page before the shim: the runtime's half of chrome.webview, played by the test.
function installWebview(responses) {
  const listeners = [];
  const host = {
    posted: [],
    violations: [],
    // What PostWebMessageAsJson delivers: the parsed JSON as event.data, later.
    send(message) {
      const data = JSON.parse(JSON.stringify(message));
      setTimeout(() => listeners.forEach((fn) => fn({ data })), 0);
    },
  };
  window.__host = host;
  document.addEventListener('securitypolicyviolation', (e) => host.violations.push(e.violatedDirective));
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage(message) {
      const data = JSON.parse(JSON.stringify(message)); // the runtime sends JSON
      host.posted.push(data);
      if (typeof data.id !== 'number') return;
      const call = JSON.parse(data.text);
      const name = call.kind === 'invoke' ? call.cmd : `window:${call.op}`;
      const r = responses[name];
      if (r === undefined) host.send({ id: data.id, ok: false, error: `Command ${name} not found` });
      else if ('error' in r) host.send({ id: data.id, ok: false, error: r.error });
      else host.send({ id: data.id, ok: true, json: r.json });
    },
    addEventListener(type, fn) {
      if (type === 'message') listeners.push(fn);
    },
  };
}

async function openWithWebview(path, responses) {
  const context = await env.browser.newContext();
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (err) => problems.push(err.message));
  await page.addInitScript(installWebview, responses);
  await page.addInitScript(SHIM);
  await page.goto(env.server.origin + path);
  return {
    page,
    posted: () => page.evaluate(() => window.__host.posted),
    async close() {
      assert.deepEqual(await page.evaluate(() => window.__host.violations), [], 'CSP violations');
      assert.deepEqual(problems, [], 'page errors');
      await context.close();
    },
  };
}

test('invoke over chrome.webview: results as the core wrote them, errors as bare strings', async () => {
  const p = await openWithWebview('/progress.html', {
    get_hotkey: { json: '"Alt+KeyQ"' },
    get_cursor_screen_bounds: { json: '{"x":0,"y":0,"width":1920,"height":1080,"scale":1,"cursor_x":4,"cursor_y":3}' },
    hide_progress_overlay: { json: 'null' },
    set_hotkey: { error: 'Empty hotkey binding.' },
  });
  const got = await p.page.evaluate(async () => {
    const { invoke } = await import('/js/bridge.js');
    const settle = (promise) => promise.then(
      (value) => ({ value, keys: value && typeof value === 'object' ? Object.keys(value) : undefined }),
      (error) => ({ error, type: typeof error }));
    return [
      await settle(invoke('get_hotkey')),
      await settle(invoke('get_cursor_screen_bounds')),
      await settle(invoke('hide_progress_overlay')),
      await settle(invoke('set_hotkey', { binding: '' })),
      await settle(invoke('set_preset', { name: 'code' })),
    ];
  });
  assert.deepEqual(got, [
    { value: 'Alt+KeyQ', keys: undefined },
    { value: { x: 0, y: 0, width: 1920, height: 1080, scale: 1, cursor_x: 4, cursor_y: 3 },
      keys: ['x', 'y', 'width', 'height', 'scale', 'cursor_x', 'cursor_y'] },
    { value: null, keys: undefined },
    { error: 'Empty hotkey binding.', type: 'string' },
    { error: 'Command set_preset not found', type: 'string' },
  ]);
  const calls = (await p.posted()).filter((m) => 'id' in m);
  assert.deepEqual(calls.map((m) => JSON.parse(m.text)), [
    { kind: 'invoke', cmd: 'get_hotkey', args: {} },
    { kind: 'invoke', cmd: 'get_cursor_screen_bounds', args: {} },
    { kind: 'invoke', cmd: 'hide_progress_overlay', args: {} },
    { kind: 'invoke', cmd: 'set_hotkey', args: { binding: '' } },
    { kind: 'invoke', cmd: 'set_preset', args: { name: 'code' } },
  ]);
  assert.equal(new Set(calls.map((m) => m.id)).size, calls.length, 'every call has its own id');
  await p.close();
});

test('two calls at once are answered each by its own id, in either order', async () => {
  const p = await openWithWebview('/progress.html', { get_hotkey: { json: '"A"' }, has_anthropic_key: { json: 'true' } });
  const got = await p.page.evaluate(async () => {
    const { invoke } = await import('/js/bridge.js');
    // The host answers the second call first.
    const post = window.chrome.webview.postMessage;
    const queued = [];
    window.chrome.webview.postMessage = (m) => queued.push(m);
    const both = Promise.all([invoke('get_hotkey'), invoke('has_anthropic_key')]);
    queued.reverse().forEach((m) => post(m));
    return both;
  });
  assert.deepEqual(got, ['A', true]);
  await p.close();
});

test('the page says it is ready once, and events reach its listeners with their payload', async () => {
  const p = await openWithWebview('/progress.html', {});
  await until(p.page, () => window.__host.posted.some((m) => m.ready === true));
  const platform = await p.page.evaluate(async () => {
    const { listen, platformName } = await import('/js/bridge.js');
    window.__seen = [];
    await listen('enhance:custom', (e) => window.__seen.push(e.payload));
    window.__host.send({ id: 999, ok: true, json: '1' }); // no such call: dropped
    window.__host.send({ event: 'enhance:custom', payload: { stage: 'sending', n: 1 } });
    window.__host.send({ event: 'enhance:custom' });
    return platformName();
  });
  assert.equal(platform, 'windows');
  await until(p.page, () => window.__seen.length === 2);
  assert.deepEqual(await p.page.evaluate(() => window.__seen), [{ stage: 'sending', n: 1 }, null]);
  assert.equal((await p.posted()).filter((m) => m.ready === true).length, 1);
  await p.close();
});

test('the settings page starts and talks to the core over chrome.webview', async () => {
  const p = await openWithWebview('/index.html', {
    get_hotkey: { json: '"CommandOrControl+Alt+KeyP"' },
    has_anthropic_key: { json: 'false' },
    anthropic_key_preview: { json: 'null' },
    debug_key_state: { json: '"keyring=absent file=absent"' },
    check_accessibility_granted: { json: 'true' },
  });
  await until(p.page, () => window.__host.posted.some((m) => m.text && JSON.parse(m.text).cmd === 'get_hotkey'));
  await p.close();
});
