// Saves screenshots of the pages for a visual check (not compared to
// references). Folder: $VELTRIK_SHOT_DIR, default tests/pages/shots.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setupEnv, openPage, until } from './harness.mjs';

const SHOT_DIR = path.resolve(process.env.VELTRIK_SHOT_DIR || fileURLToPath(new URL('./shots/', import.meta.url)));

let env;
before(async () => {
  fs.mkdirSync(SHOT_DIR, { recursive: true });
  env = await setupEnv();
});
after(async () => { await env?.teardown(); });

function saved(name, buffer) {
  const file = path.join(SHOT_DIR, name);
  fs.writeFileSync(file, buffer);
  assert.ok(buffer.length > 1000, `${name} is not empty`);
  return file;
}

// PNG colour type 6 = truecolour with alpha.
const hasAlpha = (png) => png.readUInt8(25) === 6;

const KEYED = {
  anthropic_key_preview: { value: 'sk-ant-api03-…4f2Q' },
  debug_key_state: { value: 'keyring=found(108 bytes) file=absent' },
};

for (const scheme of ['dark', 'light']) {
  test(`settings page, ${scheme} theme, 880×640`, async () => {
    const p = await openPage(env, '/index.html', { colorScheme: scheme, responses: KEYED, reducedMotion: 'no-preference' });
    try {
      await p.waitForCall('check_accessibility_granted');
      await until(p.page, () => document.getElementById('ax-status').textContent === '✓');
      await p.page.evaluate(() => document.fonts.ready);
      saved(`settings-${scheme}.png`, await p.page.screenshot({ animations: 'disabled' }));
      saved(`settings-${scheme}-full.png`, await p.page.screenshot({ fullPage: true, animations: 'disabled' }));

      // In use: a test run with its result, a recorded hotkey and a toast.
      await p.page.locator('#test-input').fill('help me with python parser for nested json');
      await p.respond('enhance_text', {
        value: 'You are a senior Python engineer.\n\nTask: write a parser for deeply nested JSON.\n' +
          '- Input: a JSON string of unknown depth\n- Output: a flat dict with dotted keys\n' +
          '- Handle: lists, nulls, unicode keys\n\nFormat: one code block, then a short explanation.',
      });
      await p.page.locator('#test-run').click();
      await until(p.page, () => !document.getElementById('test-copy').hidden);
      await p.page.evaluate(() => window.scrollTo(0, document.getElementById('test-title').closest('.card').offsetTop - 24));
      await p.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      saved(`settings-${scheme}-in-use.png`, await p.page.screenshot({ animations: 'disabled' }));

      await p.page.locator('#hotkey-input').click();
      await p.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      saved(`settings-${scheme}-recording.png`, await p.page.screenshot({ animations: 'disabled' }));
      await p.assertClean();
    } finally {
      await p.close();
    }
  });
}

test('progress pill in its three states, on a transparent window', async () => {
  const states = [
    ['pill-progress.png', 'enhance:progress', 'calling_api'],
    ['pill-ok.png', 'enhance:done', null],
    ['pill-error.png', 'enhance:failed', 'Anthropic returned HTTP 529 <unknown status code>: {"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}}'],
  ];
  const p = await openPage(env, '/progress.html', { viewport: { width: 420, height: 56 }, resizeViewport: true });
  try {
    for (const [file, name, payload] of states) {
      const shown = (await p.callsOf('show_progress_overlay')).length;
      await p.dispatch(name, payload);
      await p.waitForCall('show_progress_overlay', shown + 1);
      const png = await p.page.screenshot({ omitBackground: true, animations: 'disabled' });
      saved(file, png);
      assert.ok(hasAlpha(png), `${file} keeps the transparency`);
    }
    await p.page.evaluate(() => document.documentElement.classList.add('opaque'));
    saved('pill-error-opaque.png', await p.page.screenshot({ animations: 'disabled' }));
    await p.assertClean();
  } finally {
    await p.close();
  }
});

test('onboarding steps', async () => {
  for (const scheme of ['dark', 'light']) {
    const p = await openPage(env, '/src/onboarding.html', { colorScheme: scheme, viewport: { width: 880, height: 640 } });
    try {
      await p.page.evaluate(() => document.fonts.ready);
      saved(`onboarding-${scheme}-1.png`, await p.page.screenshot({ animations: 'disabled' }));
      await p.page.locator('#step0-next').click();
      await p.page.locator('#radio-byok').check();
      await p.page.locator('#ob-api-key').fill('sk-ant-short');
      await p.respond('set_anthropic_key', { error: "Doesn't look like an Anthropic API key — expected `sk-ant-…`." });
      await p.page.locator('#ob-save-key').click();
      await until(p.page, () => document.getElementById('ob-key-status').textContent !== '');
      saved(`onboarding-${scheme}-2.png`, await p.page.screenshot({ animations: 'disabled' }));
      await p.page.locator('#step1-next').click();
      saved(`onboarding-${scheme}-3.png`, await p.page.screenshot({ animations: 'disabled' }));
      await p.assertClean();
    } finally {
      await p.close();
    }
  }
});
