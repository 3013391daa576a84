// Shared fixtures for the page tests: a static server that behaves like the
// app's custom scheme (CSP header, content types), headless Chromium, and a
// stub of the native command bridge that records every message.

import http from 'node:http';
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

export const UI_DIR = fileURLToPath(new URL('../../ui/', import.meta.url)).replace(/\/$/, '');

export const CSP = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; " +
  "img-src 'self' data:; connect-src 'self' https://api.veltrik.app https://api.anthropic.com; " +
  "frame-ancestors 'none'; object-src 'none'; base-uri 'self'";

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.json': 'application/json',
};

export async function startServer() {
  const missing = [];
  const server = http.createServer(async (req, res) => {
    const pathname = decodeURIComponent(new URL(req.url, 'http://local').pathname);
    const file = path.resolve(UI_DIR, `.${pathname}`);
    const headers = {
      'Content-Security-Policy': CSP,
      'X-Content-Type-Options': 'nosniff',
      'Cache-Control': 'no-store',
    };
    if (!file.startsWith(UI_DIR + path.sep)) {
      res.writeHead(403, headers).end();
      return;
    }
    try {
      const body = await fs.readFile(file);
      headers['Content-Type'] = TYPES[path.extname(file)] ?? 'application/octet-stream';
      res.writeHead(200, headers).end(body);
    } catch {
      missing.push(pathname);
      res.writeHead(404, headers).end('not found');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    missing,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

export function launchBrowser() {
  // Playwright gives every launch a fresh temporary profile directory.
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
}

// What the stub answers when a test does not say otherwise. Commands the
// core does not offer are absent, so they reject like the real bridge does.
export const DEFAULT_RESPONSES = {
  anthropic_key_preview: { value: null },
  debug_key_state: { value: 'keyring=absent file=absent' },
  set_anthropic_key: { value: null },
  has_anthropic_key: { value: false },
  enhance_text: { value: 'Enhanced text' },
  get_hotkey: { value: 'CommandOrControl+Alt+KeyP' },
  set_hotkey: { value: null },
  unregister_hotkey_for_recording: { value: null },
  restore_hotkey_after_recording: { value: null },
  check_accessibility_granted: { value: true },
  open_accessibility_settings: { value: null },
  show_progress_overlay: { value: null },
  hide_progress_overlay: { value: null },
  clear_clipboard: { value: null },
  get_cursor_screen_bounds: {
    value: { x: 0, y: 0, width: 1920, height: 1080, scale: 1, cursor_x: 400, cursor_y: 300 },
  },
};

// Runs in the page before any page script (serialised by Playwright).
function installStub(config) {
  const stub = {
    calls: [],
    held: [],
    violations: [],
    responses: config.responses,
    scale: config.scale,
    size: config.initialSize,
    clipboard: [],
    clipboardFails: false,
    release(name, outcome) {
      const i = stub.held.findIndex((h) => h.name === name);
      if (i < 0) throw new Error(`no held call ${name}`);
      const [h] = stub.held.splice(i, 1);
      if ('error' in outcome) h.reject(new Error(outcome.error));
      else h.resolve(outcome.value);
    },
    names() {
      return stub.calls.map((c) => (c.kind === 'invoke' ? c.cmd : `window:${c.op}`));
    },
  };
  window.__stub = stub;
  if (config.platform != null) window.__VELTRIK_PLATFORM__ = config.platform;

  document.addEventListener('securitypolicyviolation', (e) => {
    stub.violations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });

  if (config.fakeClipboard) {
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: {
        writeText(text) {
          if (stub.clipboardFails) return Promise.reject(new DOMException('denied', 'NotAllowedError'));
          stub.clipboard.push(text);
          return Promise.resolve();
        },
      },
    });
  }

  function answer(name, message) {
    if (name === 'window:set_size') {
      stub.size = { width: message.args.width, height: message.args.height };
      if (config.resizeViewport) return window.__resizeViewport(stub.size.width, stub.size.height).then(() => null);
    }
    const r = stub.responses[name];
    if (r === undefined) {
      if (name === 'window:outer_size') {
        return Promise.resolve({ width: stub.size.width * stub.scale, height: stub.size.height * stub.scale });
      }
      if (name.startsWith('window:')) return Promise.resolve(null);
      return Promise.reject(new Error(`Command ${name} not found`));
    }
    if (r.hold) return new Promise((resolve, reject) => stub.held.push({ name, resolve, reject }));
    if ('error' in r) return Promise.reject(new Error(r.error));
    return Promise.resolve(structuredClone(r.value));
  }

  // What a page host installs before the page's scripts.
  window.__veltrikPost = (text) => {
    const message = JSON.parse(text);
    stub.calls.push({ ...message, at: Date.now() });
    const name = message.kind === 'invoke' ? message.cmd : `window:${message.op}`;
    // The core answers with JSON text (see bridge.js).
    return answer(name, message).then((v) => JSON.stringify(v === undefined ? null : v));
  };
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Polls from Node with real time, so it also works while the page clock is paused.
export async function until(page, fn, arg, { timeout = 3000, message } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    last = await page.evaluate(fn, arg);
    if (last) return last;
    if (Date.now() > deadline) {
      throw new Error(message ?? `condition not met within ${timeout} ms: ${fn.toString()}`);
    }
    await sleep(10);
  }
}

// Polls a Node-side condition (for example console output collected so far).
export async function eventually(fn, { timeout = 3000, message = 'condition not met' } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(message);
    await sleep(10);
  }
}

/**
 * Opens one page in a fresh browser context with the bridge stub.
 * opts: responses (merged over the defaults), platform, viewport, colorScheme,
 * userAgent, clock (install a paused fake clock), resizeViewport, scale,
 * initialSize, fakeClipboard, storage (local storage entries to preset),
 * rewrite ({ path, from, to }: serve that page with one text replaced).
 */
export async function openPage(env, urlPath, opts = {}) {
  const context = await env.browser.newContext({
    viewport: opts.viewport ?? { width: 880, height: 640 },
    colorScheme: opts.colorScheme ?? 'dark',
    userAgent: opts.userAgent,
    reducedMotion: opts.reducedMotion ?? 'reduce',
  });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
  page.on('console', (msg) => {
    if (msg.type() === 'error') problems.push(`console error: ${msg.text()}`);
  });
  const warnings = [];
  page.on('console', (msg) => {
    if (msg.type() === 'warning') warnings.push(msg.text());
  });

  if (opts.clock) {
    // Paused well ahead of the start, so a slow start cannot overtake it.
    await page.clock.install({ time: 1_000_000 });
    await page.clock.pauseAt(1_060_000);
  }
  if (opts.resizeViewport) {
    await page.exposeFunction('__resizeViewport', (width, height) => page.setViewportSize({ width, height }));
  }
  if (opts.storage) {
    await page.addInitScript((entries) => {
      // Only once: the page itself may change these later.
      if (!sessionStorage.getItem('__seeded')) {
        for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
        sessionStorage.setItem('__seeded', '1');
      }
    }, opts.storage);
  }
  if (opts.rewrite) {
    // Serve a page with a piece cut out, to see how the script copes.
    const { path: target, from, to } = opts.rewrite;
    await page.route(`${env.server.origin}${target}`, async (route) => {
      const response = await route.fetch();
      const body = (await response.text()).replace(from, to);
      await route.fulfill({ response, body });
    });
  }
  await page.addInitScript(installStub, {
    responses: { ...DEFAULT_RESPONSES, ...(opts.responses ?? {}) },
    platform: 'platform' in opts ? opts.platform : 'linux',
    scale: opts.scale ?? 1,
    initialSize: opts.initialSize ?? { width: 420, height: 56 },
    resizeViewport: !!opts.resizeViewport,
    fakeClipboard: opts.fakeClipboard ?? true,
  });
  await page.goto(env.server.origin + urlPath);

  const api = {
    page,
    context,
    warnings,
    calls: () => page.evaluate(() => window.__stub.calls),
    names: () => page.evaluate(() => window.__stub.names()),
    callsOf: async (name) => (await api.calls()).filter((c) => c.cmd === name || `window:${c.op}` === name),
    dispatch: (name, payload) => page.evaluate(([n, p]) => window.__veltrikDispatch(n, p), [name, payload]),
    respond: (name, outcome) => page.evaluate(([n, o]) => { window.__stub.responses[n] = o; }, [name, outcome]),
    release: (name, outcome) => page.evaluate(([n, o]) => window.__stub.release(n, o), [name, outcome]),
    waitForCall: (name, count = 1) => until(page, ([n, c]) =>
      window.__stub.names().filter((x) => x === n).length >= c, [name, count],
    { message: `expected ${count} call(s) of ${name}` }),
    waitForHeld: (name) => until(page, (n) => window.__stub.held.some((h) => h.name === n), name,
      { message: `expected a held call of ${name}` }),
    text: (selector) => page.locator(selector).textContent(),
    toasts: () => page.evaluate(() => [...document.querySelectorAll('.toast')].map((t) => ({
      text: t.textContent, kind: t.className.replace('toast ', ''), role: t.getAttribute('role'),
      live: t.getAttribute('aria-live'),
    }))),
    async assertClean() {
      const violations = await page.evaluate(() => window.__stub.violations);
      assert.deepEqual(violations, [], 'CSP violations');
      assert.deepEqual(problems, [], 'page errors');
      assert.deepEqual(env.server.missing, [], 'requests for missing files');
    },
    close: () => context.close(),
  };
  return api;
}

// One server and one browser for a whole test file.
export async function setupEnv() {
  const server = await startServer();
  const browser = await launchBrowser();
  return {
    server,
    browser,
    async teardown() {
      await browser.close();
      await server.close();
    },
  };
}
